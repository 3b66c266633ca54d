// Show Deleted Records and Recall.
#include "forms/deleted_records.h"

#include "forms/record_commands.h"
#include "kvengine.h"
#include "platform/platform.h"
#include "windows/data_window.h"
#include "windows/record_walk.h"

namespace kv::app::forms {

// Show Deleted Records: deleted records become rows of the window (grey and
// struck through) or leave it again; the rows start where they started.
Changed show_deleted_command(CommandContext &context) {
    DataWindow *w = context.data_window;
    WindowState *s = w ? w->state() : nullptr;
    if (!s) return Changed::nothing;
    RecordConditions &conditions = w->conditions();
    const bool on = !conditions.showing_deleted();
    conditions.show_deleted(on);
    w->surface().check_menu_item(wcmd::show_deleted, on);
    w->select_own();
    const int32_t first = s->rows[0].record > 0 ? s->rows[0].record : s->top_recno;
    if (first > 0) {
        RecordWalk walk(*s, conditions);
        int32_t start = first;
        // Deleted records just before the first row become rows above it.
        cursor::go(first);
        if (on)
            while (walk.backward() && d4deleted() == 1) start = d4recno();
        cursor::go(start);
        // The first row may be a deleted record that no longer qualifies.
        if (walk.forward(true) || walk.backward()) w->refill();
    }
    d4unlock(-1);
    w->show_status();
    w->surface().invalidate();
    return Changed::nothing;
}

// Recall: takes the delete mark off the selected record, under its lock
// taken without waiting.
Changed recall_command(CommandContext &context) {
    DataWindow *w = context.data_window;
    WindowState *s = w ? w->state() : nullptr;
    if (!s) return Changed::nothing;
    const int32_t record = selected_record(*w, *s);
    if (record <= 0 || !read_record(w->id(), record)) return Changed::nothing;
    w->select_own();
    if (d4deleted() != 1) {
        d4unlock(-1);
        platform().beep();
        return Changed::nothing;
    }
    if (!change_mark(*w, record, d4recall)) return Changed::nothing;
    w->record_written();
    return Changed::nothing;
}

}  // namespace kv::app::forms
