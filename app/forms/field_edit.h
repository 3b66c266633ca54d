// The field edit: one field of a data window's current record edited in
// place in a small popup over the clicked column.  This is its logic: which
// field the click means, where the popup goes, the text it starts with,
// and the typing and OK checks (the record form's rules) and the store.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "forms/form_host.h"
#include "forms/record_write.h"
#include "kvengine.h"
#include "windows/cell_cursor.h"

namespace kv::app::forms {

namespace msg {
constexpr int edit_out_of_space = 1135;    // "Edit control out of space."
constexpr int expression_column = 1162;    // "Cannot edit result of expression."
constexpr int memo_column = 1163;          // "Use Edit Memo menu item for memos."
constexpr int data_windows_only = 1164;    // "Field Edit allowed on data windows only."
constexpr int not_on_joined = 1165;        // "Field Edit not allowed on joined windows."
constexpr int one_field_edit = 1166;       // "Only one active field edit allowed."
}  // namespace msg

constexpr const char *kFieldEditTitle = "Field Edit";
constexpr int kFieldEditOk = 1, kFieldEditCancel = 2;  // menu commands
constexpr int kFieldEditControl = 100;

using kv::app::column_at;  // the column under a click

// A view column as the field edit needs it.
struct EditColumn {
    char kind = 'F';      // 'F' a field, 'X' an expression
    std::string content;  // the field name of an 'F' column
};

// The field a field edit changes.
struct EditField {
    F4REF field = -1;
    std::string name;
    char type = 'C';
    int width = 0;
    int decimals = 0;
    int32_t record = 0;  // the record of the current row when the edit began
};

// The field of column `column` of the current table: with view columns the
// field an 'F' column names, else the column-th field.  0 with `out`
// filled, or the message that refuses the edit (1162 for an expression
// column, 1163 for a memo); -1 when the column names no field.
int resolve_edit_field(int column, const std::vector<EditColumn> &view_columns, EditField &out);

// The popup's place on the screen, in pixels.
struct EditPlacement {
    int x = 0, y = 0, width = 0, height = 0;
};

struct PlacementInput {
    int window_left = 0, window_top = 0;  // the data window's outer corner on the screen
    int column_x = 0;                     // the column's text start, before scrolling
    int column_cells = 0;                 // the column's width in cells
    int scroll_pixels = 0;                // horizontal scroll offset
    int row_top = 0;                      // the current row's top in the client area
    int cell_width = 8, char_height = 16, menu_height = 20;
    int screen_width = 1024, screen_height = 768;
};

EditPlacement place_field_edit(const PlacementInput &in);

// The edit control of the popup.  Texts are UTF-8.
class FieldEditSurface {
  public:
    virtual ~FieldEditSurface() = default;
    virtual std::string text() = 0;
    virtual void set_text(const std::string &text) = 0;
    virtual void set_focus() = 0;
};

class FieldEdit {
  public:
    // The target's table is current and on the record when this is made.
    FieldEdit(FormHost &host, EditTarget target, EditField field);

    const EditField &field() const { return field_; }
    // The text the edit starts with (also what an invalid number goes back to).
    const std::string &starting_text() const { return starting_; }
    // The typing check of the text so far.
    void changed(FieldEditSurface &surface);
    // OK: true when the value is stored (or left untouched: then nothing is
    // written) and the popup closes.
    bool ok(FieldEditSurface &surface);

  private:
    std::string restored_text(char type);

    FormHost &host_;
    EditTarget target_;
    EditField field_;
    std::string starting_;
    std::string held_;  // the stored value the edit started from
};

}  // namespace kv::app::forms
