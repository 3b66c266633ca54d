// Generated record forms: the rows a table's form is kept as in kvforms,
// made from the table's kvfields rows, and the page layout (a dialog in
// dialog units: labels, edit fields, OK and Cancel) built from the rows of
// one page each time the page is shown.
//
// A generated form is named "GENERIC  1" (and "GENERIC  2" ... for further
// pages).  Each page has a header row (frm_id 0) and one row per field; memo
// fields get no row.  A page holds at most 15 fields, fewer when the screen
// is too low for 15 rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dictionary/rows.h"

namespace kv::app::forms {

// Control numbers of a form page.
constexpr int kOkButton = 182, kCancelButton = 2;
constexpr int kLabelOffset = 1000;     // a label's number is its edit field's minus this
constexpr int kFirstFieldControl = 2000;  // + the field's sequence number
constexpr int kNoDefaultButton = 155;  // named default so that Enter presses nothing

// Generator constants, in dialog units.
constexpr int kLabelUnitsPerChar = 4, kLabelExtra = 6;
constexpr int kRowPitch = 14, kFirstRowY = 4;
constexpr int kFieldsPerPage = 15;
constexpr int kLowPageHeight = 212;  // used when more than 15 rows would fit
constexpr int kMinimumDialogWidth = 100;
constexpr int kDescriptionLimit = 64;
constexpr int kDialogX = 8, kDialogY = 16;
constexpr int kRowHeight = 12;
constexpr const char *kEditStyleText = "1350631552";  // 0x50810080, written, never read

// Window styles of the page's items (classic dialog template values).
constexpr uint32_t kPageStyle = 0x80C000C1u;
constexpr uint32_t kLabelStyle = 0x50000002u;
constexpr uint32_t kEditStyle = 0x50030080u;
constexpr uint32_t kButtonStyle = 0x50010000u;

constexpr const char *kGenericFormName = "GENERIC  1";
constexpr const char *kHeaderField = "HEADER";

// The screen the form is generated for, in pixels.
struct ScreenMetrics {
    int screen_width = 1024, screen_height = 768;
    int frame_width = 4, frame_height = 4;  // dialog frame
    int caption_height = 20;
    int cell_width = 8;    // main window's average character width x 1.2
    int char_height = 16;  // main window's character height
};

// The name of page `digit` of a generated form: "GENERIC", blanks to 9
// characters, the digit.
std::string generic_form_name(char digit);
// The form name with its page character advanced by one code.
std::string next_page_name(const std::string &form_name);

// The kvforms rows of the generated form of `table` (8-character name)
// from its field rows in sequence order: per page a header row and then its
// field rows.  Memo fields are left out; a table with only memo fields gets
// one page without fields.
std::vector<dict::FormRow> generate_form_rows(const std::string &table,
                                              const std::vector<dict::FieldRow> &fields,
                                              const ScreenMetrics &screen);

enum class ControlKind { label, edit, button };

// One item of a page, placed in dialog units.
struct FormControl {
    ControlKind kind = ControlKind::label;
    int id = 0;
    int x = 0, y = 0, cx = 0, cy = 0;
    uint32_t style = 0;
    std::string text;  // label and button text; edit fields start empty
    // Edit fields: the table field they edit and its shape.
    std::string field;
    char type = 'C';
    int length = 0;  // also the edit field's text limit
    int decimals = 0;
};

// One page ready to be shown: caption and size in dialog units, the items
// in template order (labels, edit fields, OK, Cancel).
struct FormPageLayout {
    std::string caption;
    int x = 0, y = 0, cx = 0, cy = 0;
    uint32_t style = kPageStyle;
    int item_count = 0;  // the header's count of controls
    std::vector<FormControl> controls;

    // The edit fields in row order.
    std::vector<const FormControl *> edits() const;
    const FormControl *control(int id) const;
};

// The layout of a page from its header row and its field rows (key order).
FormPageLayout page_layout(const dict::FormRow &header, const std::vector<dict::FormRow> &fields);

// Dialog units to pixels for a font whose average character width and
// height are given: x units are quarters of the width, y units eighths of
// the height.
inline int dialog_x_to_pixels(int units, int char_width) {
    return units * char_width / 4;
}
inline int dialog_y_to_pixels(int units, int char_height) {
    return units * char_height / 8;
}

}  // namespace kv::app::forms
