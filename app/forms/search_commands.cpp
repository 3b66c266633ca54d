// Search, Find Next and Filter of a data window, and the search state.
#include "forms/search_commands.h"

#include <algorithm>
#include <optional>

#include "core/app_state.h"
#include "core/error_box.h"
#include "core/open_table.h"
#include "core/string_table.h"
#include "core/table_scope.h"
#include "core/text.h"
#include "forms/record_commands.h"
#include "forms/record_search.h"
#include "kvengine.h"
#include "platform/platform.h"
#include "platform/text_codec.h"
#include "windows/data_window.h"
#include "windows/record_walk.h"

namespace kv::app::forms {

namespace {

// What Search (332) looked for last and whether it found it.
struct SearchState {
    // Lower case UTF-8 of at most kSearchLimit characters, as SearchFlow leaves it when OK is
    // pressed.
    std::string text;
    // Tells whether the command has a text to go on with: a cancelled dialog or an empty text
    // clears it, while a walk that meets no matching record leaves it set.
    bool found = false;
};

SearchState &search_state() {
    return app().part<SearchState>();
}

bool &search_found() {
    return search_state().found;
}

}  // namespace

std::string &search_text() {
    return search_state().text;
}

// ---- the dialogs ---------------------------------------------------------------------

void SearchFlow::start(DialogSurface &surface) {
    surface.limit_text(dlg127::edit, static_cast<int>(kSearchLimit));
    surface.set_text(dlg127::edit, text_);
    surface.focus(dlg127::edit);
}

void SearchFlow::notify(DialogSurface &surface, int control, Notify what) {
    if (control == dlg127::edit && what == Notify::text_changed) {
        // The edit field turns what is typed into lower case.
        const std::string typed = surface.text(dlg127::edit);
        // Writing the text back may notify again; that second pass finds "abc" equal to its own
        // lower case and stops, where an unconditional write could go round for ever.
        const std::string lower = utf8_lower(typed);
        if (lower != typed) surface.set_text(dlg127::edit, lower);
    } else if (what == Notify::clicked && control == kIdOk) {
        text_ = utf8_lower(surface.text(dlg127::edit));
        // The limit counts characters, not bytes, so the cut is made on decoded characters and
        // cannot split a UTF-8 sequence.
        const std::u32string chars = utf8_to_chars(text_);
        if (chars.size() > kSearchLimit) text_ = chars_to_utf8(chars.substr(0, kSearchLimit));
        surface.end(1);
    } else if (what == Notify::clicked && control == kIdCancel) {
        surface.end(0);
    }
}

FilterFlow::FilterFlow(WindowId owner, int16_t table, int16_t index, std::string text,
                       std::string table_name)
    : owner_(owner),
      table_(table),
      index_(index),
      text_(std::move(text)),
      table_name_(std::move(table_name)) {}

void FilterFlow::start(DialogSurface &surface) {
    surface.limit_text(dlg201::edit, static_cast<int>(kFilterLimit));
    surface.set_text(dlg201::edit, expression_text(table_name_, text_));
    surface.focus(dlg201::edit);
}

void FilterFlow::notify(DialogSurface &surface, int control, Notify what) {
    if (what != Notify::clicked) return;
    if (control == dlg201::set) {
        std::string text = surface.text(dlg201::edit).substr(0, kFilterLimit);
        // Setting nothing changes nothing: Remove Filter is the way to drop one.
        if (trim_right(text).empty()) {
            // Escape gives result 0 too, and filter_command then leaves the filter in force.
            surface.end(0);
            return;
        }
        // The text just refused, submitted again unchanged (an Enter meant
        // for the error box), only gets the focus back: no box again.
        if (!refused_.empty() && text == refused_) {
            surface.focus(dlg201::edit);
            return;
        }
        // The condition's literals meet the table's bytes: it goes to the
        // engine in the table's code page.
        std::string problem;
        const std::optional<std::string> bytes = table_expression(table_name_, text, &problem);
        if (!bytes) {
            platform().message_box(owner_, "The filter cannot be used: " + problem + ".",
                                   kCaption, MessageIcon::exclamation, MessageButtons::ok);
            surface.focus(dlg201::edit);
            return;
        }
        // The text is checked with the window's own table and index selected, whatever was
        // selected while the dialog was open.
        const TableScope scope(table_, index_);
        const int message = filter_check(*bytes);
        if (message != 0) {
            refused_ = text;
            error_box(owner_, message);
            surface.focus(dlg201::edit);
            return;
        }
        // From here text() holds the table's code page, the form in which the constructor got the
        // filter and filter_command stores it.
        text_ = *bytes;
        surface.end(dlg201::set);
    } else if (control == dlg201::remove) {
        text_.clear();
        surface.end(dlg201::remove);
    }
}

// ---- Search and Find Next ------------------------------------------------------------

Changed search_command(CommandContext &context) {
    // Search and Find Next share this path: Search asks for the text and tests the selected record
    // itself first, while Find Next keeps the text and starts one record further on.
    DataWindow *w = context.data_window;
    WindowState *s = w ? w->state() : nullptr;
    if (!s) return Changed::nothing;
    bool &found_flag = search_found();
    found_flag = true;
    if (context.number == wcmd::search) {
        SearchFlow flow(search_text());
        if (run_dialog(w->id(), flow) == 1) {
            search_text() = flow.text();
            found_flag = !search_text().empty();
        } else {
            found_flag = false;
        }
        // The window can close while the dialog runs, so its state is looked up again before the
        // pointer is used.
        if (w->closed() || !(s = w->state())) return Changed::nothing;
    }
    if (search_text().empty()) w->surface().enable_menu_item(wcmd::find_next, false);
    if (!found_flag) return Changed::nothing;
    w->surface().enable_menu_item(wcmd::find_next, true);
    w->select_own();
    // The dialog works in UTF-8 but the records hold the table's code page, so the text is encoded
    // first and then lowered in that form for the comparison.
    const std::string wanted =
        lower_text(TextCodec(table_codepage(s->win_table_name)).encode(search_text()));
    // Noted before the cursor moves, so that a search without a match can put the table back on
    // this record.
    const int32_t before = d4recno();
    const int32_t selected = selected_record(*w, *s);
    if (selected <= 0) return Changed::nothing;
    cursor::go(selected);
    d4unlock(-1);
    RecordConditions &conditions = w->conditions();
    if (context.number == wcmd::find_next) {
        if (cursor::skip(1) != 0 || d4eof()) {
            cursor::go(before);
            d4unlock(-1);
            error_box(w->id(), msg::search_not_found);
            return Changed::nothing;
        }
        if (conditions.end_reached()) return Changed::nothing;
    }
    platform().set_cursor(CursorKind::wait);
    int32_t found = 0;
    // Walks in the selected order up to the end of the table or of the window's own conditions. A
    // record that does not qualify is passed over even if it holds the text, since the window
    // would not show it.
    while (!d4eof() && d4recno() > 0 && !conditions.end_reached()) {
        if (conditions.qualifies() && current_record_contains(wanted)) {
            found = d4recno();
            break;
        }
        if (cursor::skip(1) != 0) break;
    }
    platform().set_cursor(CursorKind::arrow);
    if (found == 0) {
        cursor::go(before);
        d4unlock(-1);
        error_box(w->id(), msg::search_not_found);
        return Changed::nothing;
    }
    // The rows on screen are tried first, so a match in view is selected without scrolling. With
    // 50 rows held and page_rows 20 the first 20 are tried; a page_rows of 0 still tries one.
    const size_t page = std::min(s->rows.size(), static_cast<size_t>(std::max<int>(s->page_rows, 1)));
    for (size_t i = 0; i < page; ++i) {
        if (s->rows[i].record == found) {
            w->select_row(i);
            w->mark_found(found, wanted);
            cursor::go(found);
            d4unlock(-1);
            return Changed::nothing;
        }
    }
    // The first and last records have exact thumb positions, so nothing needs to be worked out for
    // them.
    if (found == s->top_recno) {
        w->thumb_position(0);
    } else if (found == s->bottom_recno) {
        w->thumb_position(s->vscroll_max);
    } else {
        s->last_action = kMovedBySearch;
        w->set_start_record(found);
        int32_t q = found;
        if (s->index_ref < 0) {
            // In record order the thumb position is the record number until the scroll range is
            // full, and then it is scaled: with twice kScrollLimit records, record 5000 gives 5000
            // / 2.0 = 2500.
            if (s->vscroll_max == kScrollLimit)
                q = static_cast<int32_t>(found / (static_cast<double>(s->record_count) / kScrollLimit));
        } else if (s->vscroll_max < kScrollLimit) {
            // While the index fits the scroll range the position is counted exactly; a longer
            // index gets the estimate below instead.
            q = w->index_steps_to_top(*s, found);
        } else {
            cursor::go(found);
            // The divisor is an integer of at least 1, which rules out a division by zero. It
            // rounds down (2.5 times kScrollLimit records divide by 2), so the quotient can come
            // out high; the clamp below keeps it within the scroll range.
            q = w->key_interpolation(1) / std::max<int32_t>(1, s->record_count / kScrollLimit);
        }
        // A record that is not the top one never lands on position 0.
        w->thumb_position(std::clamp<int32_t>(q, 1, std::max<int16_t>(1, s->vscroll_max)));
    }
    // Marked after the thumb has moved, when the rows around the record have been settled.
    w->mark_found(found, wanted);
    d4unlock(-1);
    return Changed::nothing;
}

// ---- Filter -------------------------------------------------------------------------

Changed filter_command(CommandContext &context) {
    DataWindow *w = context.data_window;
    WindowState *s = w ? w->state() : nullptr;
    if (!s) return Changed::nothing;
    FilterFlow flow(w->id(), s->table_ref, s->index_ref, s->filter_expr, s->win_table_name);
    const int result = run_dialog(w->id(), flow);
    // Escape (the widget ends the dialog with 0) or an empty text leave the
    // window as it was.
    if (result != dlg201::set && result != dlg201::remove) return Changed::nothing;
    if (w->closed() || !(s = w->state())) return Changed::nothing;
    w->select_own();
    int32_t start = 0;
    if (result == dlg201::set) {
        const std::string in_force = s->filter_expr;
        // The new condition is put in place before it is tried, because the walk reads it from the
        // window's state; the old one is kept in in_force for the way back.
        s->filter_expr = limited_text(flow.text());
        RecordConditions &conditions = w->conditions();
        // The conditions have to follow each change of filter_expr, or the walk would still judge
        // records by the previous filter.
        conditions.follow(*s);
        RecordWalk walk(*s, conditions);
        cursor::top();
        if (!walk.forward(true)) {
            // A filter that no record passes is refused; the one in force
            // (the view's own, say) stays, and so does the window.
            s->filter_expr = in_force;
            // The conditions go back together with the text, so that the two agree again before
            // the window repaints.
            conditions.follow(*s);
            d4unlock(-1);
            error_box(w->id(), msg::no_record_passes);
            if (!w->closed()) w->surface().invalidate();
            return Changed::nothing;
        }
        start = d4recno();
    } else {
        s->filter_expr.clear();
        w->conditions().follow(*s);
        cursor::top();
        start = d4recno();
    }
    d4unlock(-1);
    // The view starts afresh: the old scroll position and selection belong to rows that the
    // changed filter may no longer show.
    s->vscroll_pos = 0;
    for (RowEntry &row : s->rows) row.selected = 0;
    // A start of -1 stands for no record, as when the table is empty.
    w->set_start_record(start > 0 ? start : -1);
    w->initialise();
    w->surface().invalidate();
    w->surface().update();
    return Changed::nothing;
}

}  // namespace kv::app::forms
