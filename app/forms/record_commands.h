// The record commands of a data window's "&Edit" and "&Query" menus and
// their dialogs: Update and Add through the record form, Delete, Search and
// Find Next, Filter, the pack dialog that the directory's Pack command (and
// every dialog that removed dictionary rows) ends in, and the field edit
// that a double click starts.
//
// Each dialog is a flow here and a widget in forms/qt/.  The generated form
// pages and the field edit are flows too, with numbers of their own, since
// they are not dialogs of the resources.
#pragma once

#include <cstdint>
#include <string>

#include "core/commands.h"
#include "forms/field_edit.h"
#include "forms/form_host.h"
#include "forms/record_form.h"
#include "platform/dialog_surface.h"

namespace kv::app {

class DataWindow;

namespace forms {

// Flow numbers of the two windows that are built at run time.
constexpr int kFormPageDialog = 9001;
constexpr int kFieldEditDialog = 9002;

namespace dlg127 {  // "Korvane Search"
constexpr int id = 127, label = 128, edit = 129;
}
namespace dlg201 {  // "Korvane Filter"
constexpr int id = 201, label = 203, edit = 202;
constexpr int set = 1, remove = 2;
}
namespace dlg158 {  // "Korvane File Pack"
constexpr int id = 158, label = 159, name = 160, status = 161;
constexpr int start = 1, cancel = 2;
}

constexpr const char *kConfirmDelete = "Confirm delete.";
constexpr const char *kTerminateMemoEdit = "Terminate memo edit first!";
constexpr const char *kFileInUseRetry = "File in use. Try again?";
constexpr const char *kPackingText = "Wait. Packing file...";

// The screen that forms are generated for; the Qt side sets it at start.
ScreenMetrics &form_screen();

// The host of forms in the program: dictionary files by name in the data
// directory, the error box owned by the window, the table's code page.
class ProgramFormHost : public FormHost {
  public:
    ProgramFormHost(WindowId owner, const std::string &table_name);
    bool open_pair(dict::Table table, int16_t &table_ref, int16_t &index_ref) override;
    void close_pair(int16_t table_ref, int16_t index_ref) override;
    std::string index_path(const std::string &base_name) override;
    void error(int number) override;
    void tell(const std::string &text) override;
    void busy(bool on) override;
    ScreenMetrics screen() override;
    int count_form(int delta) override;
    std::string decode(std::string_view stored) override;
    bool encode(std::string_view text, std::string &stored) override;

  private:
    WindowId owner_;
    std::string codepage_;
};

// One form page as a dialog flow: OK (182) stores the page, Cancel ends it.
class FormPageFlow : public DialogFlow {
  public:
    explicit FormPageFlow(FormPage &page) : page_(page) {}
    int dialog_id() const override { return kFormPageDialog; }
    void start(DialogSurface &surface) override;
    void notify(DialogSurface &surface, int control, Notify what) override;
    const FormPageLayout &layout() const { return page_.layout(); }

  private:
    FormPage &page_;
};

// The search dialog: the text typed is shown in lower case.
class SearchFlow : public DialogFlow {
  public:
    explicit SearchFlow(std::string text) : text_(std::move(text)) {}
    int dialog_id() const override { return dlg127::id; }
    void start(DialogSurface &surface) override;
    void notify(DialogSurface &surface, int control, Notify what) override;
    const std::string &text() const { return text_; }

  private:
    std::string text_;
};

// The filter dialog: "&Set Filter" checks the text on the window's current
// record (1148, 1143 keep the dialog open) and ends with 1; "&Remove
// Filter", or an empty text, ends with 2.
class FilterFlow : public DialogFlow {
  public:
    // `text` and text() are in the code page of the table `table_name`
    // (as the engine takes them); the dialog shows and reads UTF-8.
    FilterFlow(WindowId owner, int16_t table, int16_t index, std::string text,
               std::string table_name = {});
    int dialog_id() const override { return dlg201::id; }
    void start(DialogSurface &surface) override;
    void notify(DialogSurface &surface, int control, Notify what) override;
    const std::string &text() const { return text_; }

  private:
    WindowId owner_;
    int16_t table_, index_;
    std::string text_;
    std::string table_name_;
    std::string refused_;  // the text the last check refused
};

// The pack dialog over the engine's current table: 1 when it was packed.
class PackFlow : public DialogFlow {
  public:
    PackFlow(WindowId owner, std::string shown_name);
    int dialog_id() const override { return dlg158::id; }
    void start(DialogSurface &surface) override;
    void notify(DialogSurface &surface, int control, Notify what) override;

  private:
    WindowId owner_;
    std::string name_;
    int16_t table_;
};

// The field edit popup: control 100, menu commands 1 "&Ok" and 2 "&Cancel".
class FieldEditFlow : public DialogFlow {
  public:
    FieldEditFlow(FieldEdit &edit, const PlacementInput &placement)
        : edit_(edit), placement_(placement) {}
    int dialog_id() const override { return kFieldEditDialog; }
    void start(DialogSurface &surface) override;
    void notify(DialogSurface &surface, int control, Notify what) override;
    // Where the popup goes, apart from the window's corner and the screen,
    // which the widget knows.
    const PlacementInput &placement() const { return placement_; }
    int width() const { return edit_.field().width; }

  private:
    FieldEdit &edit_;
    PlacementInput placement_;
};

// The commands.
Changed update_command(CommandContext &context);       // 321
Changed add_command(CommandContext &context);          // 322
Changed delete_command(CommandContext &context);       // 323
Changed show_deleted_command(CommandContext &context);  // 326
Changed recall_command(CommandContext &context);        // 327
Changed search_command(CommandContext &context);       // 331 and 332
Changed filter_command(CommandContext &context);       // 351
Changed pack_dialog_command(CommandContext &context);  // 158: the table is current
// A double click in a data window that passed the window's own checks.
void start_field_edit(DataWindow &window, int x, int y);

// The application-wide search text (lower case), kept between searches.
std::string &search_text();

// Enters the commands above into the table and the field edit starter.
void register_record_commands(CommandTable &table);

}  // namespace forms
}  // namespace kv::app
