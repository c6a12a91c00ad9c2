/*
 * Checks the scripts that put a staged release in place of the executable and start it. The script
 * for cmd is compared as text; the one for sh is run in a folder whose name is full of shell
 * syntax. The programs used are small scripts that append their name to a marker file, so its text
 * tells which version was started and how often. InstallTest then goes the whole way through
 * install_update: download, digest, message box, script, restart. On Windows only the text and
 * argument tests are built.
 */
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/errors.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "update/updater.h"
#include "update/updater_test_support.h"

namespace copier::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testutil::read_file;

[[maybe_unused]] void write_file(const fs::path& path, const std::string& bytes,
                                 bool executable = false) {
    std::ofstream(path, std::ios::binary) << bytes;
    // The owner's rights are added to those the file has; without `executable` a new file gets no
    // execute bit, which is how the tests lay out a staged release.
    if (executable) fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

// Waits until `path` holds whole lines that stay as they are for a moment, and returns its text,
// or nullopt after `limit`. A shell creates the file of a `>>` before it writes the line, so
// the file's existence alone says nothing of its text.
[[maybe_unused]] std::optional<std::string> wait_for_file(const fs::path& path,
                                                          std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The file is looked at before the deadline is, so a limit of 0ms still gives one look.
        if (fs::exists(path)) {
            const std::string text = read_file(path);
            if (!text.empty() && text.back() == '\n') {
                std::this_thread::sleep_for(20ms);
                if (read_file(path) == text) return text;
                continue;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(5ms);
    }
}

struct ScriptRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

#ifndef _WIN32
// Runs a script to its end with /bin/sh, as the detached start would, but waiting for it.
// `prefix` runs first in the same shell (a resource limit, say).
ScriptRun run_script(const fs::path& script, const fs::path& scratch,
                     const std::string& prefix = "") {
    // The output files go to `scratch` and not beside the script, where leftovers() would report
    // them.
    const auto out = scratch / "stdout.txt";
    const auto err = scratch / "stderr.txt";
    // The paths are quoted because the folder's name holds shell syntax. A limit set by `prefix`
    // passes on to the inner sh, as child processes inherit it.
    const std::string command = prefix + "sh " + shell_single_quote(script.string()) + " >" +
                                shell_single_quote(out.string()) + " 2>" +
                                shell_single_quote(err.string()) + " </dev/null";
    const int status = std::system(command.c_str());
    ScriptRun run;
    // A shell ended by a signal has no exit status, so -1 stands for it and matches neither 0 nor
    // 1.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = read_file(out);
    run.err = read_file(err);
    return run;
}
#endif

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    // Going on from pos + 1 counts overlapping finds too: "aa" occurs twice in "aaa".
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

constexpr ScriptTiming NO_WAITS{0, 0, 10};

TEST(WindowsUpdateScript, CopiesBesideMovesOverAndAlwaysStarts) {
    const std::string staged =
        R"(C:\Users\Ana Maria\AppData\Roaming\Halvorex\Slave\updates\mt5_slave_1.2.0.exe)";
    const std::string current = R"(C:\Program Files (x86)\Halvorex\mt5_slave.exe)";
    const std::string log = R"(C:\Users\Ana Maria\AppData\Roaming\Halvorex\Slave\logs\update.log)";
    // The copy goes to a ".new" file in the executable's own folder first, so the old executable
    // is touched only by the move and stays whole if copying fails. ping serves as the pause: it
    // sends about one packet a second, so "-n 3" waits about two seconds and "-n 2" about one.
    // Success jumps to :start_exe and the last failure runs on into it, so both start a program.
    const std::string expected =
        "@echo off\r\n"
        "set NEW_EXE=" +
        staged +
        "\r\n"
        "set CUR_EXE=" +
        current +
        "\r\n"
        "set TMP_EXE=%CUR_EXE%.new\r\n"
        "set LOG_FILE=" +
        log +
        "\r\n"
        ">>\"%LOG_FILE%\" echo %DATE% %TIME% update: replacing \"%CUR_EXE%\" with "
        "\"%NEW_EXE%\"\r\n"
        "\r\n"
        "REM wait a bit for the process to exit\r\n"
        "ping 127.0.0.1 -n 3 >nul\r\n"
        "\r\n"
        "REM copy beside the old executable, then move it over in one step (retry a few "
        "times)\r\n"
        "set /a i=0\r\n"
        ":retry\r\n"
        "set /a i+=1\r\n"
        "copy /Y \"%NEW_EXE%\" \"%TMP_EXE%\" >nul\r\n"
        "if errorlevel 1 goto attempt_failed\r\n"
        "move /Y \"%TMP_EXE%\" \"%CUR_EXE%\" >nul\r\n"
        "if errorlevel 1 goto attempt_failed\r\n"
        ">>\"%LOG_FILE%\" echo %DATE% %TIME% update: replaced on attempt %i%\r\n"
        "set RESULT=0\r\n"
        "goto start_exe\r\n"
        "\r\n"
        ":attempt_failed\r\n"
        "del /F /Q \"%TMP_EXE%\" >nul 2>&1\r\n"
        ">>\"%LOG_FILE%\" echo %DATE% %TIME% update: attempt %i% failed\r\n"
        "if %i% LSS 10 (\r\n"
        "  ping 127.0.0.1 -n 2 >nul\r\n"
        "  goto retry\r\n"
        ")\r\n"
        "echo Failed to apply update.\r\n"
        ">>\"%LOG_FILE%\" echo %DATE% %TIME% update: not applied, the old executable stays\r\n"
        "set RESULT=1\r\n"
        "\r\n"
        "REM whatever happened, start the executable that is in place\r\n"
        ":start_exe\r\n"
        ">>\"%LOG_FILE%\" echo %DATE% %TIME% update: starting \"%CUR_EXE%\"\r\n"
        "start \"\" \"%CUR_EXE%\"\r\n"
        "exit /b %RESULT%\r\n";
    const std::string script = windows_update_script({staged, current, log});
    EXPECT_EQ(script, expected);
    // Equal counts mean no bare line feed; cmd can miss a label in a script whose lines end
    // without a carriage return.
    EXPECT_EQ(count(script, "\n"), count(script, "\r\n"));
}

TEST(WindowsUpdateScript, RefusesPathsCmdWouldInterpret) {
    // These characters are legal in folder names and have to pass, or an ordinary user name would
    // block the update.
    const std::string ok = R"(C:\Users\it's me; a=b,c@d#e$f~[g]{h}\Slave\mt5_slave.exe)";
    EXPECT_NO_THROW(windows_update_script({ok, ok, ok}));
    for (const char* bad : {"%", "!", "^", "&", "|", "<", ">", "\"", "\n", "\r", "\t", "\x1b"}) {
        // The character sits in the middle of the path, and the path takes each of the three
        // places in turn, so new, current and log path are each checked.
        const std::string path = std::string(R"(C:\Users\x)") + bad + R"(calc\mt5_slave.exe)";
        EXPECT_FALSE(is_cmd_safe_path(path)) << bad;
        EXPECT_THROW(windows_update_script({path, ok, ok}), ValueError) << bad;
        EXPECT_THROW(windows_update_script({ok, path, ok}), ValueError) << bad;
        EXPECT_THROW(windows_update_script({ok, ok, path}), ValueError) << bad;
    }
}

// The POSIX script and its detached start; on Windows the update script runs in
// update_script_win32_test.
#ifndef _WIN32
// A folder whose name would run commands if the script quoted it badly.
class PosixScriptTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Holds both kinds of quote, two forms of command substitution, a semicolon, an ampersand,
        // a line feed and a star. Each command would leave a pwned file behind, which TearDown
        // looks for.
        base = tmp.path() / "it's \"a\" $(touch pwned1) `touch pwned2` ; touch pwned3 &\n*";
        fs::create_directories(base / "updates");
        fs::create_directories(base / "logs");
        // Lies outside `base`, so it stays writable when a test takes the write right from that
        // folder, and leftovers() does not see it.
        marker = tmp.path() / "started.txt";
        current = base / "mt5 slave";
        staged = base / "updates" / "mt5_slave_1.2.0";
        update_log = base / "logs" / "update.log";
        old_program = program("old");
        new_program = program("new");
    }

    void TearDown() override {
        for (const char* name : {"pwned1", "pwned2", "pwned3"}) {
            // A command let loose by wrong quoting would run in the working directory, so that one
            // is searched as well as the two temporary folders.
            EXPECT_FALSE(fs::exists(name)) << name;
            EXPECT_FALSE(fs::exists(base / name)) << name;
            EXPECT_FALSE(fs::exists(tmp.path() / name)) << name;
        }
    }

    // A stand-in executable that notes its start in the marker file.
    std::string program(const std::string& name) const {
        // Appending makes a double start visible: the marker would then hold the name twice and
        // not equal "new\n".
        return "#!/bin/sh\necho " + name + " >> " + shell_single_quote(marker.string()) + "\n";
    }

    std::string script_text(const ScriptTiming& timing = NO_WAITS) const {
        return posix_update_script({staged.string(), current.string(), update_log.string()},
                                   timing);
    }

    fs::path write_script(const ScriptTiming& timing = NO_WAITS) {
        const fs::path script = base / UPDATE_SCRIPT_NAME;
        write_file(script, script_text(timing));
        return script;
    }

    // What else lies beside the executable: a copy left half way would show here.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(base)) {
            const auto name = entry.path().filename().string();
            if (name != "updates" && name != "logs" && entry.path() != current &&
                name != UPDATE_SCRIPT_NAME)
                names.push_back(name);
        }
        return names;
    }

    testutil::TempDir tmp;
    fs::path base, marker, current, staged, update_log;
    std::string old_program, new_program;
};

TEST_F(PosixScriptTest, ReplacesTheProgramStartsItAndLogs) {
    write_file(current, old_program, true);
    // Staged without the execute bit: the script has to set it, which the permission check below
    // confirms.
    write_file(staged, new_program);

    const auto run = run_script(write_script(), tmp.path());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(read_file(current), new_program);
    EXPECT_NE(fs::status(current).permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(wait_for_file(marker), "new\n");
    EXPECT_TRUE(leftovers().empty());
    const std::string log = read_file(update_log);
    // The paths hold a line feed, so this entry spans several lines; it is searched as text and
    // not line by line.
    EXPECT_EQ(count(log, " update: replacing " + current.string() + " with " + staged.string()), 1u)
        << log;
    EXPECT_EQ(count(log, " update: replaced on attempt 1\n"), 1u) << log;
    EXPECT_EQ(count(log, " update: starting " + current.string() + "\n"), 1u) << log;
    EXPECT_EQ(count(log, " update: "), 3u) << log;
}

// The old process still runs its executable (writing over it would fail with "Text file busy"):
// the rename replaces it anyway, and the running process is not disturbed.
TEST_F(PosixScriptTest, ReplacesAnExecutableThatIsStillRunning) {
    // A real binary is needed: for a shell script, the exe link in /proc would name the shell and
    // the wait below would not see `current`.
    write_file(current, read_file("/bin/sleep"), true);
    write_file(staged, new_program);
    const pid_t busy = fork();
    ASSERT_GE(busy, 0);
    if (busy == 0) {
        execl(current.c_str(), "mt5 slave", "30", static_cast<char*>(nullptr));
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::error_code ec;
    // Until execl has taken effect the link still names the test program, and a replacement made
    // then would not meet a running executable.
    while (fs::read_symlink("/proc/" + std::to_string(busy) + "/exe", ec) != current &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }

    const auto run = run_script(write_script(), tmp.path());
    // waitpid with WNOHANG returns 0 while the child runs, so this has to be asked before the
    // kill. The child is then reaped ahead of the expectations, as the StartUpdateScript test
    // expects this process to have no children.
    const bool still_running = waitpid(busy, nullptr, WNOHANG) == 0;
    kill(busy, SIGKILL);
    waitpid(busy, nullptr, 0);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(still_running);
    EXPECT_EQ(read_file(current), new_program);
    EXPECT_EQ(wait_for_file(marker), "new\n");
    EXPECT_TRUE(leftovers().empty());
}

// Whatever stops the replacement, the old executable stays whole, is started, and the log says
// what happened.
TEST_F(PosixScriptTest, FailedReplacementStartsTheOldProgram) {
    const ScriptTiming three_tries{0, 0, 3};
    struct Case {
        const char* name;
        std::function<void()> setup;
        std::string shell_prefix;  // runs before the script, in the same shell
        // A part of the message looked for in the log; "ile size limit" leaves out the first
        // letter so that either case matches.
        std::string attempt_error;
    };
    // For the full disk, 16 blocks are at most 16 KiB, while the staged file is over 64 KiB, so
    // the copy breaks off part way.
    const Case cases[] = {
        {"staged release gone", [&] { fs::remove(staged); }, "", "No such file"},
        // RLIMIT_FSIZE holds for root too: the copy runs out of room part way, as on a full disk.
        {"disk full", [&] { write_file(staged, new_program + std::string(64 * 1024, '#')); },
         "ulimit -f 16; ", "ile size limit"},
        {"read-only folder",
         [&] { fs::permissions(base, fs::perms::owner_write, fs::perm_options::remove); }, "",
         "Permission denied"},
    };
    for (const auto& c : cases) {
        if (std::string(c.name) == "read-only folder" && geteuid() == 0) continue;  // root writes
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so each begins by putting both programs back and removing
        // the marker and log of the one before.
        write_file(current, old_program, true);
        write_file(staged, new_program);
        fs::remove(marker);
        fs::remove(update_log);
        const fs::path script = write_script(three_tries);
        // Runs after the script is written, since the read-only folder would not take a new file.
        c.setup();

        const auto run = run_script(script, tmp.path(), c.shell_prefix);
        // Given back before any expectation: the next case writes here again, and the folder must
        // be removable at the end.
        fs::permissions(base, fs::perms::owner_all, fs::perm_options::add);
        EXPECT_EQ(run.exit_code, 1) << run.err;
        EXPECT_EQ(run.out, std::string(UPDATE_FAILED_TEXT) + "\n");
        EXPECT_EQ(read_file(current), old_program);
        EXPECT_EQ(wait_for_file(marker), "old\n");
        EXPECT_TRUE(leftovers().empty());
        const std::string log = read_file(update_log);
        EXPECT_EQ(count(log, " update: attempt "), 3u) << log;
        EXPECT_EQ(count(log, " update: attempt 3 failed: "), 1u) << log;
        EXPECT_NE(log.find(c.attempt_error), std::string::npos) << log;
        EXPECT_EQ(count(log, " update: not applied, the old executable stays\n"), 1u) << log;
        EXPECT_EQ(count(log, " update: starting " + current.string() + "\n"), 1u) << log;
    }
}

TEST(StartUpdateScript, RunsDetachedWithNothingInherited) {
    testutil::TempDir tmp;
    const fs::path report = tmp / "report.txt";
    const int leaked = open("/dev/zero", O_RDONLY);  // deliberately without close-on-exec
    ASSERT_GE(leaked, 0);
    const fs::path script = tmp / "probe.sh";
    // The report is written under another name and then moved, so it appears complete or not at
    // all.
    const std::string partial = shell_single_quote((tmp / "partial.txt").string());
    // The sixth field of /proc/$$/stat is the session id; `set --` splits the line into $1, $2 and
    // so on. The descriptors are listed into a variable before the output file is opened, so that
    // file is not among them.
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
    // With no child at all, waitpid gives -1 and ECHILD; a launcher not yet collected would give
    // its pid or 0.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    const auto text = wait_for_file(report);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("fd0=/dev/null\nfd1=/dev/null\nfd2=/dev/null\n"), std::string::npos)
        << *text;
    EXPECT_EQ(text->find("/dev/zero"), std::string::npos) << *text;
    const auto sid_at = text->find("sid=");
    ASSERT_NE(sid_at, std::string::npos);
    // The number starts 4 characters after "sid=" begins, and stol stops at the line end. A
    // session of its own keeps the script out of reach of a hangup of the application's terminal.
    EXPECT_NE(std::stol(text->substr(sid_at + 4)), static_cast<long>(getsid(0)));
}

// From an accepted offer to the new version running.
class InstallTest : public PosixScriptTest {
  protected:
    void SetUp() override {
        PosixScriptTest::SetUp();
        write_file(current, old_program, true);
        http.server().Get("/new", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(new_program, "application/octet-stream");
        });
        http.start();
        // Both halves get the same root, so the release is staged in the "updates" folder under
        // `base`, where `staged` expects it.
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
    // Begins as true, so a box that is never shown fails the expectation as well.
    bool script_existed_at_box = true;
    int boxes = 0;
    const auto outcome = install_update(
        offer(digest()), log.logger,
        [&] {
            ++boxes;
            // The user is told first and the script is written after that, so when the box opens
            // nothing has been handed over yet.
            script_existed_at_box = fs::exists(base / UPDATE_SCRIPT_NAME);
        },
        {}, options);
    EXPECT_EQ(outcome, UpdateOutcome::Restart);
    EXPECT_EQ(boxes, 1);
    EXPECT_FALSE(script_existed_at_box);

    // Waiting for the marker comes first: the replacing is done by the detached script, so the
    // files are settled only once the new program has left its note.
    EXPECT_EQ(wait_for_file(marker), "new\n");
    EXPECT_EQ(read_file(current), new_program);
    EXPECT_EQ(read_file(staged), new_program);
    EXPECT_EQ(read_file(base / UPDATE_SCRIPT_NAME), script_text());
    EXPECT_NE(read_file(update_log).find(" update: replaced on attempt 1\n"), std::string::npos);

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

    // A release larger than the limit is cut off and nothing of it is kept.
    InstallOptions small = options;
    // One byte under the release's size, with the right digest, so size alone is the reason for
    // the failure.
    small.stage.max_download_bytes = new_program.size() - 1;
    EXPECT_EQ(install_update(
                  offer(digest()), log.logger, [&] { ++boxes; }, {}, small),
              UpdateOutcome::KeepRunning);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[3].find("| ERROR | update_apply_failed"), std::string::npos);
    EXPECT_NE(lines[3].find(fmt::format("larger than {} bytes", new_program.size() - 1)),
              std::string::npos);
    EXPECT_FALSE(fs::exists(staged));

    // The script cannot be written: the staged release stays for the next start.
    options.apply.data_root = base / "missing";
    const auto unwritable = install_update(
        offer(digest()), log.logger, [&] { ++boxes; }, {}, options);
    EXPECT_EQ(unwritable, UpdateOutcome::KeepRunning);
    EXPECT_EQ(count(fmt::format("{}", fmt::join(log.lines(), "\n")), "update_apply_failed"), 3u);
    EXPECT_EQ(read_file(staged), new_program);
    // Only the third try got as far as the box, since the first two ended while staging.
    EXPECT_EQ(boxes, 1);

    EXPECT_FALSE(wait_for_file(marker, 0ms));
    EXPECT_NE(read_file(current), new_program);
}

#endif  // _WIN32

// The restarted program learns its profile and that an update started it; nothing else can
// reach the start lines, which hold the arguments unquoted.
TEST(UpdateScriptArguments, StartLinesCarryOnlySafeArguments) {
    const ScriptPaths paths{"/u/new", "/p/mt5_slave", "/u/update.log", "--after-update --profile b-2"};
    EXPECT_NE(windows_update_script(paths).find("start \"\" \"%CUR_EXE%\" --after-update --profile b-2\r\n"),
              std::string::npos);
    EXPECT_NE(posix_update_script(paths).find(
                  "\"$CUR_EXE\" --after-update --profile b-2 </dev/null >/dev/null 2>&1 &\n"),
              std::string::npos);
    EXPECT_NE(posix_update_script({"/u/new", "/p/mt5_slave", "/u/update.log"}).find(
                  "\"$CUR_EXE\" </dev/null"),
              std::string::npos);
    // An empty argument would vanish from an unquoted line, and one with a blank would become two.
    for (const char* unsafe : {"", "a b", "a&b", "%PATH%", "a\"", "$(x)", "a;b", "a\nb"})
        EXPECT_FALSE(restart_argument_is_safe(unsafe)) << unsafe;
    for (const char* safe : {"--after-update", "--profile", "acct_2-B", "--x=1"})
        EXPECT_TRUE(restart_argument_is_safe(safe)) << safe;
}

}  // namespace
}  // namespace copier::updater
