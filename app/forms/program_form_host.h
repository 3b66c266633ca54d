// Forms in the program: the host that gives the record form the data
// directory's dictionary files, the window's error box and the table's code
// page, the screen that forms are generated for, and one form page as a
// dialog flow.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "forms/form_host.h"
#include "forms/record_form.h"
#include "platform/dialog_surface.h"

namespace kv::app::forms {

// The flow number of a form page, which is built at run time.
constexpr int kFormPageDialog = 9001;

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
    void record_written(int16_t table_ref, int32_t record, const std::string &before,
                        const std::string &after) override;
    std::string decode(std::string_view stored) override;
    bool encode(std::string_view text, std::string &stored) override;

  private:
    WindowId owner_;
    std::string codepage_;
};

// One form page as a dialog flow: OK (182) stores the page, Cancel ends it.
class FormPageFlow : public DialogFlow {
  public:
    explicit FormPageFlow(FormPage &page);
    int dialog_id() const override { return kFormPageDialog; }
    // The page's labels, edits and buttons, as its layout places them.
    std::span<const int> controls() const override { return ids_; }
    void start(DialogSurface &surface) override;
    void notify(DialogSurface &surface, int control, Notify what) override;
    const FormPageLayout &layout() const { return page_.layout(); }

  private:
    FormPage &page_;
    std::vector<int> ids_;
};

}  // namespace kv::app::forms
