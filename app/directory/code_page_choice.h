// The code page of a table whose header names a wrong one (or none): the
// code pages ranked by how plausible the table's text reads in each, a
// preview of its first records in the one selected, and the choice kept in
// the data dictionary (File, Code Page... on a directory row).
#pragma once

#include <string>
#include <vector>

#include "core/commands.h"
#include "platform/dialog_surface.h"

namespace kv::app {

namespace dlg140 {
constexpr int id = 140;
constexpr int label = 141, candidates = 142, preview = 143, own = 144, ok = kIdOk,
              cancel = kIdCancel;
// Every control of the dialog (its title aside).
constexpr int controls[] = {label, candidates, preview, own, ok, cancel};
}  // namespace dlg140

class CodePageChoice : public DialogFlow {
  public:
    // `own`: the code page the table's header names (or the default);
    // `in_use`: the one its text is read in now; `texts`: the stored texts
    // the ranking reads; `preview`: the first records' character fields as
    // stored, one line a record.
    CodePageChoice(std::string table, std::string own, std::string in_use,
                   const std::vector<std::string> &texts, std::vector<std::string> preview);
    int dialog_id() const override { return dlg140::id; }
    std::span<const int> controls() const override { return dlg140::controls; }
    void start(DialogSurface &surface) override;
    void notify(DialogSurface &surface, int control, Notify what) override;

    // After OK: the code page chosen, "" when it is the table's own.
    const std::string &chosen() const { return chosen_; }
    const std::vector<std::string> &candidates() const { return candidates_; }

  private:
    void show_preview(DialogSurface &surface, int line);

    std::string table_, own_, in_use_, chosen_;
    std::vector<std::string> candidates_;  // iconv names, in list order
    std::vector<std::string> lines_;       // the list's lines
    std::vector<std::string> preview_;
};

// Command 208 on the context's directory row: reads the table's text, runs
// the choice and keeps what the user chose; the open windows of the table
// are painted again in it.
Changed code_page_command(CommandContext &context);

}  // namespace kv::app
