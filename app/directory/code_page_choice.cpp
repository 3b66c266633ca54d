// The code page choice of a directory row: the ranking, the preview and
// keeping the choice.
#include "directory/code_page_choice.h"

#include <cstdio>

#include "code_page_guess.h"
#include "core/app_state.h"
#include "core/open_by_name.h"
#include "core/open_table.h"
#include "core/table_scope.h"
#include "dictionary/code_page_override.h"
#include "kvengine.h"
#include "windows/data_window.h"

namespace kv::app {

namespace {

constexpr int kPreviewRecords = 12;
// Tested before each record, not within one, so the record that crosses the limit of 1,048,576
// bytes is still read whole.
constexpr size_t kRankingBytes = 1 << 20;

}  // namespace

CodePageChoice::CodePageChoice(std::string table, std::string own, std::string in_use,
                               const std::vector<std::string> &texts,
                               std::vector<std::string> preview)
    : table_(std::move(table)),
      own_(std::move(own)),
      in_use_(std::move(in_use)),
      preview_(std::move(preview)) {
    // candidates_ and lines_ grow together, one entry each per candidate, so a line number in the
    // dialog's list is also the index of its code page. The body must use the members, because the
    // parameters have been moved from.
    for (const kv::text::Candidate &c : kv::text::rank_code_pages(texts, in_use_)) {
        candidates_.push_back(c.code_page);
        char score[32];
        std::snprintf(score, sizeof score, "%8.1f", c.score);
        std::string line = c.code_page;
        // Pads the name to 20 columns so that the scores line up; a longer name would be cut. A
        // score of 12.34 is then added as "    12.3", eight characters wide.
        line.resize(20, ' ');
        line += score;
        // When the page in use is the table's own, only the first mark appears; "chosen" is kept
        // for a page that differs from it.
        if (c.code_page == own_) line += "   without a choice";
        if (c.code_page == in_use_ && in_use_ != own_) line += "   chosen";
        lines_.push_back(line);
    }
}

void CodePageChoice::start(DialogSurface &d) {
    d.set_text(dlg140::label, "Code pages of " + trim_right(table_) +
                                  ", the most plausible first (without a choice it reads as " + own_ +
                                  "):");
    d.list_clear(dlg140::candidates);
    // Stays 0, the top-ranked page, when the page in use is not among the candidates.
    int current = 0;
    for (size_t k = 0; k < lines_.size(); ++k) {
        d.list_add(dlg140::candidates, lines_[k]);
        if (candidates_[k] == in_use_) current = static_cast<int>(k);
    }
    d.list_select(dlg140::candidates, current);
    show_preview(d, current);
    d.focus(dlg140::candidates);
}

void CodePageChoice::show_preview(DialogSurface &d, int line) {
    d.list_clear(dlg140::preview);
    // The list has been cleared by now, so a negative line, meaning no selection, leaves an empty
    // preview and not the last page's text.
    if (line < 0 || static_cast<size_t>(line) >= candidates_.size()) return;
    // The preview records are kept as the table's raw bytes and decoded afresh for each page
    // looked at.
    const TextCodec codec(candidates_[static_cast<size_t>(line)]);
    for (const std::string &record : preview_) d.list_add(dlg140::preview, codec.decode(record));
}

void CodePageChoice::notify(DialogSurface &d, int control, Notify what) {
    if (control == dlg140::candidates && what == Notify::selection_changed) {
        show_preview(d, d.list_selection(dlg140::candidates));
        return;
    }
    if (what != Notify::clicked && what != Notify::double_clicked) return;
    if (control == dlg140::ok || (control == dlg140::candidates && what == Notify::double_clicked)) {
        const int line = d.list_selection(dlg140::candidates);
        if (line < 0) return;
        const std::string &page = candidates_[static_cast<size_t>(line)];
        // Picking the table's own page gives an empty choice, the same result as the button for
        // it, so no override naming that page is asked for.
        chosen_ = page == own_ ? std::string() : page;
        // The dialog ends with 1 for a choice and 0 for cancel; code_page_command acts only on 1,
        // so an empty chosen_ after 1 is a real answer.
        d.end(1);
    } else if (control == dlg140::own) {
        chosen_.clear();
        d.end(1);
    } else if (control == dlg140::cancel) {
        d.end(0);
    }
}

Changed code_page_command(CommandContext &context) {
    if (context.file_name.empty()) return Changed::nothing;
    AppState &a = app();
    const std::string name = trim_right(context.file_name);
    const std::string own = codepage_of_table(a.data_file(name, kTableExtension), a.codepage);
    std::vector<std::string> texts, preview;
    {
        const WindowState *directory = a.windows.lock(context.window);
        const TableScope scope(directory ? directory->table_ref : -1,
                               directory ? directory->index_ref : -1);
        OpenTable table = OpenTable::open(context.window, context.file_name, true, false);
        if (!table.has_table()) return Changed::nothing;
        table.select();
        i4select(-1);
        // Counts the text bytes gathered for the ranking. Blank fields add nothing, so a sparse
        // table is read further than a full one.
        size_t bytes = 0;
        int record = 0;
        for (int16_t rc = d4top(); rc == 0 && bytes < kRankingBytes; rc = d4skip(1), ++record) {
            std::string line;
            for (int16_t j = 1; j <= f4num_fields(); ++j) {
                const F4REF f = f4j_ref(j);
                // Only character fields are gathered, as bytes straight from the record, with no
                // decoding before the ranking.
                if (f4type(f) != 'C') continue;
                std::string text(f4ptr(f), static_cast<size_t>(f4width(f)));
                // For an all-blank field find_last_not_of returns npos, and npos + 1 wraps to 0,
                // so the whole text is erased and the field is skipped below.
                text.erase(text.find_last_not_of(' ') + 1);
                if (text.empty()) continue;
                bytes += text.size();
                // Must come before the move into texts, which leaves the string without its
                // content. Fields "Ann" and "Oslo" give the line "Ann | Oslo".
                if (record < kPreviewRecords) line += (line.empty() ? "" : " | ") + text;
                texts.push_back(std::move(text));
            }
            // Added even when the record had no text, so each of the first twelve records read
            // keeps its own line.
            if (record < kPreviewRecords) preview.push_back(line);
        }
        // The table is closed before the dialog runs; from here on the flow works on the copies in
        // texts and preview.
        table.close();
    }
    CodePageChoice flow(name, own, table_codepage(name), texts, std::move(preview));
    if (run_dialog(context.window, flow) == 1) {
        // A failed write has been reported by the engine.
        if (dict::set_code_page_override(name, flow.chosen())) {
            // The open windows of the table read it anew.
            for (WindowId id : a.windows.windows())
                if (DataWindow *w = data_window(id)) w->surface().invalidate();
        }
    }
    // The window's state is looked up again because the dialog has run since the first lookup. The
    // table is selected first, then its index, then the record the command was given on, so that
    // the directory stands where it was.
    if (const WindowState *d = a.windows.lock(context.window); d && context.file_record > 0) {
        d4select(d->table_ref);
        i4select(d->index_ref);
        d4go(context.file_record);
    }
    return Changed::nothing;
}

}  // namespace kv::app
