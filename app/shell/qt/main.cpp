// Korvane's entry: "--setup DIR [--demo]" prepares a data directory,
// anything else runs the program.
#include <cstring>

#include "dictionary/setup.h"
#include "shell/qt/program.h"

int main(int argc, char **argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--setup") == 0) return kv::app::run_setup(argc, argv);
    return kv::app::run_korvane(argc, argv);
}
