// A stand-in for the application in the update script's test on Windows: it notes in the folder
// named by COPIER_PROBE_DIR that it started, which build of it runs (a tag appended to the
// executable's file, if any), and, when asked to hold, stays running for that many milliseconds
// and then notes its end.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace fs = std::filesystem;

int wmain(int argc, wchar_t** argv) {
    const wchar_t* dir = _wgetenv(L"COPIER_PROBE_DIR");
    if (dir == nullptr) return 2;
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::ifstream exe(fs::path(self), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(exe), std::istreambuf_iterator<char>()};
    // The tag is appended after the program's own bytes (which hold this text as well).
    const auto tag_at = bytes.rfind("PROBE-TAG:");
    const bool tagged = tag_at != std::string::npos && bytes.size() - tag_at < 32;
    const std::string tag = tagged ? bytes.substr(tag_at + 10) : "none";

    const std::wstring pid = std::to_wstring(GetCurrentProcessId());
    std::ofstream(fs::path(dir) / (L"started-" + pid + L".txt")) << tag;
    if (argc > 2 && std::wstring(argv[1]) == L"--hold") {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(argv[2])));
        std::ofstream(fs::path(dir) / (L"ended-" + pid + L".txt")) << tag;
    }
    return 0;
}
