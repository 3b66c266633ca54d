// The field edit's logic: the column under the click, the popup's place,
// and the checks and store it shares with the record form.
#include "forms/field_edit.h"

#include <algorithm>
#include <cstring>

#include "dictionary/keys.h"
#include "forms/field_rules.h"
#include "kvengine.h"

namespace kv::app::forms {

namespace {

// Turns a clicked column into a field and a popup place, then carries that one field from its
// starting text to the store. resolve_edit_field reads the current table and record, so both must
// be set before it runs, and again when FieldEdit is made, because the constructor takes the
// field's bytes from the record. From then on held_ keeps the raw stored bytes and starting_ the
// decoded text; ok() compares with the second and passes the first to the date rules.
constexpr int kMinimumCells = 16;

// Copies the engine's text at once, so the result does not depend on its buffer; a negative
// reference or a null text gives an empty string.
std::string stored_of(F4REF field) {
    const char *text = field >= 0 ? f4str(field) : nullptr;
    return text ? std::string(text) : std::string();
}

FieldShape shape_of(const EditField &f, std::string held = {}) {
    return FieldShape{f.type, f.width, f.decimals, std::move(held)};
}

}  // namespace

int resolve_edit_field(int column, const std::vector<EditColumn> &view_columns, EditField &out) {
    if (column < 0) return -1;
    F4REF field = -1;
    if (!view_columns.empty()) {
        if (static_cast<size_t>(column) >= view_columns.size()) return -1;
        const EditColumn &c = view_columns[static_cast<size_t>(column)];
        if (c.kind != 'F') return msg::expression_column;
        field = f4ref(dict::pad(c.content, dict::kFieldNameWidth).c_str());
    } else {
        if (column >= f4num_fields()) return -1;
        // Columns count from 0 and the engine's fields from 1, so column 0 is field 1.
        field = f4j_ref(static_cast<int16_t>(column + 1));
    }
    if (field < 0) return -1;
    // Tested after both lookups, so a memo is refused whether a view names it or the table order
    // does.
    if (f4type(field) == 'M') return msg::memo_column;
    const char *name = f4name(field);
    out.field = field;
    out.name = dict::trim_right(name ? std::string(name, strnlen(name, 11)) : std::string());
    out.type = f4type(field);
    out.width = f4width(field);
    out.decimals = f4decimals(field);
    // The store and the date re-read go back to this record number, wherever the table stands by
    // then.
    out.record = d4recno();
    return 0;
}

EditPlacement place_field_edit(const PlacementInput &in) {
    EditPlacement p;
    p.x = in.window_left + in.column_x - in.scroll_pixels;
    // A column of 10 cells gives max(8, 16) = 16 cells, at 8 pixels 128; one of 30 cells gives 28
    // cells, 224 pixels.
    p.width = std::max(in.column_cells - 2, kMinimumCells) * in.cell_width;
    p.y = in.window_top + in.row_top + static_cast<int>(3.9 * in.char_height);
    p.height = 4 * in.menu_height;
    if (in.screen_height < p.y + 4 * in.menu_height) p.y -= 5 * in.menu_height;
    p.x = std::max(p.x, 0);
    p.y = std::max(p.y, 0);
    if (p.x + p.width > in.screen_width) {
        // Moves left if the full width fits: x 950 and width 128 on a 1024 screen give x 896.
        // Otherwise the popup takes the whole screen width.
        if (p.x > 0 && in.screen_width - p.width > 0) {
            p.x = in.screen_width - p.width;
        } else {
            p.x = 0;
            p.width = in.screen_width;
        }
    }
    return p;
}

FieldEdit::FieldEdit(FormHost &host, EditTarget target, EditField field)
    : host_(host), target_(std::move(target)), field_(std::move(field)) {
    held_ = stored_of(field_.field);
    starting_ = host_.decode(display_text(shape_of(field_), held_));
}

std::string FieldEdit::restored_text(char type) {
    switch (type) {
        case 'D': {
            // The date as the record holds it.
            d4select(target_.table_ref);
            i4select(target_.index_ref);
            {
                // The guard covers only this read and ends with the inner block.
                NoLockWait no_wait;
                d4go(field_.record);
            }
            std::string shown = display_text(shape_of(field_), stored_of(field_.field));
            d4unlock(-1);
            return shown;
        }
        case 'L':
            return kLogicalFalse;
        default:
            return starting_;
    }
}

void FieldEdit::changed(FieldEditSurface &surface) {
    const int message = typing_check(field_.type, surface.text());
    if (message == 0) return;
    host_.error(message);
    surface.set_text(restored_text(field_.type));
    surface.set_focus();
}

bool FieldEdit::ok(FieldEditSurface &surface) {
    if (surface.text() == starting_) return true;  // untouched: the record stays byte for byte
    const OkCheck check = ok_check(shape_of(field_, held_), surface.text());
    if (!check.valid()) {
        if (check.message)
            host_.error(check.message);
        else
            host_.tell(check.note);
        // A date stays as typed, to be mended; other texts start again.
        if (field_.type != 'D') surface.set_text(restored_text(field_.type));
        surface.set_focus();
        return false;
    }
    // The replacement goes into the control first, because the text encoded and stored below is
    // read from there again.
    if (check.replace) surface.set_text(check.replacement);
    std::string bytes;
    if (!host_.encode(surface.text(), bytes)) {
        host_.tell(kTextNotStorable);
        surface.set_focus();
        return false;
    }
    int32_t record = field_.record;
    // Any result but stored returns false, which keeps the popup open with the typed text.
    return store_record(host_, target_, record,
                        {{field_.name, stored_text(shape_of(field_, held_), bytes)}}) ==
           StoreResult::stored;
}

}  // namespace kv::app::forms
