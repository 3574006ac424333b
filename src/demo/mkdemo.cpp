// Writes the built-in demo animation to the file named on the command line.
#include <cstdio>

#include "demo/demo.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: tarnwick-mkdemo OUT.FLI\n", stderr);
        return 2;
    }
    if (!tw::fliw::write_file(argv[1], tw::make_demo())) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
