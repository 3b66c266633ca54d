// The command line of the program: run (with another settings file), set
// up a data directory, or say how it is used or which version it is.
#pragma once

#include <string>

namespace kv::app {

struct ProgramOptions {
    enum class Action { run, setup, help, version, error };
    Action action = Action::run;
    std::string ini_path;  // --ini PATH; empty for the default
    std::string error;     // what was wrong, for Action::error
};

// Reads the arguments.  "--setup" as the first one hands the rest to the
// set-up; options of the Qt platform ("-platform offscreen", "-style x" ...)
// are left to Qt.
ProgramOptions parse_program_options(int argc, char **argv);

// The usage text printed by --help, and the version line of --version.
std::string usage_text();
std::string version_text();

}  // namespace kv::app
