// The field edit that a double click on a cell of a data window starts: a
// popup over the cell with the field's text, written on OK.
#pragma once

#include "forms/field_edit.h"
#include "platform/dialog_surface.h"

namespace kv::app {

class DataWindow;

namespace forms {

// The flow number of the field edit, which is built at run time.
constexpr int kFieldEditDialog = 9002;

// The field edit popup: control 100, menu commands 1 "&Ok" and 2 "&Cancel".
class FieldEditFlow : public DialogFlow {
  public:
    FieldEditFlow(FieldEdit &edit, const PlacementInput &placement)
        : edit_(edit), placement_(placement) {}
    int dialog_id() const override { return kFieldEditDialog; }
    // The edit, and the menu's two commands, which are no widgets.
    std::span<const int> controls() const override { return kControls; }
    void start(DialogSurface &surface) override;
    void notify(DialogSurface &surface, int control, Notify what) override;
    // Where the popup goes, apart from the window's corner and the screen,
    // which the widget knows.
    const PlacementInput &placement() const { return placement_; }
    int width() const { return edit_.field().width; }

  private:
    static constexpr int kControls[] = {kFieldEditControl, kFieldEditOk, kFieldEditCancel};
    FieldEdit &edit_;
    PlacementInput placement_;
};

// A double click in a data window that passed the window's own checks.
void start_field_edit(DataWindow &window, int x, int y);

}  // namespace forms
}  // namespace kv::app
