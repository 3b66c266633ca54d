// Undo of a data window's record changes: the record locked without
// waiting, compared with what this window wrote, its earlier image written
// back with every registered index following, and the window shown again.
#include "forms/record_undo.h"

#include "core/app_state.h"
#include "core/table_scope.h"
#include "core/text.h"
#include "forms/form_host.h"
#include "forms/program_form_host.h"
#include "forms/record_commands.h"
#include "forms/record_write.h"
#include "kvengine.h"
#include "windows/data_window.h"
#include "windows/record_walk.h"

namespace kv::app::forms {

namespace {

constexpr int16_t kLockConflict = -2;

enum class Outcome { undone, in_use, changed, failed };

// The bytes of the current table's memo fields, which undo leaves alone.
std::vector<bool> memo_bytes(size_t width) {
    std::vector<bool> memo(width, false);
    const char *image = f4record();
    const int16_t fields = f4num_fields();
    for (int16_t j = 1; j <= fields; ++j) {
        const F4REF field = f4j_ref(j);
        if (field < 0 || f4type(field) != 'M') continue;
        const size_t at = static_cast<size_t>(f4ptr(field) - image);
        for (size_t i = at; i < at + static_cast<size_t>(f4width(field)) && i < width; ++i)
            memo[i] = true;
    }
    return memo;
}

bool same_but_memos(const std::string &a, const std::string &b, const std::vector<bool> &memo) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!memo[i] && a[i] != b[i]) return false;
    return true;
}

void update_undo_item(DataWindow &w) {
    w.surface().enable_menu_item(wcmd::undo, !w.changes().empty());
}

// Writes `change.before` back over the record when the record still holds
// `change.after`.  `was_shown`/`now_shown`: whether the record belongs to
// the window before and after.
Outcome write_back(DataWindow &w, WindowState &s, const RecordChange &change, bool &was_shown,
                   bool &now_shown) {
    ProgramFormHost host(w.id(), s.win_table_name);
    const EditTarget target = target_of(s);
    RegisteredIndexes indexes(host, target);
    if (!indexes.complete()) return Outcome::failed;  // the engine named the index
    RecordConditions &conditions = w.conditions();
    conditions.follow(s);
    Outcome outcome = Outcome::undone;
    {
        NoLockWait no_wait;
        d4select(s.table_ref);
        i4select(s.index_ref);
        int16_t rc = d4lock(change.record, 0);
        if (rc == 0) rc = d4go(change.record);
        if (rc > 0) {
            outcome = Outcome::changed;  // the record is not there any more
        } else if (rc == kLockConflict) {
            outcome = Outcome::in_use;
        } else if (rc < 0) {
            outcome = Outcome::failed;
        } else {
            const std::string on_disk = current_image();
            const std::vector<bool> memo = memo_bytes(on_disk.size());
            if (!same_but_memos(on_disk, change.after, memo) ||
                change.before.size() != on_disk.size()) {
                outcome = Outcome::changed;
            } else {
                was_shown = conditions.qualifies();
                char *image = f4record();
                for (size_t i = 0; i < on_disk.size(); ++i)
                    if (!memo[i]) image[i] = change.before[i];
                rc = d4write(change.record);
                if (rc == kLockConflict) outcome = Outcome::in_use;
                if (rc < 0 && rc != kLockConflict) outcome = Outcome::failed;
                if (rc == 0) now_shown = conditions.qualifies();
            }
        }
        d4unlock(-1);
    }
    return outcome;
}

// The window after the undo: as after any record write; when the record
// came into the window or left it (a delete mark set or taken off, a key
// or filter value put back), the window's range and count are found again
// from the first row that still belongs to it.
void show_undone(DataWindow &w, WindowState &s, int32_t record, bool was_shown, bool now_shown) {
    w.select_own();
    if (was_shown == now_shown) {
        w.record_written();
    } else {
        RecordConditions &conditions = w.conditions();
        int32_t start = 0;
        if (s.scope_len > 0) {
            start = s.top_recno;
        } else {
            for (const RowEntry &row : s.rows) {
                if (row.record <= 0) break;
                if (row.record == record && !now_shown) continue;
                if (cursor::go(row.record) == 0 && conditions.qualifies()) {
                    start = row.record;
                    break;
                }
            }
            if (start == 0 && now_shown) start = record;
            if (start == 0) {
                // No row of the window is left: the record before it, or the first.
                RecordWalk walk(s, conditions);
                cursor::go(record);
                if (walk.backward() || (cursor::go(record) == 0 && walk.forward(false)))
                    start = d4recno();
            }
        }
        d4unlock(-1);
        if (start <= 0) {
            // The window's last record left it, as with Delete.
            w.close();
            return;
        }
        for (RowEntry &row : s.rows) row.selected = 0;
        w.set_start_record(start);
        w.initialise();
    }
    if (WindowState *now = w.state())
        for (size_t i = 0; i < now->rows.size() && now->rows[i].record > 0; ++i)
            if (now->rows[i].record == record) w.select_row(i);
    d4unlock(-1);
    w.surface().invalidate();
}

}  // namespace

void note_record_change(WindowId owner, int16_t table_ref, int32_t record, std::string before,
                        std::string after) {
    DataWindow *w = data_window(owner);
    const WindowState *s = w ? w->state() : nullptr;
    if (!s || s->table_ref != table_ref) return;
    w->changes().note({record, std::move(before), std::move(after)});
    update_undo_item(*w);
}

Changed undo_command(CommandContext &context) {
    DataWindow *w = context.data_window;
    WindowState *s = w ? w->state() : nullptr;
    if (!s) return Changed::nothing;
    if (w->changes().empty()) {
        platform().beep();
        return Changed::nothing;
    }
    if (s->memo_open) {
        platform().message_box(w->id(), kTerminateMemoEdit, kCaption, MessageIcon::stop,
                               MessageButtons::ok);
        return Changed::nothing;
    }
    const RecordChange change = w->changes().newest();
    bool was_shown = false, now_shown = false;
    const Outcome outcome = write_back(*w, *s, change, was_shown, now_shown);
    if (w->closed() || !(s = w->state())) return Changed::nothing;
    switch (outcome) {
        case Outcome::in_use:
            // Kept: it can be undone once the other program lets the record go.
            platform().message_box(w->id(), kRecordInUse, kCaption, MessageIcon::exclamation,
                                   MessageButtons::ok);
            break;
        case Outcome::changed:
            w->changes().drop_newest();
            platform().message_box(w->id(), kChangedElsewhere, kCaption,
                                   MessageIcon::exclamation, MessageButtons::ok);
            break;
        case Outcome::failed:
            break;  // the engine has reported it
        case Outcome::undone:
            w->changes().drop_newest();
            show_undone(*w, *s, change.record, was_shown, now_shown);
            break;
    }
    if (!w->closed()) update_undo_item(*w);
    return Changed::nothing;
}

}  // namespace kv::app::forms
