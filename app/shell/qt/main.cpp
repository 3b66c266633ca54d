// Korvane's entry: the command line decides (see shell/program_options.h).
#include "shell/qt/program.h"

int main(int argc, char **argv) {
    return kv::app::run_korvane(argc, argv);
}
