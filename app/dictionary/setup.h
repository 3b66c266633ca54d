// The set-up command: "Korvane --setup DIR [--demo] [--force] [--ini FILE]"
// makes DIR a data directory and records it, with the sign-on password's
// hash, in KV.INI.
#pragma once

#include <string>
#include <vector>

namespace kv::app {

constexpr int kSetupOk = 0, kSetupFailed = 1, kSetupUsage = 2;

// argv as given to main (argv[1] is "--setup").  0 on success, 1 on an
// error (told on stderr), 2 on wrong usage.
int run_setup(int argc, char **argv);

namespace setup {

constexpr size_t kPasswordLimit = 15;  // characters the sign-on reads
constexpr size_t kDataPathLimit = 64;  // bytes the sign-on keeps of the path
constexpr const char *kPasswordVariable = "KORVANE_PASSWORD";

struct Options {
    std::string dir;
    std::string ini;  // empty: IniFile::default_path()
    bool demo = false;
    bool force = false;
};

// False with a message when the arguments are not a valid set-up command.
bool parse_arguments(int argc, char **argv, Options &options, std::string &error);

// An empty text when the password is acceptable (1 to 15 characters, no
// control characters), else why not.
std::string password_problem(const std::string &password);

// The files of DIR (any spelling) that the set-up would replace.
std::vector<std::string> existing_files(const std::string &dir, bool demo);

// What DIR holds besides a data directory's files (tables, indexes, memo
// and code page files): a directory holding such things, /etc say, is not
// made a data directory without --force.
std::vector<std::string> foreign_files(const std::string &dir);

// The refusal of a set-up over existing or foreign files without --force;
// empty when the set-up may go on.
std::string refusal(const Options &options, const std::string &dir);

// Everything after the password is known: the directory, its dictionary,
// the demo data and KV.INI.  False with a message in `error`; files made
// before a failure are removed again.
bool set_up(const Options &options, const std::string &password, std::string &error);

}  // namespace setup

}  // namespace kv::app
