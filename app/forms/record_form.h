// The record form of a data window's table: its pages shown one after the
// other, each loading the record (update) or starting empty (add), checking
// what is typed and storing it into the same record on OK.
//
// show_form() is the page loop.  It finds the table's form in kvforms (and
// generates it from kvfields when there is none), builds each page's layout
// from its rows, and hands the page to a runner that shows it modally: the
// program's runner is a Qt dialog, the tests' a script.  FormPage is the
// logic of one shown page, reached by the dialog through a FormPageSurface.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "forms/form_host.h"
#include "forms/form_layout.h"
#include "forms/record_write.h"

namespace kv::app::forms {

constexpr int kMsgFieldsNotFound = 1111;  // "Fields for selected file not found."

// Form modes.
constexpr int16_t kModeAdd = 0, kModeUpdate = 1;

// What a form edits, with the form fields of the data window's state: the
// form name (its tenth character is the page digit), the last page digit,
// and the mode, which the first stored page of an add turns into update.
struct FormWindow {
    EditTarget target;
    std::string form_name;
    char form_last_page = '1';
    int16_t form_mode = kModeUpdate;
};

// The edit fields of a shown page, by control number.  Texts are UTF-8.
class FormPageSurface {
  public:
    virtual ~FormPageSurface() = default;
    virtual std::string text(int control) = 0;
    virtual void set_text(int control, const std::string &text) = 0;
    virtual void set_focus(int control) = 0;
};

class FormPage {
  public:
    FormPage(FormHost &host, FormWindow &window, FormPageLayout layout, int32_t &record);
    const FormPageLayout &layout() const { return layout_; }

    // The dialog opened: in update mode every edit field is filled from the
    // current record of the table.
    void opened(FormPageSurface &surface);
    // The text of edit field `control` changed: the typing check.
    void changed(FormPageSurface &surface, int control);
    // OK: true when the page is stored and the dialog ends with 1; false
    // leaves it open (a message has been shown and the focus set).  In
    // update mode only the fields whose text the user changed are checked
    // and written; every other byte of the record stays as it was, and a
    // page left untouched writes nothing.
    bool ok(FormPageSurface &surface);

  private:
    // What an edit field started with, and the stored value behind it.
    struct Start {
        std::string shown;
        std::string stored;
    };
    bool changed_since_start(const FormControl &edit, const std::string &text) const;

    FormHost &host_;
    FormWindow &window_;
    FormPageLayout layout_;
    int32_t &record_;
    std::map<int, Start> start_;  // by control, filled when an update page opens
};

// Shows the page modally: 1 when it ended with OK, 0 with Cancel.
using PageRunner = std::function<int(FormPage &page)>;

// Generates the form of the table into the open kvforms pair from the
// table's kvfields rows: true when it was written; false when kvfields
// cannot be opened or has no rows for the table (1111).
bool generate_form(FormHost &host, int16_t forms_table, int16_t forms_index,
                   const std::string &table_name);

// The page loop.  The target's table and index are selected and, for an
// update, positioned on the record before the call; `window.form_mode` is
// set by the caller.  1 when the last page shown ended with OK, 0 when a
// page was cancelled or there is no form.
int show_form(FormHost &host, FormWindow &window, const PageRunner &run_page);

}  // namespace kv::app::forms
