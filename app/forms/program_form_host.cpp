// The program's form host and the form page's flow.
#include "forms/program_form_host.h"

#include <algorithm>
#include <optional>

#include "core/app_state.h"
#include "core/date_text.h"
#include "core/error_box.h"
#include "core/open_by_name.h"
#include "core/open_table.h"
#include "core/text.h"
#include "dictionary/layout.h"
#include "forms/record_undo.h"
#include "platform/platform.h"
#include "platform/text_codec.h"

namespace kv::app::forms {

namespace {

// The screen's measures that the form layout uses.
struct FormScreen {
    // The wrapper gives these measures a type of their own, by which app().part finds them.
    ScreenMetrics screen;
};

// The form page's edit fields through the dialog's surface.
class PageControls : public FormPageSurface {
  public:
    // Only a reference is kept, so an adapter must not outlive the surface. FormPageFlow builds a
    // new one on the stack for each start and notify.
    explicit PageControls(DialogSurface &surface) : surface_(surface) {}
    std::string text(int control) override { return surface_.text(control); }
    void set_text(int control, const std::string &text) override {
        surface_.set_text(control, text);
    }
    void set_focus(int control) override { surface_.focus(control); }

  private:
    DialogSurface &surface_;
};

}  // namespace

// Returns the shared object itself, not a copy: add_form_dialogs writes the measures through this
// reference and ProgramFormHost::screen reads them.
ScreenMetrics &form_screen() {
    return app().part<FormScreen>().screen;
}

// ---- the program's host ----------------------------------------------------------

ProgramFormHost::ProgramFormHost(WindowId owner, const std::string &table_name)
    : owner_(owner), codepage_(table_codepage(table_name)) {}

// Both numbers are written even when the open fails, so a caller must go by the result. That
// result looks at the table number alone; a negative index number does not make it false.
bool ProgramFormHost::open_pair(dict::Table table, int16_t &table_ref, int16_t &index_ref) {
    const bool check_empty = table == dict::Table::fields || table == dict::Table::index;
    OpenTable pair = OpenTable::dictionary(owner_, dict::layout(table).base_name, !check_empty, false);
    table_ref = pair.table();
    index_ref = pair.index();
    pair.release();  // the form closes them through close_pair
    return table_ref >= 0;
}

void ProgramFormHost::close_pair(int16_t table_ref, int16_t index_ref) {
    // Wraps the two bare numbers in an OpenTable again, the reverse of the release in open_pair,
    // so that closing goes through the same class as opening.
    OpenTable(owner_, "", table_ref, index_ref).close();
}

std::string ProgramFormHost::index_path(const std::string &base_name) {
    return app().data_file(trim_right(base_name), kIndexExtension);
}

void ProgramFormHost::error(int number) {
    error_box(owner_, number);
}

void ProgramFormHost::tell(const std::string &text) {
    platform().message_box(owner_, text, kCaption, MessageIcon::exclamation, MessageButtons::ok);
}

void ProgramFormHost::busy(bool on) {
    platform().set_cursor(on ? CursorKind::wait : CursorKind::arrow);
}

// Works on a copy: the screen, frame and caption measures come from the shared object, while the
// cell width and character height are read from the application at each call. A changed font
// therefore counts for the next form generated, and the shared object keeps its own values.
ScreenMetrics ProgramFormHost::screen() {
    ScreenMetrics m = form_screen();
    m.cell_width = app().cell_width;
    m.char_height = app().font_height;
    return m;
}

// Adds delta and returns the new count, so a delta of 0 just reads it. The count stops at zero:
// with no form open, a delta of -1 gives 0 and not -1, and the next form opened is counted as 1
// again.
int ProgramFormHost::count_form(int delta) {
    app().open_forms = std::max(0, app().open_forms + delta);
    return app().open_forms;
}

void ProgramFormHost::record_written(int16_t table_ref, int32_t record,
                                     const std::string &before, const std::string &after) {
    note_record_change(owner_, table_ref, record, before, after);
}

std::string ProgramFormHost::decode(std::string_view stored) {
    return TextCodec(codepage_).decode(stored);
}

bool ProgramFormHost::encode(std::string_view text, std::string &stored) {
    // The optional is tested, not the string in it, so a text that encodes to no bytes still
    // succeeds. On failure stored keeps its old value.
    std::optional<std::string> bytes = TextCodec(codepage_).encode_exactly(text, nullptr);
    if (!bytes) return false;
    stored = *bytes;
    return true;
}

// ---- the form page's flow ----------------------------------------------------------

FormPageFlow::FormPageFlow(FormPage &page) : page_(page) {
    // The numbers are copied because controls() returns a view of this vector, which has to live
    // as long as the flow. They keep the layout's order: labels, edit fields, OK, Cancel.
    for (const FormControl &c : page_.layout().controls) ids_.push_back(c.id);
}

// Text limits are set before the page gets its controls. A date takes the larger of its field
// length and kShownDateWidth, since it is shown longer than it is stored; a character field of
// length 20 is limited to 20.
void FormPageFlow::start(DialogSurface &surface) {
    // A date's edit takes a four-digit year ("MM/DD/YYYY").
    for (const FormControl *edit : page_.layout().edits())
        surface.limit_text(edit->id, edit->type == 'D' ? std::max<int>(edit->length, kShownDateWidth)
                                                       : edit->length);
    PageControls controls(surface);
    page_.opened(controls);
}

void FormPageFlow::notify(DialogSurface &surface, int control, Notify what) {
    PageControls controls(surface);
    if (what == Notify::text_changed) {
        page_.changed(controls, control);
    } else if (what == Notify::clicked && control == kOkButton) {
        // When ok returns false the dialog stays open with the user's entries. Cancel ends it with
        // 0 and does not call the page at all.
        if (page_.ok(controls)) {
            surface.end(1);
        }
    } else if (what == Notify::clicked && control == kCancelButton) {
        surface.end(0);
    }
}

}  // namespace kv::app::forms
