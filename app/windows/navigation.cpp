// Moving through a data window: the row refill, the selection band, keys,
// the two scroll bars and mouse clicks.
//
// The row table holds the records shown from row 0 down; the selection is
// the entry with the selected flag, and it stays at its entry when the rows
// shift under it.  The vertical scroll position stands for row 0's rank in
// the window's records, in 5000 steps at most for a large table.
#include <algorithm>

#include "kvengine.h"
#include "core/app_state.h"
#include "core/status_bars.h"
#include "windows/data_window.h"

namespace kv::app {

namespace {

// Must stay the same expression as the start of the rows in paint, or key_down would judge
// visibility by other positions than those drawn. A font height of 16 gives 28.
int first_row_top() {
    return static_cast<int>(app().font_height * 1.8);
}

// Makes entry i the selection without inverting bands: the caller repaints
// the whole window, and shows the new selection's status line.
void mark_selected(WindowState &s, size_t i) {
    // Clearing the flags of all entries first leaves exactly one selected. The index must lie
    // within the table, and y is the value the entry already carries.
    for (RowEntry &row : s.rows) row.selected = 0;
    s.rows[i].selected = 1;
    s.current_row_y = s.rows[i].y;
}

// The entry that shows the record, or npos.
size_t entry_of(const WindowState &s, int32_t record, size_t limit) {
    limit = std::min(limit, s.rows.size());
    // Blank entries hold record 0, so the test for a positive record keeps a search for 0 from
    // matching one of them.
    for (size_t i = 0; i < limit; ++i)
        if (record > 0 && s.rows[i].record == record) return i;
    return std::string::npos;
}

size_t last_filled(const WindowState &s, size_t limit) {
    limit = std::min(limit, s.rows.size());
    // The result is also 0 when no entry is filled, so a caller that needs to know must check the
    // entry's record itself.
    size_t last = 0;
    for (size_t i = 0; i < limit; ++i)
        if (s.rows[i].record > 0) last = i;
    return last;
}

// At least one row, and no more than the table holds. Where the table is longer than the page, the
// entry at this index tells the scrolling code whether records follow the page.
size_t page_size(const WindowState &s) {
    return std::min(s.rows.size(), static_cast<size_t>(std::max<int>(s.page_rows, 1)));
}

}  // namespace

// ---- rows ----------------------------------------------------------------------

void DataWindow::fill_rows(WindowState &s, bool select_first) {
    // The walk starts from the engine's current record, so the caller has to position the engine
    // on the page's first record beforehand.
    RecordWalk walk(s, conditions_);
    bool more = walk.forward(true);
    for (size_t i = 0; i < s.rows.size(); ++i) {
        RowEntry &row = s.rows[i];
        if (more) {
            row.record = d4recno();
            // The bound is tested first so that no record is read that has no entry to go to. Once
            // the walk ends, the remaining entries get 0, so the filled entries always come before
            // the blank ones.
            more = i + 1 < s.rows.size() && walk.forward(false);
        } else {
            row.record = 0;
        }
        // Without select_first the flags stay as they were, which is how refill finds the entry
        // that was selected before.
        if (select_first) row.selected = i == 0 ? 1 : 0;
    }
}

// Rereads the page from the current record and keeps the selection at its entry, not at its
// record. If entry 7 was selected and five records remain, entry 4 becomes the selection. Nothing
// is redrawn here; callers invalidate the surface, and some then move the mark to another entry.
void DataWindow::refill() {
    WindowState *s = state();
    if (!s) return;
    const int32_t start = d4recno();
    fill_rows(*s, false);
    size_t selected = std::string::npos;
    for (size_t i = 0; i < s->rows.size(); ++i) {
        if (s->rows[i].selected) {
            selected = i;
            break;
        }
    }
    if (selected == std::string::npos) {
        selected = 0;
    } else if (s->rows[selected].record == 0) {
        // The selection moves up to the last row that still shows a record.
        selected = last_filled(*s, selected);
    }
    mark_selected(*s, selected);
    show_status();
    // Filling the rows moved the engine along the page, so it is put back where the refill began.
    cursor::go(start);
    d4unlock(-1);
}

void DataWindow::refill_from(int32_t record) {
    const HandlerScope scope = own();
    WindowState *s = state();
    if (!s) return;
    select_own();
    // Zero or a negative record means keeping the page's present start. If row 0 is blank as well,
    // the rows stay untouched and just the scroll range and the picture are renewed.
    if (record <= 0) record = s->rows[0].record;
    if (record > 0) {
        cursor::go(record);
        refill();
    }
    update_vertical_range();
    surface_.invalidate();
}

void DataWindow::record_written() {
    WindowState *s = state();
    if (!s) return;
    // The write went through this program: an order's index followed it.
    note_sort_stamp();
    select_own();
    // Without a scope, filter or limit expressions the window's ends are the table's own, and a
    // write may have changed which records those are. With such limits the stored ends are left
    // alone.
    if (s->scope_len == 0 && s->filter_expr.empty() && s->bof_expr.empty() &&
        s->eof_expr.empty()) {
        if (cursor::top() == 0 && d4recno() != s->top_recno) s->top_recno = d4recno();
        if (cursor::bottom() == 0 && d4recno() != s->bottom_recno) s->bottom_recno = d4recno();
    }
    int32_t from = !s->rows.empty() && s->rows[0].record > 0 ? s->rows[0].record : s->top_recno;
    // With a scroll range of 0 the page starts at the top record, so that a record now sorting
    // ahead of row 0 comes into view too.
    if (s->vscroll_max == 0 && s->top_recno > 0) from = s->top_recno;
    if (from > 0) {
        cursor::go(from);
        refill();
    }
    update_vertical_range();
    d4unlock(-1);
    surface_.invalidate();
}

// Inverting the same band twice restores its pixels. Callers rely on this to take a band away, so
// calls and selected flags have to stay in step.
void DataWindow::invert_row(int y) {
    surface_.invert_band(y, band_height());
}

void DataWindow::select_row(size_t i) {
    WindowState *s = state();
    // A blank entry is refused before anything changes, so the old selection survives the call.
    if (!s || i >= s->rows.size() || s->rows[i].record <= 0) return;
    for (size_t j = 0; j < s->rows.size(); ++j) {
        if (s->rows[j].selected && j != i) {
            invert_row(s->rows[j].y);
            s->rows[j].selected = 0;
        }
    }
    // An entry that is already selected is not inverted again, since that would erase its band.
    // The status line and the join child are still brought up to date.
    if (!s->rows[i].selected) {
        s->rows[i].selected = 1;
        invert_row(s->rows[i].y);
    }
    s->current_row_y = s->rows[i].y;
    show_status_line(*s, s->rows[i]);
    notify_join_child();
}

// ---- keys ------------------------------------------------------------------------

void DataWindow::key_down(NavigationKey key, bool ctrl) {
    const HandlerScope scope = own();
    WindowState *s = state();
    if (!s || !browsing_) return;
    select_own();
    s->last_action = kMovedByKey;
    found_record_ = 0;
    if (key == NavigationKey::up || key == NavigationKey::page_up || key == NavigationKey::home)
        last_step_ = -1;
    else if (key == NavigationKey::down || key == NavigationKey::page_down ||
             key == NavigationKey::end)
        last_step_ = 1;
    const size_t page = page_size(*s);
    const size_t selected = selected_entry();
    // The entry of the lowest row that is wholly visible.
    const int bottom = usable_bottom();
    // Wholly visible means that at least 70 percent of the font height lies above the bottom, the
    // same test paint uses for last_row_y. With a font height of 16 a row needs 12 pixels: 120
    // reaches 112, while 11 pixels give 110.
    size_t last_visible = 0;
    for (size_t i = 0; i < page; ++i) {
        const int y = first_row_top() + static_cast<int>(i) * row_pitch();
        if (s->rows[i].record > 0 && 10 * (bottom - y) >= 7 * app().font_height) last_visible = i;
    }
    switch (key) {
        case NavigationKey::page_up:
            vscroll(ScrollCode::page_up);
            break;
        case NavigationKey::page_down:
            vscroll(ScrollCode::page_down);
            break;
        case NavigationKey::end:
            // With a scroll range the last record may lie beyond the loaded rows, so
            // thumb_position reads the last page anew. Otherwise the selection just moves within
            // the table.
            if (s->vscroll_max != 0) {
                thumb_position(s->vscroll_max);
            } else if (s->rows[0].record > 0) {
                size_t target = entry_of(*s, s->bottom_recno, s->rows.size());
                if (target == std::string::npos) target = last_filled(*s, s->rows.size());
                if (target < page) clear_quick_search();
                select_row(target);
            }
            break;
        case NavigationKey::home:
            if (s->vscroll_max != 0)
                thumb_position(0);
            else
                select_row(0);
            break;
        case NavigationKey::left:
            hscroll(ctrl ? ScrollCode::page_up : ScrollCode::line_up);
            break;
        case NavigationKey::right:
            hscroll(ctrl ? ScrollCode::page_down : ScrollCode::line_down);
            break;
        case NavigationKey::up:
            // On the top row the records shift down under the selection, unless row 0 already
            // shows the window's first record.
            if (selected == 0) {
                if (s->rows[0].record != s->top_recno) vscroll(ScrollCode::line_up);
            } else {
                clear_quick_search();
                select_row(selected - 1);
            }
            break;
        case NavigationKey::down:
            // On the lowest visible row the rows scroll, provided the entry just past the page
            // holds a record. Above it, selected + 1 is at most last_visible and so within the
            // page.
            if (selected >= last_visible) {
                if (s->rows[0].record != s->bottom_recno && page < s->rows.size() &&
                    s->rows[page].record > 0)
                    vscroll(ScrollCode::line_down);
            } else if (s->rows[selected + 1].record > 0) {
                clear_quick_search();
                select_row(selected + 1);
            }
            break;
    }
}

// ---- vertical scroll bar -----------------------------------------------------------

int DataWindow::page_step(const WindowState &s) const {
    // One row less than a page, so that a row of the old page stays in view.
    const int rows = std::max(1, s.page_rows - 1);
    if (s.vscroll_max < kScrollLimit) return rows;
    // At the limit one scroll step stands for several records. With a limit of 5000, 50000 records
    // make 10 per step, so a page of 21 rows moves 20 / 10 = 2 steps; the result is at least 1, so
    // the bar still moves.
    const int32_t per_step = std::max<int32_t>(1, s.record_count / kScrollLimit);
    return std::max<int>(1, static_cast<int>(rows / per_step));
}

void DataWindow::vscroll(ScrollCode code, int position) {
    const HandlerScope scope = own();
    WindowState *s = state();
    if (!s || !browsing_) return;
    select_own();
    bool further = false;
    switch (code) {
        case ScrollCode::line_up:
            line_up(*s);
            further = true;
            break;
        case ScrollCode::line_down:
            line_down(*s);
            further = true;
            break;
        case ScrollCode::page_up:
            page_up(*s);
            further = true;
            break;
        case ScrollCode::page_down:
            page_down(*s);
            further = true;
            break;
        // Dragging moves no rows; they are read once the thumb's final position arrives.
        case ScrollCode::thumb_track:
            clear_quick_search();
            break;
        case ScrollCode::thumb_position:
            thumb_position(position);
            break;
        case ScrollCode::other:
            break;
    }
    // A step may have ended with the window closed, and from then on neither its state nor its
    // surface is touched.
    if (closed_) return;
    // The line and page steps change just the number, so the bar is set here. A plain
    // thumb_position call sets the bar itself.
    if (further) {
        s->vscroll_pos = std::clamp<int16_t>(s->vscroll_pos, 0, s->vscroll_max);
        surface_.set_scroll_pos(ScrollBar::vertical, s->vscroll_pos);
        surface_.update();
    }
    s->active = 1;
}

void DataWindow::line_up(WindowState &s) {
    if (s.rows[0].record == s.top_recno || s.rows[0].record <= 0) {
        // An estimated position may still be above 0 when the first record is reached, so it is
        // corrected here.
        s.vscroll_pos = 0;
        return;
    }
    cursor::go(s.rows[0].record);
    RecordWalk walk(s, conditions_);
    if (!walk.backward()) {
        cursor::go(s.top_recno);
        return;
    }
    const int32_t found = d4recno();
    s.vscroll_pos = static_cast<int16_t>(std::max(0, s.vscroll_pos - 1));
    // Copying runs from the end so that no entry is overwritten before it has been passed on; the
    // last record drops out. Flags and y stay in place, so the selection keeps its row and shows
    // the record that was above.
    for (size_t i = s.rows.size() - 1; i > 0; --i) s.rows[i].record = s.rows[i - 1].record;
    s.rows[0].record = found;
    clear_quick_search();
    s.last_action = kMovedByScrollBar;
    // The band is taken off before the pixels move and put back at the same y afterwards;
    // otherwise it would travel with the scrolled rows.
    invert_row(s.current_row_y);
    surface_.scroll_vertically(s.first_row_y, row_pitch());
    invert_row(s.current_row_y);
    show_status();
}

void DataWindow::line_down(WindowState &s) {
    if (s.rows[1].record <= 0) return;
    // At the end of the range the position stays; the rows still move on
    // while records follow the page (a large table's position is estimated).
    const size_t page = page_size(s);
    if (s.vscroll_pos == s.vscroll_max && (page >= s.rows.size() || s.rows[page].record <= 0))
        return;
    // Saved before the shift, because the walk for the new last entry continues from this record.
    // If it is 0 the table already reached the end, and the new entry stays blank.
    const int32_t old_last = s.rows.back().record;
    for (size_t i = 0; i + 1 < s.rows.size(); ++i) s.rows[i].record = s.rows[i + 1].record;
    int32_t next = 0;
    if (old_last > 0) {
        cursor::go(old_last);
        RecordWalk walk(s, conditions_);
        if (walk.forward(false)) next = d4recno();
    }
    s.rows.back().record = next;
    clear_quick_search();
    s.last_action = kMovedByScrollBar;
    invert_row(s.current_row_y);
    // The area starts one row lower, so the second row's pixels move up over the first row's and
    // the heading is left alone.
    surface_.scroll_vertically(s.first_row_y + row_pitch(), -row_pitch());
    invert_row(s.current_row_y);
    if (s.vscroll_pos < s.vscroll_max) ++s.vscroll_pos;
    show_status();
    cursor::go(s.rows[0].record);
}

void DataWindow::page_up(WindowState &s) {
    if (s.rows[0].record <= 0) return;
    if (s.vscroll_pos == 0) {
        // An estimated position may reach 0 before the first page.
        if (s.rows[0].record != s.top_recno) thumb_position(0);
        return;
    }
    cursor::go(s.rows[0].record);
    RecordWalk walk(s, conditions_);
    const int back = std::max(1, s.page_rows - 1);
    // Going back one row less than a page leaves the old first row at the bottom of the new page.
    // When fewer records precede it, the page starts at the window's first record instead.
    if (walk.back_over(back) < back) {
        thumb_position(0);
        return;
    }
    clear_quick_search();
    invert_row(s.current_row_y);
    refill();
    surface_.invalidate();
    s.vscroll_pos = static_cast<int16_t>(std::max(0, s.vscroll_pos - page_step(s)));
}

void DataWindow::page_down(WindowState &s) {
    if (s.rows[0].record <= 0) return;
    const size_t page = page_size(s);
    // The estimated position can reach its maximum while records still follow the page; then the
    // jump to the end shows them.
    if (s.vscroll_pos == s.vscroll_max) {
        if (page < s.rows.size() && s.rows[page].record > 0) thumb_position(s.vscroll_max);
        return;
    }
    // Less than a page of positions is left, so the last page is shown in full. With a maximum of
    // 100, a page of 20 rows and position 82, 82 + 19 = 101 exceeds it.
    if (s.vscroll_max < s.vscroll_pos + s.page_rows - 1) {
        thumb_position(s.vscroll_max);
        return;
    }
    // The last filled entry of the page becomes the new row 0, so the two pages share a record.
    cursor::go(s.rows[last_filled(s, page)].record);
    clear_quick_search();
    invert_row(s.current_row_y);
    refill();
    surface_.invalidate();
    s.vscroll_pos =
        static_cast<int16_t>(std::min<int>(s.vscroll_max, s.vscroll_pos + page_step(s)));
}

void DataWindow::thumb_position(int p) {
    const HandlerScope scope = own();
    WindowState *s = state();
    if (!s || !browsing_) return;
    select_own();
    // Both flags are taken before the quick search is cleared and before last_action is
    // overwritten at the end; later the reason for the move could no longer be told.
    const bool typed = s->last_action == kMovedByCharacter && !app().quick_search.empty();
    const bool searched = s->last_action == kMovedBySearch;
    if (s->last_action != kMovedByCharacter && !s->join_refresh) clear_quick_search();
    if (s->top_recno <= 0) return;  // an empty window
    p = std::clamp(p, 0, static_cast<int>(s->vscroll_max));
    RecordWalk walk(*s, conditions_);
    if (p == 0) {
        cursor::go(s->top_recno);
        s->vscroll_pos = 0;
        // If the page already starts at the top, moving the selection is enough and select_row
        // inverts the bands itself. Otherwise the rows are reread and the whole window is
        // repainted.
        if (s->rows[0].record == s->top_recno) {
            if (!s->rows[0].selected) select_row(0);
        } else {
            refill();
            mark_selected(*s, 0);
            show_status();
            surface_.invalidate();
        }
    } else if (p == s->vscroll_max) {
        cursor::go(s->bottom_recno);
        // When fewer records than a page precede the bottom, the page starts
        // at the first of them rather than showing the bottom record alone.
        walk.back_over(std::max(1, s->page_rows - 1));
        s->vscroll_pos = s->vscroll_max;
        refill();
        const size_t page = page_size(*s);
        size_t target = std::string::npos;
        // After typing or a search the record sought is to be selected, not the last one, so it is
        // looked up on the page just read.
        if (typed || searched) {
            target = entry_of(*s, start_record_, page);
            if (target == std::string::npos && cursor::go(start_record_) == 0) {
                // The estimate missed: the record sought opens the page.
                refill();
                target = 0;
            }
        }
        if (target == std::string::npos) {
            // A plain move to the end selects the page's last entry, or the last filled one if the
            // page is not full.
            target = page - 1;
            if (s->rows[target].record <= 0) target = last_filled(*s, page);
        }
        mark_selected(*s, target);
        show_status();
        surface_.invalidate();
    } else {
        s->vscroll_pos = static_cast<int16_t>(p);
        // Here start_record_ decides what is shown, and p merely places the thumb.
        if (typed || searched) {
            cursor::go(start_record_);
        } else if (bounded(*s)) {
            // Rank and record number need not agree in a bounded window, so the position is
            // counted off from its first record.
            cursor::go(s->top_recno);
            cursor::skip(p);
        } else if (s->index_ref < 0) {
            // Without an index the record is computed from the position. With a limit of 5000 and
            // 20000 records, position 1250 gives record 5000. The product is formed in double
            // because it could overflow 32 bits, and the clamp keeps the record within the table.
            const int32_t count = std::max<int32_t>(1, std::min(s->record_count, d4reccount()));
            const int32_t record =
                s->vscroll_max < kScrollLimit
                    ? p
                    : static_cast<int32_t>(static_cast<double>(p) * count / kScrollLimit);
            cursor::go(std::clamp<int32_t>(record, 1, count));
        } else if (s->vscroll_max < kScrollLimit) {
            // Stepping over p keys takes time, hence the wait cursor. Larger tables use
            // interpolation instead of stepping this far.
            platform().set_cursor(CursorKind::wait);
            cursor::top();
            cursor::skip(p);
            platform().set_cursor(CursorKind::arrow);
        } else {
            key_interpolation(0);
        }
        refill();
        mark_selected(*s, 0);
        show_status();
        surface_.invalidate();
    }
    s->last_action = kMovedByScrollBar;
    surface_.set_scroll_pos(ScrollBar::vertical, s->vscroll_pos);
    surface_.update();
    s->active = 1;
}

// ---- horizontal scroll bar ---------------------------------------------------------

void DataWindow::hscroll(ScrollCode code, int position) {
    const HandlerScope scope = own();
    WindowState *s = state();
    if (!s || !browsing_) return;
    const int cell = std::max(1, app().cell_width);
    // A page is three quarters of the cells that fit: 800 pixels at 8 per cell make 100 cells and
    // a step of 75.
    const int page = static_cast<int>((surface_.client_width() / cell) * 0.75);
    int d = 0;
    switch (code) {
        case ScrollCode::line_up:
            d = -1;
            break;
        case ScrollCode::line_down:
            d = 1;
            break;
        case ScrollCode::page_up:
            d = -page;
            break;
        case ScrollCode::page_down:
            d = page;
            break;
        case ScrollCode::thumb_position:
            d = position - s->hscroll_pos;
            break;
        default:
            break;
    }
    // The step is cut so that the position stays between 0 and its maximum. At position 3 of 40, a
    // step of -75 becomes -3 and one of 75 becomes 37.
    d = std::clamp(d, -static_cast<int>(s->hscroll_pos),
                   static_cast<int>(s->hscroll_max) - s->hscroll_pos);
    if (d != 0) {
        s->hscroll_pos = static_cast<int16_t>(s->hscroll_pos + d);
        // The pixels move against the position: a higher position shows columns further right, so
        // the picture goes left. The update then paints the uncovered strip.
        surface_.scroll_horizontally(-d * cell);
        surface_.set_scroll_pos(ScrollBar::horizontal, s->hscroll_pos);
        surface_.update();
    }
    s->active = 1;
}

// ---- mouse -----------------------------------------------------------------------

void DataWindow::left_click(int x, int y) {
    const HandlerScope scope = own();
    WindowState *s = state();
    if (!s || !browsing_) return;
    select_own();
    if (s->active == 0) {
        // The first click into a window that had lost the focus only
        // activates it.
        s->active = 1;
        return;
    }
    if (y < heading_band()) {
        heading_click(x);
        return;
    }
    // Clicks in the gap between heading and first row, or below the last row that counts as
    // visible, choose nothing.
    if (y < s->first_row_y || y >= s->last_row_y + app().font_height) return;
    size_t hit = std::string::npos;
    for (size_t i = 0; i < s->rows.size(); ++i) {
        // Only rows that show a record can be chosen.
        if (s->rows[i].y == 0 || s->rows[i].record <= 0) break;
        // The rows run downwards, so the last one starting at or above the click is the row hit.
        // With rows at 28, 46 and 64, a click at 50 hits entry 1.
        if (s->rows[i].y <= y) hit = i;
    }
    if (hit == std::string::npos) return;
    clear_quick_search();
    s->last_action = kMovedByClick;
    found_record_ = 0;
    set_column_at(x);
    select_row(hit);
}

}  // namespace kv::app
