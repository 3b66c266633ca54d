// Looking for records of a data window: Search (332, dialog 127) and Find
// Next (331) with the search text kept between searches, and Filter (351,
// dialog 201).
#pragma once

#include <cstdint>
#include <string>

#include "core/commands.h"
#include "platform/dialog_surface.h"

namespace kv::app::forms {

namespace dlg127 {  // "Korvane Search"
constexpr int id = 127, label = 128, edit = 129;
// Every control of the dialog (its title aside).
constexpr int controls[] = {label, edit, kIdOk, kIdCancel};
}
namespace dlg201 {  // "Korvane Filter"
constexpr int id = 201, label = 203, edit = 202;
constexpr int set = 1, remove = 2;
// Every control of the dialog (its title aside).
constexpr int controls[] = {label, edit, set, remove};
}

// The search dialog: the text typed is shown in lower case.
class SearchFlow : public DialogFlow {
  public:
    explicit SearchFlow(std::string text) : text_(std::move(text)) {}
    int dialog_id() const override { return dlg127::id; }
    std::span<const int> controls() const override { return dlg127::controls; }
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
    std::span<const int> controls() const override { return dlg201::controls; }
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

Changed search_command(CommandContext &context);  // 331 and 332
Changed filter_command(CommandContext &context);  // 351

// The application-wide search text (lower case), kept between searches.
std::string &search_text();

}  // namespace kv::app::forms
