// The set-up command.  It asks for the password before it touches any file,
// refuses to replace an existing dictionary unless told to, and leaves
// either a complete data directory or none of its own files behind.
#include "dictionary/setup.h"

#include <fcntl.h>
#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string_view>

#include "dictionary/demo_data.h"
#include "dictionary/dictionary.h"
#include "dictionary/keys.h"
#include "kvengine.h"
#include "platform/ini_file.h"
#include "platform/password_hash.h"

namespace kv::app {

namespace fs = std::filesystem;

namespace setup {

namespace {

constexpr const char *kUsage =
    "usage: Korvane --setup DIR [--demo] [--force] [--ini FILE]\n"
    "  Creates the dictionary of a data directory DIR and records DIR and the\n"
    "  sign-on password (from $KORVANE_PASSWORD, else asked twice) in KV.INI.\n"
    "  --demo   also creates sample customer, product and order tables\n"
    "  --force  replaces the dictionary (and demo tables) already in DIR\n"
    "  --ini    the settings file to write (default $KORVANE_INI or\n"
    "           ~/.config/korvane/KV.INI)\n";

// Wipes a string's characters before it is released.
void wipe(std::string &secret) {
    // sodium_memzero is used because a plain fill just before the string is released counts as a
    // dead store, which the compiler may drop. clear() alone would only set the length to 0 and
    // leave the characters in memory.
    if (!secret.empty()) sodium_memzero(secret.data(), secret.size());
    secret.clear();
}

// Counts UTF-8 characters by skipping continuation bytes, those of the form 10xxxxxx. "Käse" is
// five bytes, of which A4 is skipped, so the result is 4.
size_t character_count(const std::string &text) {
    size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// The terminal's settings while echo is off, put back by a signal that
// ends the program in the middle of typing.
int hidden_tty = -1;
// Kept at file scope with hidden_tty because a signal handler is given nothing but the signal
// number. The settings mean something only while hidden_tty is not -1.
termios echo_settings{};
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};

// Puts echo back, then lets the same signal end the program in the default way, so that the parent
// process sees a death by signal and not an ordinary exit. The signal is blocked while its handler
// runs, so the raised one takes effect when the handler returns.
extern "C" void restore_echo_and_end(int signal_number) {
    if (hidden_tty >= 0) tcsetattr(hidden_tty, TCSAFLUSH, &echo_settings);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

// Reads one line from the terminal with echo off; false at end of input.
bool read_hidden(int tty, const char *prompt, std::string &line) {
    line.clear();
    if (write(tty, prompt, std::strlen(prompt)) < 0) return false;
    // When the settings cannot be read, the line is still read, but neither echo nor the signal
    // handlers are touched.
    const bool is_terminal = tcgetattr(tty, &echo_settings) == 0;
    struct sigaction previous[std::size(kEndingSignals)];
    if (is_terminal) {
        // Set after echo_settings is filled and before the handlers are installed, so a signal
        // arriving at any point from here on finds settings it can restore.
        hidden_tty = tty;
        struct sigaction restore {};
        restore.sa_handler = restore_echo_and_end;
        sigemptyset(&restore.sa_mask);
        for (size_t i = 0; i < std::size(kEndingSignals); ++i)
            sigaction(kEndingSignals[i], &restore, &previous[i]);
        termios quiet = echo_settings;
        // Only ECHO is cleared. Line editing stays with the terminal, so backspace still works,
        // and ECHONL lets the Enter key move the cursor to the next line although the typed
        // characters stay hidden.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    bool got_line = false;
    char c;
    for (;;) {
        // Reads one byte at a time so that nothing after the newline is taken from the next
        // prompt's answer. End of input or a read error before the newline gives false, even when
        // some characters had already arrived.
        const ssize_t n = read(tty, &c, 1);
        if (n <= 0) break;
        if (c == '\n') {
            got_line = true;
            break;
        }
        if (c != '\r') line.push_back(c);
        if (line.size() > 256) {  // nobody types this much; stop reading
            got_line = true;
            break;
        }
    }
    // Undone in the order that keeps a signal harmless: echo first, then the previous handlers,
    // and hidden_tty last. TCSAFLUSH also discards whatever is left unread of an overlong line.
    if (is_terminal) {
        tcsetattr(tty, TCSAFLUSH, &echo_settings);
        for (size_t i = 0; i < std::size(kEndingSignals); ++i)
            sigaction(kEndingSignals[i], &previous[i], nullptr);
        hidden_tty = -1;
    }
    // The loop variable still holds the last byte read, which may be one of the password's.
    sodium_memzero(&c, sizeof c);
    return got_line;
}

// The password from the environment, else typed twice on the terminal.
bool obtain_password(std::string &password, std::string &error) {
    // A variable that is set but empty is also taken as the answer, without a prompt.
    // password_problem refuses it later, in set_up.
    if (const char *from_env = std::getenv(kPasswordVariable)) {
        password = from_env;
        return true;
    }
    // The controlling terminal is opened directly, so the prompts work even when standard input or
    // output is redirected.
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) {
        error =
            std::string("no terminal to ask for the sign-on password; set ") + kPasswordVariable;
        return false;
    }
    std::string again;
    // The && skips the second prompt when the first one ended without a line.
    bool ok = read_hidden(tty, "Sign-on password: ", password) &&
              read_hidden(tty, "Repeat the password: ", again);
    if (!ok) {
        error = "no password was typed";
    } else if (password != again) {
        error = "the two passwords differ";
        ok = false;
    }
    // The repeated copy is wiped whatever the outcome. The password itself is wiped here only on
    // failure; on success the caller owns it and run_setup wipes it after use.
    wipe(again);
    ::close(tty);
    if (!ok) wipe(password);
    return ok;
}

std::string name_upper(const fs::path &p) {
    return dict::upper(p.filename().string());
}

std::string join_names(const std::vector<std::string> &names) {
    std::string out;
    for (const std::string &n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

// The absolute, normalised directory without a trailing separator.
std::string resolved_dir(const std::string &dir) {
    std::error_code ec;
    // Works on the text of the path, so DIR need not exist yet and symbolic links are not
    // followed: "/data/./old/../shop/" becomes "/data/shop". The root "/" keeps its one character.
    fs::path p = fs::absolute(dir, ec).lexically_normal();
    std::string text = p.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// Takes names as they are spelled on disk, which is how existing_files returns them. The error
// code keeps a failed removal from throwing, and the remaining names are still tried.
void remove_files(const std::string &dir, const std::vector<std::string> &names) {
    std::error_code ec;
    for (const std::string &name : names) fs::remove(fs::path(dir) / name, ec);
}

// Every dictionary index must hold exactly its table's keys.
bool check_dictionary(const std::string &dir, std::string &error) {
    dict::Dictionary d;
    if (!d.open(dir)) {
        error = d.error();
        return false;
    }
    for (dict::Table t : dict::all_tables()) {
        dict::DictionaryFile &f = d.file(t);
        // The table is made current before its index is checked, and the first index with a
        // nonzero result ends the check.
        f.select();
        const int32_t result = i4check(f.index_ref());
        if (result != 0) {
            error = std::string(dict::layout(t).base_name) + ".ntx failed its check (" +
                    std::to_string(result) + ")";
            return false;
        }
    }
    return true;
}

bool make_files(const std::string &dir, bool demo, std::string &error) {
    if (!dict::create_dictionary(dir, error)) return false;
    // The block ends this Dictionary before check_dictionary opens the same directory with one of
    // its own.
    if (demo) {
        dict::Dictionary d;
        if (!d.open(dir)) {
            error = d.error();
            return false;
        }
        if (!dict::create_demo(dir, d, error)) return false;
    }
    return check_dictionary(dir, error);
}

}  // namespace

bool parse_arguments(int argc, char **argv, Options &options, std::string &error) {
    // Starts from the defaults, so nothing from an earlier use of the caller's Options carries
    // over.
    options = Options{};
    if (argc < 2 || std::strcmp(argv[1], "--setup") != 0) {
        error = "the first argument must be --setup";
        return false;
    }
    bool have_dir = false;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--demo") {
            options.demo = true;
        } else if (arg == "--force") {
            options.force = true;
        } else if (arg == "--ini") {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                error = "--ini needs a file name";
                return false;
            }
            // The increment steps over the file name, which would otherwise be read as the
            // directory. The name is taken as it stands, even if it begins with a dash.
            options.ini = argv[++i];
        } else if (arg.size() > 1 && arg[0] == '-') {
            // Only a lone "-" passes as a directory name, so a directory called "-data" has to be
            // given as "./-data".
            error = "unknown option " + arg;
            return false;
        } else if (have_dir) {
            error = "only one directory may be given";
            return false;
        } else if (arg.empty()) {
            error = "the directory name is empty";
            return false;
        } else {
            options.dir = arg;
            have_dir = true;
        }
    }
    if (!have_dir) {
        error = "the data directory is missing";
        return false;
    }
    return true;
}

std::string password_problem(const std::string &password) {
    if (password.empty()) return "the password is empty";
    // Tested byte by byte. The bytes of a multi-byte UTF-8 character are all 0x80 or above, so
    // accented letters pass.
    for (unsigned char c : password)
        if (c < 0x20 || c == 0x7F) return "the password holds a control character";
    // The limit counts characters, not bytes: fifteen "é" take 30 bytes and are accepted, a
    // sixteenth is refused.
    if (character_count(password) > kPasswordLimit)
        return "the password is longer than " + std::to_string(kPasswordLimit) + " characters";
    return {};
}

std::vector<std::string> existing_files(const std::string &dir, bool demo) {
    std::set<std::string> wanted;
    for (const std::string &n : dict::dictionary_file_names()) wanted.insert(n);
    if (demo)
        for (const std::string &n : dict::demo_file_names()) wanted.insert(n);
    std::vector<std::string> found;
    std::error_code ec;
    // Names are compared in upper case but returned as found on disk, since removal needs the real
    // spelling. A directory that does not exist yields no entries, which lets refusal run before
    // DIR has been created.
    for (const auto &entry : fs::directory_iterator(dir, ec))
        if (wanted.count(name_upper(entry.path())) != 0)
            found.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting keeps the messages the same from run to run.
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<std::string> foreign_files(const std::string &dir) {
    constexpr std::array<std::string_view, 4> kDataExtensions = {".DBF", ".NTX", ".DBT", ".CPG"};
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(dir, ec)) {
        // A subdirectory counts as foreign even when it is called "old.dbf", because only regular
        // files can pass. The extension is compared in upper case, so "orders.Dbf" is a data file.
        const bool data_file =
            entry.is_regular_file(ec) &&
            std::find(kDataExtensions.begin(), kDataExtensions.end(),
                      dict::upper(entry.path().extension().string())) != kDataExtensions.end();
        if (!data_file) found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::string refusal(const Options &options, const std::string &dir) {
    // The settings file named must be one of Korvane's: the password hash is
    // never added to another program's file.
    if (!options.ini.empty()) {
        const IniFile named(options.ini);
        if (!named.error().empty()) return named.error();
        if (!named.korvane_settings())
            return options.ini +
                   " is not a Korvane settings file (it has other sections than KVSIZE, KVPASS "
                   "and KVPATH); nothing was changed";
    }
    // The settings file check above holds even with --force, which lifts only the two checks on
    // the directory's contents.
    if (options.force) return {};
    const std::vector<std::string> existing = existing_files(dir, options.demo);
    if (!existing.empty())
        return dir + " already holds " + join_names(existing) +
               "; nothing was changed (--force replaces them)";
    std::vector<std::string> foreign = foreign_files(dir);
    if (!foreign.empty()) {
        // Keeps the message short: eight foreign files are told as the first five names in sorted
        // order and "...", while exactly five are listed in full.
        if (foreign.size() > 5) {
            foreign.resize(5);
            foreign.push_back("...");
        }
        return dir + " holds files that are not tables, indexes or memo files (" +
               join_names(foreign) +
               "); nothing was changed (--force makes it a data directory all the same)";
    }
    return {};
}

bool set_up(const Options &options, const std::string &password, std::string &error) {
    const std::string dir = resolved_dir(options.dir);
    // Measured in bytes on the resolved path, since that is the text stored in KV.INI. A short
    // relative DIR can therefore still be too long.
    if (dir.size() > kDataPathLimit) {
        error = "the data path " + dir + " is longer than " + std::to_string(kDataPathLimit) +
                " characters";
        return false;
    }
    for (unsigned char c : dir)
        if (c < 0x20 || c == 0x7F) {
            error = "the data path holds a control character";
            return false;
        }
    if (const std::string problem = password_problem(password); !problem.empty()) {
        error = problem;
        return false;
    }
    std::error_code ec;
    if (fs::exists(dir, ec) && !fs::is_directory(dir, ec)) {
        error = dir + " is not a directory";
        return false;
    }
    // An existing directory is no error here, so a repeated set-up passes through the same call.
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir, ec)) {
        error = "cannot create the directory " + dir;
        return false;
    }

    // run_setup has asked this already, but the directory may have changed while the password was
    // being typed, and set_up can also be called without run_setup.
    if (std::string refused = refusal(options, dir); !refused.empty()) {
        error = refused;
        return false;
    }
    // Without --force this list is normally empty, because refusal has just turned away a
    // directory holding such files.
    const std::vector<std::string> existing = existing_files(dir, options.demo);
    // Old files go first: a file under another spelling of the same name
    // would otherwise be found in place of the new one.
    remove_files(dir, existing);

    if (!make_files(dir, options.demo, error)) {
        // The directory is listed anew because the earlier list names the old files, not those
        // that make_files managed to create before it failed.
        remove_files(dir, existing_files(dir, options.demo));
        return false;
    }

    const std::string hash = hash_password(password);
    if (hash.empty()) {
        error = "the password could not be hashed";
        return false;
    }
    // The settings are written last, so KV.INI is not pointed at a directory whose dictionary
    // could not be made or failed its check.
    IniFile ini(options.ini.empty() ? IniFile::default_path() : options.ini);
    ini.set("KVPATH", "path", dir);
    ini.set("KVPASS", "pword", hash);
    if (!ini.save()) {
        error = dir + " is ready, but " + ini.path() + " cannot be written";
        return false;
    }
    if (!ini.permissions_note().empty())
        std::fprintf(stderr, "Korvane: %s\n", ini.permissions_note().c_str());
    return true;
}

}  // namespace setup

int run_setup(int argc, char **argv) {
    setup::Options options;
    std::string error;
    if (!setup::parse_arguments(argc, argv, options, error)) {
        std::fprintf(stderr, "Korvane: %s\n%s", error.c_str(), setup::kUsage);
        return kSetupUsage;
    }
    // Without a home directory the settings would land where nobody named.
    if (std::string home = IniFile::home_problem(); !home.empty()) {
        std::fprintf(stderr, "Korvane: %s; nothing was changed\n", home.c_str());
        return kSetupFailed;
    }
    // Used for the early refusal and the closing message; set_up resolves options.dir again for
    // itself.
    const std::string dir = setup::resolved_dir(options.dir);
    // Refuse before asking for a password that would not be used.
    if (std::string refused = setup::refusal(options, dir); !refused.empty()) {
        std::fprintf(stderr, "Korvane: %s\n", refused.c_str());
        return kSetupFailed;
    }
    std::string password;
    if (!setup::obtain_password(password, error)) {
        std::fprintf(stderr, "Korvane: %s\n", error.c_str());
        return kSetupFailed;
    }
    const bool ok = setup::set_up(options, password, error);
    // Wiped before the result is looked at, so that the success and failure paths both leave no
    // password in the string.
    setup::wipe(password);
    if (!ok) {
        std::fprintf(stderr, "Korvane: %s\n", error.c_str());
        return kSetupFailed;
    }
    std::printf("Korvane: data directory %s is ready%s.\n", dir.c_str(),
                options.demo ? " with the demo tables" : "");
    return kSetupOk;
}

}  // namespace kv::app
