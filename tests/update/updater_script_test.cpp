#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/errors.h"
#include "update/updater.h"
#include "update/updater_test_support.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"

namespace copier::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testutil::read_file;

void write_file(const fs::path& path, const std::string& bytes, bool executable = false) {
    std::ofstream(path, std::ios::binary) << bytes;
    if (executable) fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

// Waits until `path` exists and returns its text, or nullopt after `limit`.
std::optional<std::string> wait_for_file(const fs::path& path,
                                         std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(5ms);
    }
    return read_file(path);
}

struct ScriptRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs a script to its end with /bin/sh, as the detached start would, but waiting for it.
ScriptRun run_script(const fs::path& script, const fs::path& scratch) {
    const auto out = scratch / "stdout.txt";
    const auto err = scratch / "stderr.txt";
    const std::string command = "sh " + shell_single_quote(script.string()) + " >" +
                                shell_single_quote(out.string()) + " 2>" +
                                shell_single_quote(err.string()) + " </dev/null";
    const int status = std::system(command.c_str());
    ScriptRun run;
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = read_file(out);
    run.err = read_file(err);
    return run;
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

constexpr ScriptTiming NO_WAITS{0, 0, 10};

TEST(WindowsUpdateScript, IsTheTwentyThreeLineBatchFile) {
    const std::string staged =
        R"(C:\Users\Ana Maria\AppData\Roaming\Halvorex\Slave\updates\mt5_slave_1.2.0.exe)";
    const std::string current = R"(C:\Program Files (x86)\Halvorex\mt5_slave.exe)";
    const std::string expected =
        "@echo off\r\n"
        "set NEW_EXE=" +
        staged +
        "\r\n"
        "set CUR_EXE=" +
        current +
        "\r\n"
        "\r\n"
        "REM wait a bit for the process to exit\r\n"
        "ping 127.0.0.1 -n 3 >nul\r\n"
        "\r\n"
        "REM try replace (retry a few times)\r\n"
        "set /a i=0\r\n"
        ":retry\r\n"
        "set /a i+=1\r\n"
        "copy /Y \"%NEW_EXE%\" \"%CUR_EXE%\" >nul\r\n"
        "if errorlevel 1 (\r\n"
        "  if %i% LSS 10 (\r\n"
        "    ping 127.0.0.1 -n 2 >nul\r\n"
        "    goto retry\r\n"
        "  )\r\n"
        "  echo Failed to apply update.\r\n"
        "  exit /b 1\r\n"
        ")\r\n"
        "\r\n"
        "start \"\" \"%CUR_EXE%\"\r\n"
        "exit /b 0\r\n";
    const std::string script = windows_update_script(staged, current);
    EXPECT_EQ(script, expected);
    EXPECT_EQ(count(script, "\r\n"), 23u);
    EXPECT_EQ(count(script, "\n"), 23u);
}

TEST(WindowsUpdateScript, RefusesPathsCmdWouldInterpret) {
    const std::string ok = R"(C:\Users\it's me; a=b,c@d#e$f~[g]{h}\Slave\mt5_slave.exe)";
    EXPECT_NO_THROW(windows_update_script(ok, ok));
    for (const char* bad : {"%", "!", "^", "&", "|", "<", ">", "\"", "\n", "\r", "\t", "\x1b"}) {
        const std::string path = std::string(R"(C:\Users\x)") + bad + R"(calc\mt5_slave.exe)";
        EXPECT_FALSE(is_cmd_safe_path(path)) << bad;
        EXPECT_THROW(windows_update_script(path, ok), ValueError) << bad;
        EXPECT_THROW(windows_update_script(ok, path), ValueError) << bad;
    }
}

// A folder whose name would run commands if the script quoted it badly.
class PosixScriptTest : public ::testing::Test {
  protected:
    void SetUp() override {
        base = tmp.path() / "it's \"a\" $(touch pwned1) `touch pwned2` ; touch pwned3 &\n*";
        fs::create_directories(base / "updates");
        marker = tmp.path() / "started.txt";
        current = base / "mt5 slave";
        staged = base / "updates" / "mt5_slave_1.2.0";
        new_program = "#!/bin/sh\necho started >> " + shell_single_quote(marker.string()) + "\n";
    }

    void TearDown() override {
        for (const char* name : {"pwned1", "pwned2", "pwned3"}) {
            EXPECT_FALSE(fs::exists(name)) << name;
            EXPECT_FALSE(fs::exists(base / name)) << name;
            EXPECT_FALSE(fs::exists(tmp.path() / name)) << name;
        }
    }

    fs::path write_script(const ScriptTiming& timing = NO_WAITS) {
        const fs::path script = base / UPDATE_SCRIPT_NAME;
        write_file(script, posix_update_script(staged.string(), current.string(), timing));
        return script;
    }

    testutil::TempDir tmp;
    fs::path base, marker, current, staged;
    std::string new_program;
};

TEST_F(PosixScriptTest, ReplacesTheProgramAndStartsIt) {
    write_file(current, "#!/bin/sh\necho old >> " + shell_single_quote(marker.string()) + "\n",
               true);
    write_file(staged, new_program);

    const auto run = run_script(write_script(), tmp.path());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(read_file(current), new_program);
    EXPECT_EQ(wait_for_file(marker), "started\n");
}

TEST_F(PosixScriptTest, GivesUpAfterTenAttempts) {
    // Two targets that cannot be written, even by root: a running executable, and a file in a
    // folder that does not exist.
    const std::string sleeper = read_file("/bin/sleep");
    write_file(current, sleeper, true);
    write_file(staged, new_program);
    const pid_t busy = fork();
    ASSERT_GE(busy, 0);
    if (busy == 0) {
        execl(current.c_str(), "mt5 slave", "30", static_cast<char*>(nullptr));
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::error_code ec;
    while (fs::read_symlink("/proc/" + std::to_string(busy) + "/exe", ec) != current &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }

    const auto locked = run_script(write_script(), tmp.path());
    kill(busy, SIGKILL);
    waitpid(busy, nullptr, 0);
    EXPECT_EQ(locked.exit_code, 1);
    EXPECT_EQ(locked.out, "Failed to apply update.\n");
    EXPECT_EQ(count(locked.err, "Text file busy"), 10u) << locked.err;
    EXPECT_EQ(read_file(current), sleeper);

    current = base / "no such folder" / "mt5 slave";
    const auto missing = run_script(write_script(), tmp.path());
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.out, "Failed to apply update.\n");
    EXPECT_EQ(count(missing.err, "cp:"), 10u) << missing.err;
    EXPECT_FALSE(fs::exists(marker));
}

TEST(StartUpdateScript, RunsDetachedWithNothingInherited) {
    testutil::TempDir tmp;
    const fs::path report = tmp / "report.txt";
    const int leaked = open("/dev/zero", O_RDONLY);  // deliberately without close-on-exec
    ASSERT_GE(leaked, 0);
    const fs::path script = tmp / "probe.sh";
    const std::string partial = shell_single_quote((tmp / "partial.txt").string());
    write_file(script,
               "#!/bin/sh\n"
               "set -- $(cat /proc/$$/stat)\n"
               "fds=$(ls -l /proc/$$/fd/)\n"
               "printf 'sid=%s\\nfd0=%s\\nfd1=%s\\nfd2=%s\\n%s\\n' \"$6\" "
               "\"$(readlink /proc/$$/fd/0)\" \"$(readlink /proc/$$/fd/1)\" "
               "\"$(readlink /proc/$$/fd/2)\" \"$fds\" > " +
                   partial + "\n" + "mv " + partial + " " + shell_single_quote(report.string()) +
                   "\n");

    start_update_script(script);
    close(leaked);

    // The launcher has been reaped and the script was adopted: no child of ours is left.
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    const auto text = wait_for_file(report);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("fd0=/dev/null\nfd1=/dev/null\nfd2=/dev/null\n"), std::string::npos)
        << *text;
    EXPECT_EQ(text->find("/dev/zero"), std::string::npos) << *text;
    const auto sid_at = text->find("sid=");
    ASSERT_NE(sid_at, std::string::npos);
    EXPECT_NE(std::stol(text->substr(sid_at + 4)), static_cast<long>(getsid(0)));
}

// From an accepted offer to the new version running.
class InstallTest : public PosixScriptTest {
  protected:
    void SetUp() override {
        PosixScriptTest::SetUp();
        write_file(current, "#!/bin/sh\necho old >> " + shell_single_quote(marker.string()) + "\n",
                   true);
        http.server().Get("/new", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(new_program, "application/octet-stream");
        });
        http.start();
        options.stage.data_root = base;
        options.stage.temp_parent = tmp.path();
        options.stage.timeouts = {2000ms, 500ms};
        options.apply.data_root = base;
        options.apply.current_executable = current;
        options.apply.timing = NO_WAITS;
    }

    UpdateManifest offer(const std::string& digest) const {
        return {"1.2.0", http.url("/new"), digest, "sig"};
    }

    std::string digest() const {
        const fs::path probe = tmp.path() / "probe.bin";
        write_file(probe, new_program);
        const auto hex = sha256_file_hex(probe);
        fs::remove(probe);
        return hex;
    }

    testutil::HttpTestServer http;
    testutil::CapturedLog log;
    InstallOptions options;
    // Should an option be missed, the real data root stays untouched.
    testutil::ScopedEnv appdata{"APPDATA", (tmp.path() / "appdata").c_str()};
};

TEST_F(InstallTest, StagesAppliesAndAsksForRestart) {
    bool script_existed_at_box = true;
    int boxes = 0;
    const auto outcome = install_update(
        offer(digest()), log.logger,
        [&] {
            ++boxes;
            script_existed_at_box = fs::exists(base / UPDATE_SCRIPT_NAME);
        },
        {}, options);
    EXPECT_EQ(outcome, UpdateOutcome::Restart);
    EXPECT_EQ(boxes, 1);
    EXPECT_FALSE(script_existed_at_box);

    EXPECT_EQ(wait_for_file(marker), "started\n");
    EXPECT_EQ(read_file(current), new_program);
    EXPECT_EQ(read_file(staged), new_program);
    EXPECT_EQ(read_file(base / UPDATE_SCRIPT_NAME),
              posix_update_script(staged.string(), current.string(), NO_WAITS));

    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("| INFO | update_downloading version=1.2.0"), std::string::npos);
    EXPECT_NE(lines[1].find("| INFO | update_staged path=" + staged.string()), std::string::npos);
}

TEST_F(InstallTest, FailuresKeepTheApplicationRunning) {
    int boxes = 0;
    const auto mismatch = install_update(
        offer(std::string(64, '0')), log.logger, [&] { ++boxes; }, {}, options);
    EXPECT_EQ(mismatch, UpdateOutcome::KeepRunning);
    auto line = log.wait_for("update_apply_failed", 0ms);
    ASSERT_TRUE(line);
    EXPECT_NE(line->find("| ERROR | update_apply_failed"), std::string::npos);
    EXPECT_NE(line->find("sha256_mismatch"), std::string::npos);
    EXPECT_FALSE(fs::exists(staged));

    // The script cannot be written: the staged release stays for the next start.
    options.apply.data_root = base / "missing";
    const auto unwritable = install_update(
        offer(digest()), log.logger, [&] { ++boxes; }, {}, options);
    EXPECT_EQ(unwritable, UpdateOutcome::KeepRunning);
    EXPECT_EQ(count(fmt::format("{}", fmt::join(log.lines(), "\n")), "update_apply_failed"), 2u);
    EXPECT_EQ(read_file(staged), new_program);
    EXPECT_EQ(boxes, 1);

    EXPECT_FALSE(wait_for_file(marker, 0ms));
    EXPECT_NE(read_file(current), new_program);
}

}  // namespace
}  // namespace copier::updater
