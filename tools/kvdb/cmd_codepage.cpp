// The encoding and recode subcommands: which code page a table names,
// where each of its sources says so, with --guess the code pages ranked by
// how well the table's text reads in each; and every text of a table
// rewritten from one code page into another.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "code_page_guess.h"
#include "kvdb.h"

namespace kvdb {

namespace {

// Text read for a guess: enough to judge, not the whole of a large table.
constexpr size_t kGuessBytes = 4 << 20;  // of text outside ASCII

// The stored text of every character field and memo, record by record.
std::vector<std::string> stored_texts(const Table &table) {
    std::vector<std::string> texts;
    std::vector<F4REF> fields;
    // Engine field numbers start at 1. Memos are taken when the table has a memo file and its
    // format is not marked foxpro.
    for (int16_t j = 1; j <= f4num_fields(); ++j) {
        const F4REF ref = f4j_ref(j);
        const char type = f4type(ref);
        if (type == 'C' || (type == 'M' && !table.format.foxpro && !table.memo_path.empty()))
            fields.push_back(ref);
    }
    size_t bytes = 0;
    collect_engine_reports(true);  // an unreadable memo is passed over
    // The limit is tested between records, so the record that passes it is still read whole. A
    // nonzero result of d4top or d4skip, such as at the end of the table, also ends the walk.
    for (int16_t rc = d4top(); rc == 0 && bytes < kGuessBytes; rc = d4skip(1)) {
        const int32_t record = d4recno();
        for (F4REF ref : fields) {
            std::string text;
            if (f4type(ref) == 'M') {
                // The size is handed to m3read as an int16_t, so kMemoLimit + 1 has to stay within
                // 32767.
                std::vector<char> buffer(static_cast<size_t>(kMemoLimit) + 1);
                const int16_t length =
                    m3read(ref, record, buffer.data(), static_cast<int16_t>(buffer.size()));
                // A length of 0 or below leaves the text empty, and the test for empty text then
                // drops it.
                if (length > 0) text.assign(buffer.data(), static_cast<size_t>(length));
            } else {
                // Without the padding, a blank field counts as empty and takes up none of the
                // limit.
                text = trim_right(field_text(ref));
            }
            if (text.empty()) continue;
            bytes += text.size();
            texts.push_back(std::move(text));
        }
        // d4skip takes no table argument and moves the selected one, so the table is selected
        // again after the fields and memos were read.
        d4select(table.ref);
    }
    // Ends the collecting begun before the loop; the two calls must stay paired, or later reports
    // would go on being collected.
    collect_engine_reports(false);
    return texts;
}

std::string hex_byte(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

}  // namespace

int cmd_encoding(const Args &args) {
    Table table = open_table(args.positional[0], true);
    // open_table settles which code page is used, so this must follow it. The driver byte and the
    // .cpg file are then asked separately, which shows what each says even where another source
    // won.
    const kv::text::TableCodePage &use = table_code_page();
    const std::string driver_page = kv::text::code_page_of_driver(use.driver);
    std::string cpg_path;
    const std::string cpg_page = kv::text::code_page_of_cpg(table.file, &cpg_path);

    std::printf("%s\n", table.path.c_str());
    // Byte 0 and an unknown byte both give an empty name, so 0 is tested first to word them apart.
    // The strings built in the arguments live until printf has returned, which keeps their c_str()
    // pointers valid.
    std::printf("  language driver (byte 29): %s%s\n", hex_byte(use.driver).c_str(),
                use.driver == 0          ? ", names no code page"
                : driver_page.empty()    ? ", a value this system does not know"
                                         : (" = " + driver_page).c_str());
    // The path tells whether there is a file and the page whether its content is known: a path
    // with an empty page is a .cpg file with an unusable name.
    if (cpg_path.empty())
        std::printf("  .cpg file: none\n");
    else
        std::printf("  .cpg file: %s%s\n", cpg_path.c_str(),
                    cpg_page.empty() ? ", names no code page this system knows"
                                     : (" = " + cpg_page).c_str());
    std::printf("  default: %s\n", kv::text::kDefaultCodePage);
    std::printf("  in use: %s (%s)\n", use.name.c_str(), code_page_origin().c_str());
    if (!args.has("guess")) return kExitOk;

    d4select(table.ref);
    const std::vector<std::string> texts = stored_texts(table);
    // The page in use is passed as the preferred one, so it comes first among pages with equal
    // scores.
    const auto ranked = kv::text::rank_code_pages(texts, use.name);
    const size_t outside = ranked.empty() ? 0 : ranked.front().characters;
    // The highest count over the candidates decides, not that of the first: the table is called
    // ASCII when no candidate found a character outside it.
    size_t most = 0;
    for (const auto &c : ranked) most = std::max(most, c.characters);
    if (most == 0) {
        std::printf("\nEvery text of the table is ASCII (%zu texts): every code page reads it "
                    "alike.\n",
                    texts.size());
        return kExitOk;
    }
    std::printf("\nCode pages, most plausible first (%zu texts; %zu characters outside ASCII "
                "as the first reads them).\n"
                "Score: letters that fit their word and common signs count, odd signs, box "
                "drawing,\nundefined bytes and accented letters no one language uses cost.\n",
                texts.size(), outside);
    std::printf("  %4s  %-18s %8s  %9s  %s\n", "rank", "code page", "score", "plausible",
                "sample");
    const size_t shown = std::min<size_t>(ranked.size(), 10);
    // The loop runs past the ten shown so that the page in use is printed with its true rank: in
    // 15th place it follows the tenth line as rank 15.
    for (size_t k = 0; k < ranked.size(); ++k) {
        const auto &c = ranked[k];
        if (k >= shown && c.code_page != use.name) continue;
        // No characters outside ASCII counts as 100 percent and avoids a division by zero.
        // Otherwise the share is cut to a whole number: 2 of 3 gives 66.
        const unsigned percent =
            c.characters == 0 ? 100 : static_cast<unsigned>(100 * c.plausible / c.characters);
        std::string sample = c.sample;
        // A line break or tab inside a stored text would tear the row apart.
        for (char &ch : sample)
            if (ch == '\n' || ch == '\r' || ch == '\t') ch = ' ';
        // Cuts by display columns rather than bytes, so a multi-byte character is not split.
        sample = std::string(kv::text::fit_width(sample, 60));
        std::printf("  %4zu  %-18s %8.1f  %8u%%  %s%s\n", k + 1, c.code_page.c_str(), c.score,
                    percent, sample.c_str(), c.code_page == use.name ? "   (in use)" : "");
    }
    return kExitOk;
}

namespace {

// Every text of a table carried from one code page into another.
class Recoder {
  public:
    Recoder(const std::string &from, const std::string &to, std::optional<std::string> replacement)
        : from_(from), to_(to), replacement_(std::move(replacement)) {}

    // The text in the new code page, or std::nullopt with the reason.  An
    // undefined byte of the old code page, or a character the new one
    // lacks, takes the replacement when there is one.
    std::optional<std::string> carry(std::string_view stored, std::string &reason) {
        // The text goes through UTF-8 in two steps, old page to UTF-8 and UTF-8 to new page, and
        // each step can fail in its own way.
        std::string utf8 = from_.to_utf8(stored);
        // U+FFFD marks a byte without a character. In a UTF-8 table the mark may itself be stored
        // text, so that case is left to the second step.
        if (utf8.find("\xEF\xBF\xBD") != std::string::npos && from_.name() != "UTF-8") {
            // A byte the old code page does not define.
            for (unsigned char byte : stored) {
                // Decoding the bytes singly finds the one to name in the reason: in "a\x81z" from
                // WINDOWS-1252 that is 0x81.
                if (from_.to_utf8(std::string(1, static_cast<char>(byte))) != "\xEF\xBF\xBD") continue;
                if (!replacement_) {
                    reason = "the byte " + hex_byte(byte) + " is no character of the code page " +
                             from_.name();
                    return std::nullopt;
                }
                // With a replacement the search can stop at the first such byte, because the marks
                // are replaced together below.
                break;
            }
            // Counted before the replacement removes the marks.
            replaced_ += count_of(utf8, "\xEF\xBF\xBD");
            utf8 = replace_all(utf8, "\xEF\xBF\xBD", *replacement_);
        }
        // from_utf8 reports one problem at a time, so each round mends one character and converts
        // the whole text again. The loop ends because cmd_recode accepts a replacement only if the
        // new page can encode it.
        for (;;) {
            kv::text::Unencodable problem;
            if (auto bytes = to_.from_utf8(utf8, &problem)) return bytes;
            // An empty character gives nothing to cut out: replacing it would insert text at the
            // same place while the problem stayed, and the loop would not end.
            if (!replacement_ || problem.character.empty()) {
                reason = problem.describe(to_.name());
                return std::nullopt;
            }
            // Offset and size are bytes of UTF-8: for "ab€c" and the replacement ?, 3 bytes from
            // offset 2 go and "ab?c" is tried next.
            utf8.replace(problem.offset, problem.character.size(), *replacement_);
            ++replaced_;
        }
    }
    // The sum over the Recoder's whole life, which is why the checking pass and the writing pass
    // each get their own.
    size_t replaced() const { return replaced_; }
    const kv::text::CodePage &target() const { return to_; }

  private:
    static size_t count_of(const std::string &text, const std::string &what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
            ++n;
        return n;
    }
    static std::string replace_all(std::string text, const std::string &what, const std::string &with) {
        // The search resumes behind the inserted text, so a replacement that contains the searched
        // text is not replaced again.
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
            text.replace(at, what.size(), with);
        return text;
    }
    kv::text::CodePage from_, to_;
    std::optional<std::string> replacement_;
    size_t replaced_ = 0;
};

// The first three count what changes, not what was read. problems keeps the lines to print and
// problem_count the full number, from which cmd_recode works out how many more there are.
struct RecodeCounts {
    int64_t values = 0, memos = 0, records = 0;
    std::vector<std::string> problems;
    int64_t problem_count = 0;
};

// One pass over the records: checks (and with `write` stores) every
// character field and memo in the new code page.
void recode_pass(const Table &table, Recoder &recoder, bool write, RecodeCounts &counts) {
    std::vector<F4REF> texts;
    for (int16_t j = 1; j <= f4num_fields(); ++j) {
        const F4REF ref = f4j_ref(j);
        if (f4type(ref) == 'C' || (f4type(ref) == 'M' && !table.memo_path.empty())) texts.push_back(ref);
    }
    const int32_t count = d4reccount();
    // A negative count is an engine error; unchecked, it would skip the loop and look like an
    // empty table.
    check(count, "counting the records");
    auto problem = [&](int32_t record, F4REF ref, const std::string &reason) {
        // Keeps the first 20 lines, so a large table full of problems does not fill memory, but
        // goes on counting.
        if (++counts.problem_count <= 20)
            counts.problems.push_back("record " + std::to_string(record) + ", field " +
                                      f4name(ref) + ": " + reason);
    };
    // Goes by record number and not by key order, so rewritten keys cannot change which record
    // comes next.
    for (int32_t record = 1; record <= count; ++record) {
        d4select(table.ref);
        check(d4go(record), "reading record " + std::to_string(record));
        // Changes are gathered for the whole record first, so the checking and the writing pass
        // share the code that decides them.
        std::vector<std::pair<F4REF, std::string>> values, memos;
        for (F4REF ref : texts) {
            std::string reason;
            if (f4type(ref) == 'M') {
                const std::string text = memo_text(ref, record);
                // A memo that reaches the limit may go on beyond it, and storing what was read
                // would cut off the rest.
                if (text.size() >= static_cast<size_t>(kMemoLimit)) {
                    problem(record, ref, "a memo of " + std::to_string(text.size()) +
                                             " bytes or more is longer than kvdb rewrites");
                    continue;
                }
                auto carried = recoder.carry(text, reason);
                if (!carried) {
                    problem(record, ref, reason);
                } else if (*carried != text) {
                    // Asked in the checking pass too, so a memo that cannot be stored is found
                    // before the first write.
                    if (const std::string why = memo_problem(*carried); !why.empty())
                        problem(record, ref, why);
                    else
                        memos.emplace_back(ref, std::move(*carried));
                }
                continue;
            }
            const std::string stored = field_text(ref);
            auto carried = recoder.carry(stored, reason);
            if (!carried) {
                problem(record, ref, reason);
                continue;
            }
            std::string text = *carried;
            // Brings the text back to the field's width. From CP850 to UTF-8, "Caf\x82" with two
            // blanks grows from 6 bytes to 7 and gives up one blank. Without blanks it would need
            // 5 bytes in a field of 4, which is reported as a problem.
            if (text.size() < stored.size()) text.resize(stored.size(), ' ');
            while (text.size() > stored.size() && text.back() == ' ') text.pop_back();
            if (text.size() > stored.size()) {
                problem(record, ref, "the text takes " + std::to_string(text.size()) +
                                         " bytes in the code page " + recoder.target().name() +
                                         ", more than the field's " + std::to_string(stored.size()));
                continue;
            }
            // Unchanged text, such as plain ASCII between two pages that share it, causes no write
            // and is not counted.
            if (text != stored) values.emplace_back(ref, std::move(text));
        }
        counts.values += static_cast<int64_t>(values.size());
        counts.memos += static_cast<int64_t>(memos.size());
        if (!values.empty() || !memos.empty()) ++counts.records;
        // The checking pass stops here for each record, with its counts already complete.
        if (!write) continue;
        // The memos first: each write stores the record with its new pointer.
        for (const auto &[ref, text] : memos)
            check(write_memo(table, ref, record, text),
                  "writing the memo of record " + std::to_string(record));
        if (values.empty()) continue;
        d4select(table.ref);
        // Read again because the memo writes stored the record with new pointers; writing back an
        // older copy would undo them.
        check(d4go(record), "reading record " + std::to_string(record));
        // Each text was brought to exactly the field's width above, so the copy neither runs into
        // the next field nor leaves old bytes behind.
        for (const auto &[ref, text] : values) std::memcpy(f4ptr(ref), text.data(), text.size());
        check(d4write(record), "writing record " + std::to_string(record));
    }
}

// Names the new code page: byte 29, or a .cpg file where no byte value
// stands for it (byte 29 then 0).  An existing .cpg file is kept in step.
void name_code_page(const Table &table, const std::string &to) {
    // 0 when no byte value stands for the page, as for UTF-8.
    const uint8_t driver = kv::text::driver_of_code_page(to);
    const int fd = ::open(table.file.c_str(), O_WRONLY | O_CLOEXEC);
    // Written even when it is 0: the driver byte outranks the .cpg file in the look-up, so an old
    // value left here would go on naming the old page.
    const bool written = fd >= 0 && ::pwrite(fd, &driver, 1, 29) == 1;
    if (fd >= 0) ::close(fd);
    if (!written) fail("writing the code page into " + table.file + " failed: " + std::strerror(errno));
    std::string cpg_path;
    // The result is ignored; the call is made for the path of an existing .cpg file, which stays
    // empty when there is none.
    kv::text::code_page_of_cpg(table.file, &cpg_path);
    if (driver != 0 && cpg_path.empty()) return;
    // Swaps the table's extension: cust.dbf gets cust.cpg beside it.
    if (cpg_path.empty()) cpg_path = table.file.substr(0, table.file.rfind('.')) + ".cpg";
    // The temporary file lies in the same directory, so the rename stays within one file system
    // and replaces the old file in one step. The process number keeps two runs apart.
    const std::string temp = cpg_path + "." + std::to_string(::getpid()) + ".kvtmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << to << "\n";
        // Flushed by hand because the stream's destructor would not report a failed write. The
        // block then closes the file before it is renamed.
        if (!out.flush()) fail("writing " + temp + " failed");
    }
    if (::rename(temp.c_str(), cpg_path.c_str()) != 0)
        fail("cannot put " + cpg_path + " in place: " + std::strerror(errno));
}

}  // namespace

// Options are checked before the table is opened, then one pass only checks and a second writes.
// What cannot be carried is thus found while the files are still untouched.
int cmd_recode(const Args &args) {
    const auto to_option = args.value("to");
    if (!to_option) usage_error("recode: --to CODEPAGE is needed");
    const std::string to = kv::text::canonical_name(*to_option);
    if (to.empty()) usage_error("--to: '" + *to_option + "' is not a code page this system converts");
    if (args.has("encoding") && args.has("from")) usage_error("recode: give --from or --encoding, not both");
    // --from is the encoding option under another name: it tells open_table which page the stored
    // bytes are in, so it has to be set first.
    if (auto from = args.value("from")) set_encoding_option(*from);
    std::optional<std::string> replacement;
    if (auto with = args.value("replace-with")) {
        // The length of the first UTF-8 sequence must be the whole value, so the three bytes of €
        // pass as one character while "ab" does not.
        if (with->empty() || kv::text::utf8_sequence(*with) != with->size())
            usage_error("--replace-with takes one character");
        kv::text::Unencodable problem;
        auto bytes = kv::text::CodePage(to).from_utf8(*with, &problem);
        if (!bytes) usage_error("--replace-with: " + problem.describe(to));
        // One byte in the new page means that a replacement takes the least room a character can,
        // so it does not make a text outgrow its field by itself.
        if (bytes->size() != 1) usage_error("--replace-with takes a character of one byte in " + to);
        // Kept as UTF-8 and not as the converted byte, because carry puts it into the UTF-8 text
        // between its two conversions.
        replacement = *with;
    }
    const bool dry_run = args.has("dry-run");

    Table table = open_table(args.positional[0]);
    const std::vector<std::string> paths(args.positional.begin() + 1, args.positional.end());
    // The indexes have to be open before the rewrite, since the rebuild further down goes through
    // table.indexes.
    for (const std::string &path : paths) open_index(table, path);
    const std::string from = table_text().name();
    d4select(table.ref);
    // Nobody may write while the texts are checked and rewritten.
    check(d4lock(-1, args.has("no-wait") ? 0 : 1), "locking " + table.path);

    Recoder checker(from, to, replacement);
    RecodeCounts counts;
    recode_pass(table, checker, false, counts);
    const std::string words = std::to_string(counts.values) + " field value" +
                              (counts.values == 1 ? "" : "s") + " and " + std::to_string(counts.memos) +
                              " memo" + (counts.memos == 1 ? "" : "s") + " in " +
                              std::to_string(counts.records) + " record" + (counts.records == 1 ? "" : "s");
    for (const std::string &line : counts.problems) std::printf("%s\n", line.c_str());
    if (counts.problem_count > static_cast<int64_t>(counts.problems.size()))
        std::printf("... and %lld more\n",
                    static_cast<long long>(counts.problem_count - static_cast<int64_t>(counts.problems.size())));
    // One problem is enough to refuse the whole table, as a half-recoded one would mix two code
    // pages. A dry run fails here in the same way.
    if (counts.problem_count > 0) {
        // Released by hand before fail leaves the function.
        d4unlock(-1);
        fail(table.path + ": " + std::to_string(counts.problem_count) + " text" +
             (counts.problem_count == 1 ? "" : "s") + " cannot be carried from " + from + " into " + to +
             "; nothing was written (--replace-with CHAR puts CHAR in place of what cannot)");
    }
    const uint8_t driver = kv::text::driver_of_code_page(to);
    const std::string naming = driver != 0 ? "byte 29 " + hex_byte(driver) : std::string("a .cpg file");
    if (dry_run) {
        std::printf("%s: recoding from %s to %s would change %s%s; %s would name the code page\n",
                    table.path.c_str(), from.c_str(), to.c_str(), words.c_str(),
                    checker.replaced() > 0
                        ? (" (" + std::to_string(checker.replaced()) + " characters replaced)").c_str()
                        : "",
                    naming.c_str());
        d4unlock(-1);
        return kExitOk;
    }

    // In place under the journal: a kill from here on leaves the table, its
    // memo file and the indexes as they were for the next command to put back.
    d4select(table.ref);
    check(d4rewrite_begin(), "saving " + table.path + " before the rewrite");
    // A fresh Recoder starts its count at 0; going on with checker would report the replaced
    // characters twice.
    Recoder writer(from, to, replacement);
    RecodeCounts done;
    try {
        recode_pass(table, writer, true, done);
        name_code_page(table, to);
        // Rebuilt after the texts, because the keys are computed from the bytes now stored.
        for (int16_t index : table.indexes) {
            d4select(table.ref);
            check(i4reindex(index), std::string("rebuilding ") + i4name(index));
        }
    } catch (const Failure &) {
        // A failure in the pass, the naming or a rebuild ends the rewrite with 1, where success
        // passes 0, and then goes on to the caller.
        d4select(table.ref);
        d4append_end(1);
        throw;
    }
    d4select(table.ref);
    check(d4append_end(0), "writing " + table.path + " to disk");
    // The lock is held until the rewrite has ended, so other programs do not write between the two
    // steps.
    check(d4unlock(-1), "unlocking " + table.path);
    // The counts in words come from the checking pass; they still hold because the lock has kept
    // the table unchanged since then.
    std::printf("%s: recoded from %s to %s: %s%s; %s names the code page\n", table.path.c_str(),
                from.c_str(), to.c_str(), words.c_str(),
                writer.replaced() > 0
                    ? (" (" + std::to_string(writer.replaced()) + " characters replaced)").c_str()
                    : "",
                naming.c_str());
    for (const std::string &path : paths) std::printf("  rebuilt %s\n", path.c_str());
    return kExitOk;
}

}  // namespace kvdb
