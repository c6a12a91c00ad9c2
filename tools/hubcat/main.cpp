// hubcat: frames and JSON lines from the command line.

#include <iostream>
#include <string_view>
#include <vector>

#include "codec_modes.h"
#include "hubcat_connect.h"

int main(int argc, char** argv) {
    const std::string_view mode = argc == 2 ? argv[1] : "";
    if (mode == "--encode") return copier::hubcat::run_encode(std::cin, std::cout, std::cerr);
    if (mode == "--decode") return copier::hubcat::run_decode(0, std::cout, std::cerr);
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
