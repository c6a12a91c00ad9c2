// hubcat: frames and JSON lines from the command line.

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <cstdio>
#include <iostream>
#include <string_view>
#include <vector>

#include "codec_modes.h"
#include "hubcat_connect.h"

namespace {

// Frames are bytes. In the text mode the C runtime gives standard streams on Windows, each 0x0A
// written would become 0x0D 0x0A and a 0x1A read would end the input.
void use_binary_standard_streams() {
#ifdef _WIN32
    ::_setmode(::_fileno(stdin), _O_BINARY);
    ::_setmode(::_fileno(stdout), _O_BINARY);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc == 2 ? argv[1] : "";
    if (mode == "--encode" || mode == "--decode") use_binary_standard_streams();
    if (mode == "--encode") return copier::hubcat::run_encode(std::cin, std::cout, std::cerr);
    if (mode == "--decode") return copier::hubcat::run_decode(std::cin, std::cout, std::cerr);
    if (argc >= 3 && argv[1][0] != '-') {
        return copier::hubcat::run_connect(std::vector<std::string>(argv + 1, argv + argc));
    }
    std::cerr << "usage: hubcat --encode | --decode | HOST PORT [options]\n"
                 "  --encode  read JSON texts, one a line, from standard input and write each\n"
                 "            as one frame to standard output (blank lines are skipped)\n"
                 "  --decode  read frames from standard input and write each body as one\n"
                 "            compact JSON line to standard output\n"
                 "  HOST PORT [--token TOKEN] [--source TEXT] [--no-reconnect] [--exit-on-eof]\n"
                 "            connect to a hub as the application does: print each frame and\n"
                 "            status, send each JSON line of standard input as a frame\n";
    return 2;
}
