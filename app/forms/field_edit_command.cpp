// The field edit of a data window's cell.
#include "forms/field_edit_command.h"

#include <algorithm>
#include <vector>

#include "core/app_state.h"
#include "core/error_box.h"
#include "core/table_scope.h"
#include "forms/program_form_host.h"
#include "forms/record_commands.h"
#include "kvengine.h"
#include "windows/data_window.h"

namespace kv::app::forms {

namespace {

// Runs the field edit popup of a data window from the double click to the redraw. start_field_edit
// finds the row's record, the column and its field, then runs a FieldEditFlow as a dialog; the
// flow fills the control and passes typing and OK on to FieldEdit through this adapter. The
// dialog's result, 1 for an accepted OK and 0 for Cancel, decides how the window is refreshed.
class EditControl : public FieldEditSurface {
  public:
    explicit EditControl(DialogSurface &surface) : surface_(surface) {}
    std::string text() override { return surface_.text(kFieldEditControl); }
    void set_text(const std::string &text) override { surface_.set_text(kFieldEditControl, text); }
    void set_focus() override { surface_.focus(kFieldEditControl); }

  private:
    DialogSurface &surface_;
};

}  // namespace

void FieldEditFlow::start(DialogSurface &surface) {
    surface.limit_text(kFieldEditControl, edit_.field().width);
    surface.set_text(kFieldEditControl, edit_.starting_text());
    surface.focus(kFieldEditControl);
}

void FieldEditFlow::notify(DialogSurface &surface, int control, Notify what) {
    EditControl edit(surface);
    if (control == kFieldEditControl && what == Notify::text_changed) {
        edit_.changed(edit);
    } else if (what == Notify::clicked && control == kFieldEditOk) {
        // A refused OK does not end the dialog, so the user can go on editing.
        if (edit_.ok(edit)) surface.end(1);
    } else if (what == Notify::clicked && control == kFieldEditCancel) {
        surface.end(0);
    }
}

void start_field_edit(DataWindow &w, int x, int y) {
    (void)y;  // the edit always works on the current row
    WindowState *s = w.state();
    if (!s) return;
    const TableScope scope(s->table_ref, s->index_ref);
    const size_t row = w.selected_entry();
    const int32_t record = s->rows[row].record;
    // Must come before resolve_edit_field, which takes the engine's current record as the one to
    // edit.
    if (record <= 0 || !read_record(w.id(), record)) return;
    const int cell = std::max(1, app().cell_width);
    const int column = column_at(s->col_x, s->hscroll_pos, cell, x);
    std::vector<EditColumn> view;
    for (const ViewColumn &c : s->view_columns) view.push_back({c.kind, c.content});
    EditField field;
    const int refused = resolve_edit_field(column, view, field);
    // Only a numbered refusal is shown; -1, a click on no field, ends quietly below.
    if (refused > 0) error_box(w.id(), refused);
    if (refused != 0) return;

    PlacementInput place;
    place.column_x = s->col_x[static_cast<size_t>(column)];
    place.column_cells = s->col_widths[static_cast<size_t>(column)];
    // The scroll position counts cells, the placement wants pixels.
    place.scroll_pixels = s->hscroll_pos * cell;
    place.row_top = s->rows[row].y;
    place.cell_width = cell;
    place.char_height = app().font_height;
    place.menu_height = app().menu_height;

    AppState &a = app();
    a.field_edit_active = true;
    a.field_edit_window = w.id();
    ProgramFormHost host(w.id(), s->win_table_name);
    FieldEdit edit(host, target_of(*s), field);
    FieldEditFlow flow(edit, place);
    const int result = run_dialog(w.id(), flow);
    // Cleared before the early return below, so a window closed during the dialog leaves no active
    // edit behind.
    a.field_edit_active = false;
    a.field_edit_window = 0;
    if (w.closed() || !w.state()) return;
    if (result == 1) w.record_written();
    else w.surface().invalidate();
}

}  // namespace kv::app::forms
