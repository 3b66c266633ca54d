// Open by name and close unless shared, over the engine's reference numbers.
#include "core/string_table.h"
#include "core/open_by_name.h"

#include "kvengine.h"
#include "core/app_state.h"
#include "core/error_box.h"
#include "core/string_table.h"
#include "core/text.h"

namespace kv::app {

namespace {

// Opens tables and indexes through the engine's reference numbers and closes them once no other
// registered window holds them. Both public open functions run through open_file and differ only
// in whether a failure marks the focused window active again. The engine is asked for an existing
// reference first, so an open file is selected, not opened a second time. The engine's current
// table is shared state: length_of_current_table and warn_if_cut_short read whichever table is
// selected when they are called.
int16_t open_file(const std::string &base_name, const std::string &extension, bool is_index,
                  bool skip_empty_check, bool window_variant) {
    AppState &a = app();
    const std::string path = a.data_file(base_name, extension);
    auto reactivate = [&] {
        if (!window_variant) return;
        if (WindowState *s = a.windows.lock(platform().focus_window())) s->active = 1;
    };
    if (is_index) {
        int16_t index = i4ref(path.c_str());
        if (index >= 0) {
            i4select(index);
        } else {
            index = i4open(path.c_str());
            if (index < 0) reactivate();
        }
        return index;
    }
    int16_t table = d4ref(path.c_str());
    if (table >= 0) {
        d4select(table);
    } else {
        table = d4use(path.c_str());
        if (table < 0) {
            // Reactivation comes before the return because the caller sees only the negative
            // number; d4use's own value is passed on unchanged.
            reactivate();
        } else if (!skip_empty_check && d4reccount() == 0) {
            // Only a table opened just now is checked; one found through d4ref is accepted even
            // when empty. It is closed before the box appears, because d4close acts on the current
            // table and another handler may change that while the box waits.
            d4close();
            platform().message_box(platform().focus_window(), base_name + text::is_empty, kCaption,
                                   MessageIcon::question, MessageButtons::ok);
            reactivate();
            table = kEmptyTable;
        }
    }
    return table;
}

}  // namespace

int16_t open_by_name(const std::string &base_name, const std::string &extension, bool is_index,
                     bool skip_empty_check) {
    return open_file(base_name, extension, is_index, skip_empty_check, false);
}

int16_t open_by_name_window(const std::string &base_name, const std::string &extension,
                            bool is_index, bool skip_empty_check) {
    return open_file(base_name, extension, is_index, skip_empty_check, true);
}

TableLength length_of_current_table() {
    TableLength l;
    const D4TABLE *t = d4ptr();
    if (!t || t->record_width <= 0) return l;
    unsigned char count[4];
    if (u4seek(t->handle, 4) == 4 && u4huge_read(t->handle, count, 4) == 4)
        l.counted = count[0] | count[1] << 8 | count[2] << 16 | int64_t{count[3]} << 24;
    const int32_t length = u4filelength(t->handle);
    // Integer division drops a partial last record: a 330-byte file with a 100-byte header and
    // 50-byte records holds 230 / 50 = 4.
    if (length >= 0)
        l.held = length > t->header.header_length
                     ? (length - t->header.header_length) / t->record_width
                     : 0;
    return l;
}

bool warn_if_cut_short(WindowId owner, const std::string &base_name) {
    const TableLength l = length_of_current_table();
    if (!l.cut_short()) return false;
    platform().message_box(owner, cut_short_text(trim_right(base_name), l.counted, l.held),
                           kCaption, MessageIcon::exclamation, MessageButtons::ok);
    return true;
}

void close_unless_shared(WindowId window, int16_t table, int16_t index) {
    AppState &a = app();
    bool table_in_use = false, index_in_use = false;
    for (WindowId other : a.windows.windows()) {
        if (other == window) continue;
        const WindowState *s = a.windows.lock(other);
        if (table >= 0 && s->table_ref == table) table_in_use = true;
        if (index >= 0 && (s->index_ref == index || s->held_index_ref == index))
            index_in_use = true;
    }
    // Index and table are judged separately: if another window uses the same table with a
    // different index, this index closes and the table stays open.
    if (index >= 0 && !index_in_use) {
        i4select(index);
        i4close(index);
    }
    if (table >= 0 && !table_in_use) {
        d4select(table);
        d4close();
    }
}

}  // namespace kv::app
