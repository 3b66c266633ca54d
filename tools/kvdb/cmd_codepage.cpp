// The encoding subcommand: which code page a table names, where each of
// its sources says so, and with --guess the code pages ranked by how well
// the table's text reads in each of them.
#include <cstdio>

#include "code_page_guess.h"
#include "kvdb.h"

namespace kvdb {

namespace {

// Text read for a guess: enough to judge, not the whole of a large table.
constexpr size_t kGuessBytes = 4 << 20;

// The stored text of every character field and memo, record by record.
std::vector<std::string> stored_texts(const Table &table) {
    std::vector<std::string> texts;
    std::vector<F4REF> fields;
    for (int16_t j = 1; j <= f4num_fields(); ++j) {
        const F4REF ref = f4j_ref(j);
        const char type = f4type(ref);
        if (type == 'C' || (type == 'M' && !table.format.foxpro && !table.memo_path.empty()))
            fields.push_back(ref);
    }
    size_t bytes = 0;
    collect_engine_reports(true);  // an unreadable memo is passed over
    for (int16_t rc = d4top(); rc == 0 && bytes < kGuessBytes; rc = d4skip(1)) {
        const int32_t record = d4recno();
        for (F4REF ref : fields) {
            std::string text;
            if (f4type(ref) == 'M') {
                std::vector<char> buffer(static_cast<size_t>(kMemoLimit) + 1);
                const int16_t length =
                    m3read(ref, record, buffer.data(), static_cast<int16_t>(buffer.size()));
                if (length > 0) text.assign(buffer.data(), static_cast<size_t>(length));
            } else {
                text = trim_right(field_text(ref));
            }
            if (text.empty()) continue;
            bytes += text.size();
            texts.push_back(std::move(text));
        }
        d4select(table.ref);
    }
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
    const kv::text::TableCodePage &use = table_code_page();
    const std::string driver_page = kv::text::code_page_of_driver(use.driver);
    std::string cpg_path;
    const std::string cpg_page = kv::text::code_page_of_cpg(table.file, &cpg_path);

    std::printf("%s\n", table.path.c_str());
    std::printf("  language driver (byte 29): %s%s\n", hex_byte(use.driver).c_str(),
                use.driver == 0          ? ", names no code page"
                : driver_page.empty()    ? ", a value this system does not know"
                                         : (" = " + driver_page).c_str());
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
    const auto ranked = kv::text::rank_code_pages(texts, use.name);
    const size_t outside = ranked.empty() ? 0 : ranked.front().characters;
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
    for (size_t k = 0; k < ranked.size(); ++k) {
        const auto &c = ranked[k];
        if (k >= shown && c.code_page != use.name) continue;
        const unsigned percent =
            c.characters == 0 ? 100 : static_cast<unsigned>(100 * c.plausible / c.characters);
        std::string sample = c.sample;
        for (char &ch : sample)
            if (ch == '\n' || ch == '\r' || ch == '\t') ch = ' ';
        sample = std::string(kv::text::fit_width(sample, 60));
        std::printf("  %4zu  %-18s %8.1f  %8u%%  %s%s\n", k + 1, c.code_page.c_str(), c.score,
                    percent, sample.c_str(), c.code_page == use.name ? "   (in use)" : "");
    }
    return kExitOk;
}

}  // namespace kvdb
