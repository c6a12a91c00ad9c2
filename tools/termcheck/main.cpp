// termcheck: checks that the terminal's Python package and a logged-in terminal are usable.

#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "termcheck/termcheck.h"

// Returns 2 for a bad command line, otherwise the result of the check: 0 when ready, 1 when not.
int main(int argc, char** argv) {
    std::optional<std::string> terminal;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // A trailing --terminal with no path fails the second test and ends in the usage text. If
        // the option is repeated, the last path wins.
        if (arg == "--terminal" && i + 1 < argc) {
            terminal = argv[++i];
            continue;
        }
        std::cerr << "usage: termcheck [--terminal PATH]\n"
                     "  Finds Python (MT5_PYTHON, else the installed one), imports MetaTrader5,\n"
                     "  attaches to the terminal (the one at PATH when given) and reports the\n"
                     "  account, the terminal build, whether automated trading is allowed and\n"
                     "  the number of symbols. Exit status 0 when copying can work, 1 if not.\n";
        return 2;
    }
    // Exceptions that run() does not turn into a verdict itself still end in a NOT READY line and
    // status 1.
    try {
        return copier::termcheck::run(terminal, std::cout);
    } catch (const std::exception& e) {
        std::cout << "NOT READY: " << e.what() << "\n";
        return 1;
    }
}
