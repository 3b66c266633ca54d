// Reading the command line.
#include "shell/program_options.h"

#include <cstring>

#ifndef KV_VERSION
// Used when the build defines no KV_VERSION; --version then prints "Korvane 0".
#define KV_VERSION "0"
#endif

namespace kv::app {

namespace {

// Options that Qt's application object reads, and whether a value follows.
struct QtOption {
    const char *name;
    bool takes_value;
};
// An option missing from this table is rejected as unknown before Qt can see it, and a wrong
// takes_value makes the parser skip, or trip over, the argument that follows.
constexpr QtOption kQtOptions[] = {
    {"-platform", true},  {"-platformpluginpath", true}, {"-platformtheme", true},
    {"-plugin", true},    {"-qwindowgeometry", true},    {"-qwindowicon", true},
    {"-qwindowtitle", true}, {"-display", true},         {"-geometry", true},
    {"-style", true},     {"-stylesheet", true},         {"-session", true},
    {"-name", true},      {"-title", true},              {"-reverse", false},
    {"-widgetcount", false}, {"-nograb", false},         {"-dograb", false},
    {"-sync", false},
};

const QtOption *qt_option(const char *arg) {
    for (const QtOption &o : kQtOptions) {
        const size_t n = std::strlen(o.name);
        // Qt takes both "-style x" and "--style x" and "-style=x".
        const char *name = arg[0] == '-' && arg[1] == '-' ? arg + 1 : arg;
        // The name must end or be followed by '=' at position n, so "-stylesheet" does not match
        // the entry "-style" although its first six characters are the same.
        if (std::strncmp(name, o.name, n) == 0 && (name[n] == '\0' || name[n] == '='))
            return &o;
    }
    return nullptr;
}

}  // namespace

ProgramOptions parse_program_options(int argc, char **argv) {
    ProgramOptions o;
    // Returns without looking at the remaining arguments, so the directory, --demo and --force are
    // not reported as errors here.
    if (argc >= 2 && std::strcmp(argv[1], "--setup") == 0) {
        o.action = ProgramOptions::Action::setup;
        return o;
    }
    // Arguments are taken from left to right, and the first help, version or error ends the walk.
    // A later --ini replaces an earlier one.
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            o.action = ProgramOptions::Action::help;
            return o;
        }
        if (std::strcmp(arg, "--version") == 0) {
            o.action = ProgramOptions::Action::version;
            return o;
        }
        if (std::strcmp(arg, "--ini") == 0) {
            if (i + 1 >= argc) {
                o.action = ProgramOptions::Action::error;
                o.error = "--ini needs the path of a settings file";
                return o;
            }
            // The next argument is taken as the path whatever it looks like: "--ini --help" names
            // a file called "--help".
            o.ini_path = argv[++i];
            continue;
        }
        // "--ini=" with nothing after it leaves the path empty, which stands for the default file.
        if (std::strncmp(arg, "--ini=", 6) == 0) {
            o.ini_path = arg + 6;
            continue;
        }
        // Reached only from the second argument on, since a leading --setup has already returned.
        if (std::strcmp(arg, "--setup") == 0) {
            o.action = ProgramOptions::Action::error;
            o.error = "--setup must come first";
            return o;
        }
        if (const QtOption *qt = qt_option(arg)) {
            // Steps over the value, so that "offscreen" in "-platform offscreen" is not reported
            // as an unexpected argument. With "-platform=offscreen" the value is in the same
            // argument and nothing is skipped. If the value is missing at the end, i passes argc
            // and the loop simply stops.
            if (qt->takes_value && !std::strchr(arg, '=')) ++i;
            continue;
        }
        o.action = ProgramOptions::Action::error;
        o.error = arg[0] == '-' ? std::string("unknown option ") + arg
                                : std::string("unexpected argument ") + arg;
        return o;
    }
    // No argument asked for anything else, so the action is still run, with ini_path empty unless
    // --ini set it.
    return o;
}

std::string usage_text() {
    return "usage: Korvane [--ini FILE]\n"
           "       Korvane --setup DIR [--demo] [--force] [--ini FILE]\n"
           "       Korvane --help | --version\n"
           "  Runs Korvane, the database manager for xBase tables, on the data\n"
           "  directory that the settings file names.\n"
           "  --ini FILE  the settings file (default $KORVANE_INI or\n"
           "              ~/.config/korvane/KV.INI)\n"
           "  --setup DIR creates the dictionary of a data directory DIR and\n"
           "              records it in the settings file; --demo adds sample\n"
           "              tables, --force replaces a dictionary already there\n"
           "  --help      shows this text\n"
           "  --version   shows the version\n";
}

std::string version_text() {
    return std::string("Korvane ") + KV_VERSION + "\n";
}

}  // namespace kv::app
