// Generating a table's form rows and laying out one page from its rows.
#include "forms/form_layout.h"

#include <algorithm>

#include "core/date_text.h"
#include "dictionary/keys.h"

namespace kv::app::forms {

// Builds the rows of a table's generic record form and turns one page of such rows into placed
// controls. generate_form_rows measures the fields against the screen, splits them into pages and
// writes a header row followed by that page's field rows. page_layout reads them back, relying on
// the header's length and decimals, which carry the control count and the label width instead of a
// field's measures. Positions and sizes are in dialog units, a quarter of a character across and
// an eighth down.
std::string generic_form_name(char digit) {
    return dict::pad("GENERIC", 9) + digit;
}

std::string next_page_name(const std::string &form_name) {
    std::string name = dict::pad(form_name, dict::kFormNameWidth);
    // Counts on the page digit being the last character of the padded name: one that ends in "1"
    // gives the same name ending in "2".
    name.back() = static_cast<char>(name.back() + 1);
    return name;
}

std::vector<dict::FormRow> generate_form_rows(const std::string &table,
                                              const std::vector<dict::FieldRow> &fields,
                                              const ScreenMetrics &screen) {
    // Kept at 1 or more because the sizes below divide by it.
    const int cell = std::max(1, screen.cell_width);
    const int char_height = std::max(1, screen.char_height);
    // Whole characters first, then units: a 1024 screen with frame 4 and cell 8 gives 1008 / 8 =
    // 126 characters, 504 units.
    const int available_width = 4 * ((screen.screen_width - 4 * screen.frame_width) / cell);
    int available_height = 8 * ((screen.screen_height - 2 * screen.frame_height -
                                 2 * screen.caption_height) /
                                char_height);
    if (available_height / kRowPitch > kFieldsPerPage) available_height = kLowPageHeight;

    std::vector<const dict::FieldRow *> shown;
    int longest_description = 0, largest_width = 0;
    for (const dict::FieldRow &f : fields) {
        // Memo fields get no row and do not count toward the widths or the pages.
        if (f.type == 'M') continue;
        shown.push_back(&f);
        const int description = static_cast<int>(dict::trim_right(f.description).size());
        // The limit keeps one long description from widening the label column of the whole form.
        longest_description = std::max(longest_description, std::min(description, kDescriptionLimit));
        largest_width = std::max(largest_width, f.length);
    }
    const int d = longest_description;
    const int label_column = kLabelUnitsPerChar * d + kLabelExtra;
    // A largest width of 10 gives 4 * 15 + 6 = 66, less 2 below: 64. The product is cut to a whole
    // number, so width 7 counts as 10, not 10.5.
    int edit_width = 4 * static_cast<int>(1.5 * largest_width) + 6;
    if (label_column + edit_width > available_width) edit_width = available_width - label_column;
    edit_width -= 2;

    // At least one field per page, or the page count below would divide by zero.
    const int per_page = std::max(1, available_height / kRowPitch);
    const int count = static_cast<int>(shown.size());
    // Rounds up: 25 fields at 10 per page make 3 pages, the last with 5. A table with nothing to
    // show still gets one page, with a header alone.
    const int pages = count == 0 ? 1 : (count + per_page - 1) / per_page;
    const char last_digit = static_cast<char>('0' + pages);
    const std::string name = dict::trim_right(table);

    std::vector<dict::FormRow> rows;
    for (int page = 1; page <= pages; ++page) {
        const int first = (page - 1) * per_page;
        const int on_page = std::max(0, std::min(per_page, count - first));
        const char digit = static_cast<char>('0' + page);
        dict::FormRow header;
        header.file = table;
        header.form = generic_form_name(digit);
        header.id = 0;
        header.field = kHeaderField;
        // A label and an edit for each field, plus the two buttons: 5 fields give 12.
        header.length = 2 * on_page + 2;
        header.decimals = kLabelUnitsPerChar * d + 2;
        header.caption = std::string("Field Edit ") + digit + " of " + last_digit + ": " + name;
        header.x = kDialogX;
        header.y = kDialogY;
        header.cx = std::max(kMinimumDialogWidth, kLabelUnitsPerChar * d + 2 + edit_width + 10);
        header.cy = kRowPitch * on_page + 30;
        header.picture = std::string(1, last_digit);
        rows.push_back(header);
        for (int i = 0; i < on_page; ++i) {
            const dict::FieldRow &f = *shown[static_cast<size_t>(first + i)];
            dict::FormRow row;
            row.file = table;
            row.form = header.form;
            // Follows the field's sequence, not its place on the page, so the number does not
            // depend on how the pages are split.
            row.id = kFirstFieldControl + f.sequence;
            row.field = f.name;
            row.type = f.type;
            row.length = f.length;
            row.decimals = f.decimals;
            row.caption = f.description;
            row.x = label_column;
            row.y = kFirstRowY + kRowPitch * i;
            // A date's edit has room for a four-digit year.
            const int shown = f.type == 'D' ? std::max(f.length, kShownDateWidth) : f.length;
            // Six units per character and 4 more, so 10 characters take 64, but never wider than
            // the common edit width.
            row.cx = std::min(6 * shown + 4, edit_width);
            row.cy = kRowHeight;
            row.style = kEditStyleText;
            rows.push_back(row);
        }
    }
    return rows;
}

std::vector<const FormControl *> FormPageLayout::edits() const {
    std::vector<const FormControl *> out;
    for (const FormControl &c : controls)
        if (c.kind == ControlKind::edit) out.push_back(&c);
    return out;
}

const FormControl *FormPageLayout::control(int id) const {
    for (const FormControl &c : controls)
        if (c.id == id) return &c;
    return nullptr;
}

FormPageLayout page_layout(const dict::FormRow &header, const std::vector<dict::FormRow> &fields) {
    FormPageLayout page;
    page.caption = dict::trim_right(header.caption);
    page.x = header.x;
    page.y = header.y;
    page.cx = header.cx;
    page.cy = header.cy;
    page.item_count = header.length;
    for (const dict::FormRow &row : fields) {
        FormControl label;
        label.kind = ControlKind::label;
        label.id = row.id - kLabelOffset;
        label.x = 2;
        label.y = row.y + 2;
        // Takes off the 2 that generate_form_rows added to the label width in the header.
        label.cx = header.decimals - 2;
        label.cy = row.cy;
        label.style = kLabelStyle;
        label.text = dict::trim_right(row.caption);
        page.controls.push_back(label);
    }
    // All edits line up at the first row's x; the x of later rows is not used.
    const int edit_x = fields.empty() ? 0 : fields.front().x;
    for (const dict::FormRow &row : fields) {
        FormControl edit;
        edit.kind = ControlKind::edit;
        edit.id = row.id;
        edit.x = edit_x;
        edit.y = row.y + 2;
        // Fields of one or two characters get 4 units more: length 1 goes from 10 to 14.
        edit.cx = row.cx + (row.length < 3 ? 4 : 0);
        // Two units lower and two less high, so the edit still ends at the row's bottom edge.
        edit.cy = row.cy - 2;
        edit.style = kEditStyle;
        edit.field = dict::trim_right(row.field);
        edit.type = row.type;
        edit.length = row.length;
        edit.decimals = row.decimals;
        page.controls.push_back(edit);
    }
    FormControl ok;
    ok.kind = ControlKind::button;
    ok.id = kOkButton;
    // Two buttons of 40 with a gap of 10 take 90 units, centred: on a page 200 wide OK starts at
    // 55 and Cancel at 105.
    ok.x = (page.cx - 90) / 2;
    ok.y = page.cy - 18;
    ok.cx = 40;
    ok.cy = 12;
    ok.style = kButtonStyle;
    ok.text = "  &OK  ";
    page.controls.push_back(ok);
    // A copy of OK, so both share size, height on the page and style.
    FormControl cancel = ok;
    cancel.id = kCancelButton;
    cancel.x = ok.x + 50;
    cancel.text = "&Cancel";
    page.controls.push_back(cancel);
    return page;
}

}  // namespace kv::app::forms
