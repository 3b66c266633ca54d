// kvdb: command-line access to xBase tables through kvengine.
// Parses the command line, runs one subcommand and maps failures to exit codes.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "kvdb.h"

namespace kvdb {
namespace {

// Turns the words of the command line into an Args and a pointer to one row of kCommands, then
// calls that row's function. parse sorts words into options and positional arguments, checks both
// against the row, and leaves through usage_error on a mistake or through exit for help. main then
// sets up the engine, runs the command and closes the tables. Failures arrive in main as a thrown
// Failure, whose status becomes the exit code. A new subcommand needs a row in kCommands, its
// value-taking options need an entry in kValueOptions, and this text has to be kept in step by
// hand.
constexpr const char *kUsage = R"(Usage: kvdb COMMAND ARGUMENTS [OPTIONS]

Tables (.DBF), indexes (.NTX) and memo files (.DBT) of the xBase family.
File names without an extension get .DBF or .NTX.  Text goes out and comes
in as UTF-8; the table keeps it in its code page (see --encoding).

Reading:
  info TABLE [--index NTX]...        header, code page, fields, memo file and
                                     indexes
  dump TABLE [--index NTX] [--filter EXPR] [--fields F1,F2,...]
             [--format csv|json|table|sql] [--deleted] [--table NAME]
             [--lenient]
                                     records in record or index order; csv is
                                     RFC 4180 with a header row (default table);
                                     sql is CREATE TABLE and INSERT statements.
                                     Blank dates, blank or overflowed (*)
                                     numbers and unknown logicals are empty in
                                     csv and null in json and sql
                                     --lenient: a value that cannot be read
                                     (a bad number, date or logical, a memo
                                     pointer or memo that cannot be read) is
                                     shown blank with a warning on standard
                                     error instead of ending the dump
  seek TABLE NTX KEY                 the first record at or after KEY
  eval TABLE RECNO EXPR              value, type and length of an expression
                                     (RECNO 0: a blank record)
  memo get TABLE RECNO FIELD         the memo text on standard output
  stats TABLE [--filter EXPR] [--fields F1,F2,...] [--format table|json]
                                     per field of the live records: blanks
                                     (as dump's nulls; blank text and memos),
                                     distinct values (exact up to 100,000,
                                     then an estimate marked "~"), minimum
                                     and maximum (text as unsigned bytes, as
                                     index keys), exact sum and mean of numbers
  encoding TABLE [--guess]           the code page the table names: its
                                     language-driver byte, its .cpg file, the
                                     default; --guess ranks the code pages by
                                     how plausible the table's text reads in
                                     each (letters that fit their words and
                                     languages, common signs; box drawing,
                                     odd signs and undefined bytes cost), with
                                     a sample as each reads it

Changing:
  create TABLE NAME:TYPE[:WIDTH[:DEC]]... [--replace] [--codepage NAME]
                                     a new table; TYPE is C, N, F, D, L or M;
                                     the code page goes into the header
  import TABLE FILE.csv [--index NTX]... [--no-header]
                                     appends the rows (FILE "-": standard
                                     input); a bad row or a failed write
                                     puts table, memo and indexes back
  delete TABLE [RECNO | FIRST-LAST] [--filter EXPR] [--index NTX]...
                                     marks records deleted: one, a range
                                     (either end may be left out) and/or
                                     those the filter selects; prints the count
  recall TABLE [RECNO | FIRST-LAST] [--filter EXPR] [--index NTX]...
                                     takes the deletion mark away, likewise
  memo set TABLE RECNO FIELD FILE [--index NTX]...
                                     stores FILE ("-": standard input) as memo
  pack TABLE [NTX...]                removes the deleted records, rebuilds NTX
  zap TABLE FIRST LAST [NTX...]      removes records FIRST to LAST
  recode TABLE [NTX...] --to CP [--from CP] [--replace-with CHAR] [--dry-run]
                                     rewrites every text and memo in the code
                                     page CP under the whole-file lock, in
                                     place with a journal that the next command
                                     puts back after a kill; names CP by byte
                                     29 (or a .cpg file) and rebuilds NTX.
                                     Refuses before writing anything when a
                                     character cannot be carried (naming
                                     record, field and character) unless
                                     --replace-with; --dry-run only reports
  repair TABLE [NTX...]              makes the header's record count and the
                                     end mark agree with the complete records
                                     on disk, rebuilds NTX, says what changed

Indexes:
  index TABLE NTX EXPR [--unique] [--replace]
                                     builds an index over the key expression
  reindex TABLE NTX...               rebuilds indexes
  check TABLE NTX...                 compares indexes with the table
  check TABLE                        without indexes: judges the table itself
                                     byte by byte: header against file size
                                     and end mark, descriptors, every field's
                                     values, deletion flags, memo pointers
                                     (past the end, into the header, shared by
                                     two records) and the memo file's free
                                     chain; each fault by record and field,
                                     a count per kind; exit status 1 on faults
  salvage TABLE NEWTABLE [--memo NEWMEMO]
                                     copies what can be read of a damaged table
                                     and memo file into a new table (same
                                     fields, byte 29 kept); every value that
                                     cannot be read is left blank and listed
                                     (record, field, raw bytes in hex, reason).
                                     The damaged files are not changed

Other databases:
  export TABLE FILE.db [--table NAME] [--index NTX]... [--deleted]
                                     writes the table into an SQLite database
                                     in one transaction, with an SQLite index
                                     for each NTX whose key is a field or
                                     UPPER of one; deleted records only with
                                     --deleted (then in a column _DELETED)
  migrate DIR postgresql://... [--schema NAME] [--index TABLE=NTX]...
          [--replace] [--verify]
                                     copies every table of DIR into ordinary
                                     PostgreSQL tables (COPY): the same types,
                                     a primary key _recno on the record number,
                                     an index for each index of the table (the
                                     dictionary's, else --index) whose key is a
                                     field or UPPER of one; then verifies every
                                     value: counts and checksums of both sides,
                                     each value not carried exactly named by
                                     table, record and field.  --verify only
                                     verifies an earlier migration.  Exit 1
                                     when a table fails its verification

SQL over the tables where they lie (SQLite, through the kvdbf module):
  sql [--dir DIR] [--format table|csv|json] [STATEMENT]...
                                     runs the statements (else those read from
                                     standard input); --dir makes every table
                                     of DIR a table of that name, with the
                                     indexes a Korvane data directory
                                     registers for it; other tables with
                                     CREATE VIRTUAL TABLE t USING kvdbf(path,
                                     index=NAME.NTX, encoding=CP)

Tables of the FoxPro family (.FPT memos) are read by info, dump, memo get
and export, and refused by the commands that change or index a table.

Options:
  --no-wait    fail at once when another program holds a lock (default: wait)
  --encoding NAME
               the code page of the table's text (e.g. CP437, CP850, 1252);
               without it: the header's language-driver byte, else a .cpg
               file beside the table, else Windows-1252
  --help       this text

Exit status: 0 success, 1 an engine or input error (or an index that does
not match its table), 2 wrong usage.
)";

// One subcommand: what parse may accept for it and the function main calls. A row can say that an
// option is allowed but not that it is required.
struct Command {
    const char *name;
    int (*run)(const Args &);
    // Both bounds are inclusive and count the words after the command name, so 3, 3 for "memo get"
    // means TABLE, RECNO and FIELD.
    size_t min_args, max_args;  // positional arguments
    // Option names without the dashes. no-wait and encoding are not listed, because parse lets
    // them through for every command.
    std::set<std::string> options;
};

// Stands for "no upper limit" in max_args; parse still compares against it like any other bound.
const size_t kMany = 1000000;

// Names are matched exactly, case included. A two-word name is written with a single blank, as
// parse joins it. parse hands out a pointer to a row, which stays valid because the table lives as
// long as the program.
const Command kCommands[] = {
    {"info", cmd_info, 1, 1, {"index"}},
    {"dump", cmd_dump, 1, 1, {"index", "filter", "fields", "format", "deleted", "table", "lenient"}},
    {"seek", cmd_seek, 3, 3, {}},
    {"eval", cmd_eval, 3, 3, {}},
    {"memo get", cmd_memo_get, 3, 3, {}},
    {"stats", cmd_stats, 1, 1, {"filter", "fields", "format"}},
    {"encoding", cmd_encoding, 1, 1, {"guess"}},
    {"create", cmd_create, 2, kMany, {"replace", "codepage"}},
    {"import", cmd_import, 2, 2, {"index", "no-header"}},
    {"delete", cmd_delete, 1, 2, {"index", "filter"}},
    {"recall", cmd_recall, 1, 2, {"index", "filter"}},
    {"memo set", cmd_memo_set, 4, 4, {"index"}},
    {"pack", cmd_pack, 1, kMany, {}},
    {"zap", cmd_zap, 3, kMany, {}},
    {"index", cmd_index, 3, 3, {"unique", "replace"}},
    {"reindex", cmd_reindex, 2, kMany, {}},
    {"check", cmd_check, 1, kMany, {}},
    {"salvage", cmd_salvage, 2, 2, {"memo"}},
    {"recode", cmd_recode, 1, kMany, {"to", "from", "replace-with", "dry-run"}},
    {"repair", cmd_repair, 1, kMany, {}},
    {"export", cmd_export, 2, 2, {"table", "index", "deleted"}},
    {"migrate", cmd_migrate, 2, 2, {"schema", "index", "replace", "verify"}},
    {"sql", cmd_sql, 0, kMany, {"dir", "format"}},
};

// Options that take a value. parse looks here before it knows the command, so a name takes a value
// in all commands or in none: "table" does so for dump and export alike. A name left out of this
// set is treated as a flag.
const std::set<std::string> kValueOptions = {"index",    "filter",   "fields", "format",
                                             "memo",     "to",       "from",   "replace-with",
                                             "encoding", "codepage", "table",  "schema",
                                             "dir"};
// Options whose values add up in the order given; a second use of any other option is refused.
const std::set<std::string> kRepeatable = {"index"};

// Works in two stages: the loop sorts the words without knowing the command, then the command is
// looked up and the counts and option names are checked against it. The order decides which
// mistake is reported: in "info T --bogus x" the x counts as a second positional argument, so the
// message is "too many arguments", not "unknown option". On return, command points to a row; every
// other way out throws or exits.
Args parse(int argc, char **argv, const Command *&command) {
    Args args;
    std::vector<std::string> words;
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        // Words with a single dash are positional, so "-" can name standard input and "-20" can be
        // a record range with its start left out. Options may stand before, between or after the
        // positional words.
        if (options_done || word.size() < 2 || word.compare(0, 2, "--") != 0) {
            words.push_back(word);
            continue;
        }
        // Everything after a bare "--" is positional, which lets a seek key or an expression begin
        // with two dashes.
        if (word == "--") {
            options_done = true;
            continue;
        }
        std::string name = word.substr(2);
        std::optional<std::string> value;
        // Splits at the first equals sign, so the value may contain more of them:
        // "--index=T=N.NTX" gives the name "index" and the value "T=N.NTX", the form migrate
        // takes. "--index=" gives an empty value, which still counts as given.
        size_t equals = name.find('=');
        if (equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.erase(equals);
        }
        // Acts at once, before the command and the words that follow are checked. Leaving by exit
        // skips main's close_all, which is no loss because no command has run yet.
        if (name == "help") {
            std::fputs(kUsage, stdout);
            std::exit(kExitOk);
        }
        if (kValueOptions.count(name) != 0) {
            // Without an equals sign the next word is the value, whatever it looks like: after
            // "--filter", the word "--deleted" is taken as the filter text. The increment keeps
            // that word from being read again as an option.
            if (!value) {
                if (i + 1 >= argc) usage_error("option --" + name + " needs a value");
                value = argv[++i];
            }
        } else if (value) {
            // Reached by known flags and unknown names alike, since the command's own set is
            // checked later.
            usage_error("option --" + name + " takes no value");
        }
        // Has to come before the value is stored, or the first use would already count as a
        // repetition.
        if (args.has(name) && kRepeatable.count(name) == 0)
            usage_error("option --" + name + " given twice");
        // A flag is stored as one empty string, so that its entry exists and Args::value returns
        // an empty text for it instead of nothing.
        args.options[name].push_back(value.value_or(""));
    }
    if (words.empty()) usage_error("no command given");
    // "-h" has one dash and so arrives here as a plain word; it and "help" are recognised only in
    // the command's place.
    if (words[0] == "-h" || words[0] == "help") {
        std::fputs(kUsage, stdout);
        std::exit(kExitOk);
    }
    // Number of leading words that make up the command name; the rest are its arguments.
    size_t used = 1;
    args.command = words[0];
    if (words[0] == "memo") {
        if (words.size() < 2 || (words[1] != "get" && words[1] != "set"))
            usage_error("memo needs 'get' or 'set'");
        args.command += " " + words[1];
        used = 2;
    }
    // Cleared first, so that a null pointer after the loop means no row matched. The loop runs to
    // the end, so with two rows of one name the later would win.
    command = nullptr;
    for (const Command &c : kCommands)
        if (args.command == c.name) command = &c;
    if (command == nullptr) usage_error("unknown command '" + args.command + "'");
    // For "memo get T 5 NOTES", used is 2 and the arguments are T, 5 and NOTES.
    args.positional.assign(words.begin() + static_cast<long>(used), words.end());
    if (args.positional.size() < command->min_args)
        usage_error(args.command + ": missing arguments");
    if (args.positional.size() > command->max_args)
        usage_error(args.command + ": too many arguments");
    // Only now is the command known, so only now can an option be judged foreign to it.
    for (const auto &[name, values] : args.options) {
        // main applies these two itself, whatever the command.
        if (name == "no-wait" || name == "encoding") continue;
        if (command->options.count(name) == 0)
            usage_error(args.command + ": unknown option --" + name);
    }
    return args;
}

}  // namespace
}  // namespace kvdb

// Runs one command per process. The command's own status is kept unless a Failure replaces it or
// the output cannot be written.
int main(int argc, char **argv) {
    using namespace kvdb;
    // A write beyond the file size limit fails with EFBIG and is reported
    // like any failed write, instead of ending the program without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    int status = kExitOk;
    try {
        const Command *command = nullptr;
        Args args = parse(argc, argv, command);
        // Must precede the first engine call: check() relies on the handler having printed and
        // counted an engine error, and otherwise words a message of its own.
        install_error_handler();
        // Set before the command takes any lock. It holds to the end of the run: close_all asks
        // for it again to decide whether to leave a locked table's header alone.
        if (args.has("no-wait")) d4lock_wait(0);
        // Must precede the command, because open_table chooses the code page while it opens the
        // table.
        if (auto encoding = args.value("encoding")) set_encoding_option(*encoding);
        status = command->run(args);
        // Inside the try block, so that a failure while closing turns an otherwise successful run
        // into an error.
        close_all();
    } catch (const Failure &failure) {
        // Puts the records already printed ahead of the message when both streams go to the same
        // place.
        std::fflush(stdout);
        // check() throws an empty message when the error handler has already reported the error;
        // printing it would add a bare "kvdb:" line.
        if (!failure.message.empty()) std::fprintf(stderr, "kvdb: %s\n", failure.message.c_str());
        if (failure.status == kExitUsage) std::fputs("Try 'kvdb --help'.\n", stderr);
        status = failure.status;
        // Tables opened before the failure still have to be closed. A second Failure is dropped,
        // so that the first one's message and status stand.
        try {
            close_all();
        } catch (const Failure &) {
        }
    }
    // Output is buffered, so a full disk may show only at this flush. An earlier error keeps its
    // own status and message.
    if (std::fflush(stdout) != 0 && status == kExitOk) {
        std::fprintf(stderr, "kvdb: writing the output failed: %s\n", std::strerror(errno));
        status = kExitError;
    }
    return status;
}
