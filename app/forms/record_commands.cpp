// Update, Add and Delete of a data window, the steps the record commands
// share, and the registration of the commands of forms/.
#include "forms/record_commands.h"

#include <algorithm>

#include "core/app_state.h"
#include "core/string_table.h"
#include "forms/deleted_records.h"
#include "forms/field_edit_command.h"
#include "forms/pack_dialog.h"
#include "forms/program_form_host.h"
#include "forms/record_undo.h"
#include "forms/record_form.h"
#include "forms/search_commands.h"
#include "kvengine.h"
#include "platform/platform.h"
#include "windows/data_window.h"
#include "windows/record_walk.h"

namespace kv::app::forms {

namespace {

// Runs the form of the window's table; the mode the form ended in tells
// whether a record was stored (an add turns into an update once stored).
int run_form(DataWindow &w, WindowState &s, int16_t mode, bool &stored) {
    ProgramFormHost host(w.id(), s.win_table_name);
    FormWindow fw;
    // The form gets copies of the window's form fields in fw, and they are written back once the
    // form has ended.
    fw.target = target_of(s);
    fw.form_name = s.form_name;
    fw.form_last_page = s.form_last_page ? s.form_last_page : '1';
    fw.form_mode = mode;
    s.form_mode = mode;
    // The runner is called once for each page. A dialog result other than 1 counts as 0, which
    // ends the page loop as a Cancel does.
    const int result = show_form(host, fw, [&](FormPage &page) {
        FormPageFlow flow(page);
        return run_dialog(w.id(), flow) == 1 ? 1 : 0;
    });
    // The state is asked for again because the window can go away while the modal form runs.
    // Without a state there is nothing to write back to.
    if (WindowState *after = w.state()) {
        after->form_name = fw.form_name;
        after->form_last_page = fw.form_last_page;
        after->form_mode = fw.form_mode;
    }
    // An add counts as stored from its first stored page on, whatever happens to the later ones.
    // With page 1 ended by OK and page 2 cancelled, result is 0, but form_mode is already
    // kModeUpdate and stored becomes true.
    stored = mode == kModeUpdate ? result == 1 : fw.form_mode == kModeUpdate;
    return result;
}

}  // namespace

EditTarget target_of(const WindowState &s) {
    EditTarget t;
    t.table_ref = s.table_ref;
    t.index_ref = s.index_ref;
    // The name is padded to 8 characters here, so code that takes the target gets it at that fixed
    // width.
    t.table_name = pad(s.win_table_name, 8);
    return t;
}

int32_t selected_record(DataWindow &w, WindowState &s) {
    // The row may hold no record. Callers test for a number of 0 or less before they read or
    // change anything.
    const int32_t record = s.rows[w.selected_entry()].record;
    s.current_recno = record;
    return record;
}

bool read_record(WindowId owner, int32_t record) {
    int16_t rc;
    {
        // The block ends the no-wait state right after the read, before a message box can open.
        NoLockWait no_wait;
        rc = cursor::go(record);
    }
    // The lock goes before the box is shown, so other programs are not held up while the user
    // reads it. Only -2, the lock conflict, gets a box here; other non-zero results just return
    // false.
    d4unlock(-1);
    if (rc != -2) return rc == 0;
    platform().message_box(owner, kRecordInUse, kCaption, MessageIcon::exclamation,
                           MessageButtons::ok);
    return false;
}


bool change_mark(DataWindow &w, int32_t record, int16_t (*change)(int32_t)) {
    int16_t rc;
    {
        NoLockWait no_wait;
        // The change works on the current table, so the caller must have selected the window's
        // table first.
        rc = change(record);
    }
    if (rc == 0) {
        // The image the mark was written into; Undo puts the other mark back.
        std::string after = current_image();
        std::string before = after;
        // The first byte of a record image is its delete mark. After d4delete the image starts
        // with '*', so the earlier one is rebuilt with a blank there; after d4recall it is the
        // other way round.
        if (!before.empty()) before[0] = after[0] == '*' ? ' ' : '*';
        // The current table's number goes along because note_record_change drops a change whose
        // table is not the window's own.
        note_record_change(w.id(), d4select(-1), record, std::move(before), std::move(after));
    }
    d4unlock(-1);
    if (rc == -2)
        platform().message_box(w.id(), kRecordInUse, kCaption, MessageIcon::exclamation,
                               MessageButtons::ok);
    return rc == 0;
}

// ---- Update, Add, Delete --------------------------------------------------------------

Changed update_command(CommandContext &context) {
    DataWindow *w = context.data_window;
    WindowState *s = w ? w->state() : nullptr;
    if (!s) return Changed::nothing;
    const int32_t record = selected_record(*w, *s);
    // The read comes before the form opens because show_form takes the record number from the
    // table's position, and the first page loads its fields from that record.
    if (record <= 0 || !read_record(w->id(), record)) return Changed::nothing;
    bool stored = false;
    run_form(*w, *s, kModeUpdate, stored);
    // The window may have been closed while the form was up, so s is not used from here on.
    if (w->closed() || !w->state()) return Changed::nothing;
    if (stored) w->record_written();
    return Changed::nothing;
}

Changed add_command(CommandContext &context) {
    DataWindow *w = context.data_window;
    WindowState *s = w ? w->state() : nullptr;
    if (!s) return Changed::nothing;
    // Taken before the form runs: a negative start record means the window has no record to show
    // yet, and a first record needs the separate path below.
    const bool empty_table = w->start_record() < 0;
    bool stored = false;
    run_form(*w, *s, kModeAdd, stored);
    if (w->closed() || !(s = w->state())) return Changed::nothing;
    // Record numbers are read from the current table, so the window's own table has to be selected
    // before d4recno().
    w->select_own();
    const int32_t added = stored ? d4recno() : 0;  // the form leaves the table on it
    if (empty_table) {
        // Nothing was added to an empty table, so there is still nothing to show and the window
        // closes.
        if (!stored) {
            w->close();
            return Changed::nothing;
        }
        cursor::top();
        const int32_t top = d4recno();
        d4unlock(-1);
        // A window that already browses is only set up again from the first record; any other has
        // to start browsing there.
        if (w->browsing()) {
            w->set_start_record(top);
            w->initialise();
        } else {
            w->start_browsing(top);
        }
        w->surface().invalidate();
        return Changed::nothing;
    }
    if (!stored) return Changed::nothing;
    // The range grows by the new record.
    if (s->scope_len == 0) {
        // The new record may sort before the old first or after the old last one, so both ends are
        // read again from the table.
        if (cursor::top() == 0 && d4recno() != s->top_recno) s->top_recno = d4recno();
        if (cursor::bottom() == 0 && d4recno() != s->bottom_recno) s->bottom_recno = d4recno();
    }
    ++s->record_count;
    const int16_t old_max = s->vscroll_max;
    const int16_t new_max = vertical_scroll_max(s->record_count, s->page_rows);
    // A thumb that stood at the end stays at the end. If the maximum goes from 5 to 6, position 5
    // becomes 6, while position 3 stays 3.
    const bool at_end = s->vscroll_pos == old_max;
    s->vscroll_pos = std::min(s->vscroll_pos, new_max);
    if (at_end) s->vscroll_pos = new_max;
    w->update_vertical_range();
    d4unlock(-1);
    // The new record is selected: on its page when every record fits one,
    // else at the top of the window.
    for (RowEntry &row : s->rows) row.selected = 0;
    w->set_start_record(s->vscroll_max == 0 || added <= 0 ? s->top_recno : added);
    w->initialise();
    // Rows are searched by record number after the refill, since the new record's row depends on
    // the window's order.
    if (WindowState *now = w->state())
        for (size_t i = 0; i < now->rows.size(); ++i)
            if (now->rows[i].record == added) w->select_row(i);
    w->surface().invalidate();
    return Changed::nothing;
}

Changed delete_command(CommandContext &context) {
    DataWindow *w = context.data_window;
    WindowState *s = w ? w->state() : nullptr;
    if (!s) return Changed::nothing;
    if (s->memo_open) {
        platform().message_box(w->id(), kTerminateMemoEdit, kCaption, MessageIcon::stop,
                               MessageButtons::ok);
        return Changed::nothing;
    }
    const int32_t record = selected_record(*w, *s);
    // Reading first tells the user of a record in use before the question is asked, not after it
    // has been answered.
    if (record <= 0 || !read_record(w->id(), record)) return Changed::nothing;
    if (platform().message_box(w->id(), kConfirmDelete, kCaption, MessageIcon::question,
                               MessageButtons::ok_cancel) != MessageResult::ok)
        return Changed::nothing;
    // Other tables may have become current while the box was open, and d4delete marks a record of
    // the current table.
    w->select_own();
    if (!change_mark(*w, record, d4delete)) return Changed::nothing;
    // While deleted records are shown the record stays a row of the window,
    // now marked: the window's range and count stay as they are.
    if (w->conditions().showing_deleted()) {
        w->record_written();
        return Changed::nothing;
    }
    // The refill starts from the first row that remains. With rows 12, 15 and 18, deleting 12
    // gives 15, and deleting 15 or 18 gives 12.
    int32_t refill = s->rows[0].record == record ? s->rows[1].record : s->rows[0].record;
    --s->record_count;
    if (s->record_count <= 0) {
        w->close();
        return Changed::nothing;
    }
    RecordWalk walk(*s, w->conditions());
    // The deleted record is only marked, so the cursor can still land on it at either end of the
    // range. The walk then steps inwards, and the end moves only if it finds a record.
    if (cursor::top() == 0 && d4recno() == record && walk.forward(false))
        s->top_recno = d4recno();
    if (cursor::bottom() == 0 && d4recno() == record && walk.backward())
        s->bottom_recno = d4recno();
    if (refill <= 0) {
        // The deleted record was the only one shown: start at the one before.
        cursor::go(record);
        refill = walk.backward() ? d4recno() : s->top_recno;
    }
    cursor::go(refill);
    w->update_vertical_range();
    // Set again after the range update, so that refill() finds the cursor on this record whatever
    // that update did with it.
    cursor::go(refill);
    w->refill();
    d4unlock(-1);
    w->surface().invalidate();
    return Changed::nothing;
}

// ---- registration -------------------------------------------------------------------

void register_record_commands(CommandTable &table) {
    table.add(wcmd::update, update_command);
    table.add(wcmd::add, add_command);
    table.add(wcmd::remove, delete_command);
    table.add(wcmd::show_deleted, show_deleted_command);
    table.add(wcmd::recall, recall_command);
    // Find Next and Search share one handler.
    table.add(wcmd::find_next, search_command);
    table.add(wcmd::search, search_command);
    table.add(wcmd::filter, filter_command);
    table.add(kPackDialog, pack_dialog_command);
    set_field_edit_handler(start_field_edit);
}

}  // namespace kv::app::forms
