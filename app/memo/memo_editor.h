// The memo editor: a window that shows the first memo field of a data
// window's selected record, lets the user change it and saves it back into
// the table's memo file; text import and export, print, the clipboard
// commands and Insert Date.  This is the editor's logic; the window is
// reached through a MemoEditSurface.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/commands.h"
#include "kvengine.h"
#include "platform/platform.h"
#include "platform/text_codec.h"

namespace kv::app {

namespace memocmd {
constexpr int save = 391, import_text = 392, export_text = 393, print = 394;
constexpr int undo = 401, cut = 402, copy = 403, paste = 404, clear = 405, select_all = 406,
              insert_date = 407;
}  // namespace memocmd

constexpr int kMemoEditLimit = 32767;  // characters the edit control holds
constexpr int32_t kImportLimit = 32765;
constexpr const char *kMemoEditCaption = "Korvane Memo Edit";
constexpr const char *kMemoWindowCaption = "Memo Edit";
constexpr const char *kMemoEditClass = "MemoEdit";
constexpr const char *kTextPattern = "*.TXT";
constexpr const char *kTextExtension = ".TXT";
constexpr int kMemoBufferMessage = 1134;  // "Cannot allocate memory for memo edit."
constexpr int kMemoSpaceMessage = 1135;   // "Edit control out of space."

// A menu item of the editor's menu.
struct MemoMenuEntry {
    const char *popup;  // "&File" or "&Edit"
    int command;
    const char *text;
    bool separator_after;
    int help_context;
};
const std::vector<MemoMenuEntry> &memo_menu();

// The commands sent on to the edit control.
enum class EditAction { undo, cut, copy, paste, clear, select_all };

class MemoEditSurface {
  public:
    virtual ~MemoEditSurface() = default;
    virtual void set_caption(const std::string &caption) = 0;
    // Replaces the text; this is not a change of the user's.
    virtual void set_text(const std::string &text) = 0;
    virtual std::string text() = 0;  // UTF-8, lines ended by '\n'
    virtual bool can_undo() = 0;
    virtual bool has_selection() = 0;
    virtual void edit(EditAction action) = 0;
    // Puts the text in place of the selection (at the caret), as typing
    // would: undoable, the clipboard untouched.
    virtual void insert_text(const std::string &text) = 0;
    virtual void enable_menu_item(int command, bool enabled) = 0;
    // The file dialogs of import and export, filtered by the pattern: the
    // chosen path, "" on Cancel.  The save dialog does not ask about an
    // existing file; the editor does.
    virtual std::string choose_open_file(const std::string &pattern) = 0;
    virtual std::string choose_save_file(const std::string &pattern) = 0;
};

// The editor's state, one per open editor.
struct MemoEditorState {
    std::string table_name;  // the owner's win_table_name
    int16_t table_ref = -1, index_ref = -1;
    int32_t record = 0;
    F4REF memo_field = -1;
    int16_t modified = 0;
    WindowId owner = 0;
};

class MemoEditor {
  public:
    MemoEditor(WindowId id, WindowId owner, MemoEditSurface &surface);
    ~MemoEditor();
    MemoEditor(const MemoEditor &) = delete;
    MemoEditor &operator=(const MemoEditor &) = delete;

    WindowId id() const { return id_; }
    const MemoEditorState &state() const { return state_; }
    bool modified() const { return state_.modified != 0; }

    // The creation message: registers the editor and loads the memo of the
    // owner's selected row.  False when the editor cannot come up (no free
    // registry entry, no memo field); it then leaves the registry alone.
    bool create();
    // A menu command (or accelerator) of the editor.
    void command(int number);
    // The edit control's notifications.
    void text_changed();
    void out_of_space();
    // Enables the Edit popup's items as the edit control and clipboard allow.
    void edit_menu_opened();
    // Menu help in the message bar.
    void menu_popup_highlighted(const std::string &popup_text);
    void menu_item_highlighted(int command);
    void menu_closed();
    // The system Close: false when the editor stays open (Cancel, or a
    // save that failed).
    bool request_close();
    // The close message: the editor goes, its owner gets its record back.
    void close();
    bool closed() const { return closed_; }

    // Saves the text into the memo file; true when it was stored.
    bool save();
    void import_text();
    void export_text();
    int print();
    void insert_date();

  private:
    // "Save current changes?"; false when the caller must stop (Cancel, or
    // Yes and the save failed).
    bool save_changes_first(bool with_cancel, bool &closing_anyway);
    void message(const std::string &text, MessageIcon icon = MessageIcon::exclamation);
    void select_own() const;
    const TextCodec &codec();

    WindowId id_;
    MemoEditSurface &surface_;
    MemoEditorState state_;
    bool registered_ = false, closed_ = false;
    // The memo's bytes as last read or stored, to see whether another
    // program changed it meanwhile; loaded_ is false when the read failed.
    std::string stored_;
    bool loaded_ = false;
    std::unique_ptr<TextCodec> codec_;
};

// The editor of a window, nullptr when it is none.
MemoEditor *memo_editor(WindowId id);

// Makes editor windows: the Qt side in the program, a scripted one in tests.
class MemoWindowOpener {
  public:
    virtual ~MemoWindowOpener() = default;
    // Creates an editor window over the owner's selected row; false when it
    // did not come up.
    virtual bool open_memo_window(WindowId owner) = 0;
};
void set_memo_window_opener(MemoWindowOpener *opener);

// The data window's Memo command: an editor for the selected row, unless
// one is open for the window already.
Changed memo_command(CommandContext &context);

// What Insert Date takes as the current time (tests fix it).
void set_memo_clock(std::function<std::time_t()> clock);
// How long loading and saving wait for another program's lock before they
// report it (three seconds unless set).
void set_memo_lock_patience(std::chrono::milliseconds patience);

}  // namespace kv::app
