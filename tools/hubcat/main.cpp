// hubcat: frames and JSON lines from the command line.

#include <iostream>
#include <string_view>

#include "codec_modes.h"

int main(int argc, char** argv) {
    const std::string_view mode = argc == 2 ? argv[1] : "";
    if (mode == "--encode") return copier::hubcat::run_encode(std::cin, std::cout, std::cerr);
    if (mode == "--decode") return copier::hubcat::run_decode(0, std::cout, std::cerr);
    std::cerr << "usage: hubcat --encode | --decode\n"
                 "  --encode  read JSON texts, one a line, from standard input and write each\n"
                 "            as one frame to standard output (blank lines are skipped)\n"
                 "  --decode  read frames from standard input and write each body as one\n"
                 "            compact JSON line to standard output\n";
    return 2;
}
