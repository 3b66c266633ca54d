// The memo editor's logic: load, save under the memo lock, import, export,
// print, the clipboard commands, menu upkeep and closing.
#include "memo/memo_editor.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include "core/app_state.h"
#include "core/open_table.h"
#include "core/error_box.h"
#include "core/status_bars.h"
#include "core/string_table.h"
#include "core/table_scope.h"
#include "core/text.h"
#include "memo/memo_text.h"
#include "print/print_job.h"
#include "print/print_text.h"
#include "windows/data_window.h"
#include "windows/record_walk.h"

namespace kv::app {

// Characters of the record's name in the memo editor's title.
constexpr size_t kMemoTitleKey = 40;

namespace {

constexpr const char *kSaveQuestion = "Save current changes?";
// The largest 32-bit length: a lock from offset 0 over this many bytes covers the memo file
// whatever its present size.
constexpr int32_t kWholeFile = 2147483647;

// Runs the step until it is not refused by another program's lock, or the
// patience runs out; its last result.
template <typename Step>
int32_t patiently(Step step) {
    // The step runs at least once, even with no patience at all, and is repeated on -2 alone;
    // success and other errors return at once. With a patience of 100 ms it is tried about six
    // times, 20 ms apart. A NoLockWait must be alive meanwhile, or the engine itself would wait
    // inside the step and the deadline would not be looked at.
    const auto deadline = std::chrono::steady_clock::now() + app().services.memo_patience;
    for (;;) {
        const int32_t rc = step();
        if (rc != -2 || std::chrono::steady_clock::now() >= deadline) return rc;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Keeps the engine from waiting for locks without end while it lives.
class NoLockWait {
  public:
    // The earlier setting is kept and put back on destruction, so early returns restore it as
    // well.
    NoLockWait() : previous_(d4lock_wait(0)) {}
    ~NoLockWait() { d4lock_wait(previous_); }

  private:
    int16_t previous_;
};

std::string file_part(const std::string &path) {
    return std::filesystem::path(path).filename().string();
}

// Puts the name in place of the first %s by plain replacement, so a percent sign in a file name is
// not read as a format.
std::string formatted(const char *pattern, const std::string &name) {
    std::string out = pattern;
    const size_t at = out.find("%s");
    if (at != std::string::npos) out.replace(at, 2, name);
    return out;
}

// Fields are numbered from 1. A table without a memo field gives -1, which makes create() fail.
F4REF first_memo_field() {
    const int16_t count = f4num_fields();
    for (int16_t j = 1; j <= count; ++j)
        if (f4type(f4j_ref(j)) == 'M') return f4j_ref(j);
    return -1;
}

// Reads the memo of the record into `bytes`; the engine's result.
int16_t read_memo(F4REF field, int32_t record, std::string &bytes) {
    // A refused or failed read leaves `bytes` empty, just as an empty memo does, so callers must
    // look at the returned number to tell the two apart. The buffer's size is passed as 16 bits,
    // so kMemoEditLimit has to stay within that range.
    std::vector<char> buffer(kMemoEditLimit);
    const int16_t n = static_cast<int16_t>(patiently(
        [&] { return m3read(field, record, buffer.data(), static_cast<int16_t>(buffer.size())); }));
    bytes.assign(buffer.data(), n > 0 ? static_cast<size_t>(n) : 0);
    return n;
}

}  // namespace

const std::vector<MemoMenuEntry> &memo_menu() {
    // Built on the first call and kept, so the reference stays valid. command() also searches it
    // for the help topic of a command.
    static const std::vector<MemoMenuEntry> menu = {
        {"&File", memocmd::save, "&Save Memo", true, 260},
        {"&File", memocmd::import_text, "&Import ASCII", false, 261},
        {"&File", memocmd::export_text, "&Export ASCII", true, 262},
        {"&File", memocmd::print, "&Print", false, 263},
        {"&Edit", memocmd::undo, "&Undo\tAlt+BkSp", true, 280},
        {"&Edit", memocmd::cut, "Cu&t\tShift+Del", false, 281},
        {"&Edit", memocmd::copy, "&Copy\tCtrl+Ins", false, 282},
        {"&Edit", memocmd::paste, "&Paste\tShift+Ins", false, 283},
        {"&Edit", memocmd::clear, "&Delete\tDel", true, 284},
        {"&Edit", memocmd::select_all, "&Select All", true, 285},
        {"&Edit", memocmd::insert_date, "&Insert Date\tF5", false, 286},
    };
    return menu;
}

void set_memo_window_opener(MemoWindowOpener *opener) {
    // The pointer alone is kept: the opener must outlive its use here, and a null one turns
    // memo_command into doing nothing.
    app().services.memo_opener = opener;
}

Changed memo_command(CommandContext &context) {
    const WindowState *s = app().windows.lock(context.window);
    MemoWindowOpener *opener = app().services.memo_opener;
    // A window has one memo editor at a time: create() sets memo_open and close() clears it.
    if (!s || s->memo_open || !opener) return Changed::nothing;
    opener->open_memo_window(context.window);
    return Changed::nothing;
}

MemoEditor *memo_editor(WindowId id) {
    // The registry holds the editor's address as an integer, put there by create(). close() or the
    // destructor takes it out, so that no lookup hands out an editor that is gone.
    return reinterpret_cast<MemoEditor *>(app().memo_editors.find(id));
}

void set_memo_clock(std::function<std::time_t()> clock) {
    // An empty function makes insert_date() use the system's time again.
    app().services.memo_clock = std::move(clock);
}

void set_memo_lock_patience(std::chrono::milliseconds patience) {
    app().services.memo_patience = patience;
}

// Nothing is looked up or registered yet; that is left to create(), which can report failure.
MemoEditor::MemoEditor(WindowId id, WindowId owner, MemoEditSurface &surface)
    : id_(id), surface_(surface) {
    state_.owner = owner;
}

// Covers an editor destroyed without close(): its address must not stay in the registry. The
// owner's flag and the count of open editors are taken back by close() alone.
MemoEditor::~MemoEditor() {
    if (registered_) {
        app().memo_editors.remove(id_);
    }
}

const TextCodec &MemoEditor::codec() {
    // Made on first use because the table's name is not known until create() has filled it in; a
    // call before that would fix the codec to the wrong table.
    if (!codec_) codec_ = std::make_unique<TextCodec>(table_codepage(state_.table_name));
    return *codec_;
}

// The table comes first, then the index within it.
void MemoEditor::select_own() const {
    d4select(state_.table_ref);
    i4select(state_.index_ref);
}

void MemoEditor::message(const std::string &text, MessageIcon icon) {
    platform().message_box(id_, text, kCaption, icon, MessageButtons::ok);
}

// Finds the record and its memo field, registers the editor, then loads the text and marks the
// owner as having a memo open. Whatever can make it fail comes before the registration takes
// effect, so a false return leaves nothing to take back.
bool MemoEditor::create() {
    platform().set_cursor(CursorKind::wait);
    AppState &a = app();
    WindowState *owner = a.windows.lock(state_.owner);
    bool ok = owner != nullptr;
    int32_t record = 0;
    if (ok) {
        d4select(owner->table_ref);
        i4select(owner->index_ref);
        const RowEntry *row = owner->selected_row();
        // The selected row decides; without one the first row is taken, and without rows the
        // record is 0, which fails the test below.
        record = row ? row->record : owner->rows.empty() ? 0 : owner->rows[0].record;
        ok = record > 0 && cursor::go(record) == 0;
    }
    const F4REF field = ok ? first_memo_field() : -1;
    // Registration comes last in the chain, so it is not tried unless the record and a memo field
    // were found.
    ok = ok && field >= 0 && a.memo_editors.add(id_, reinterpret_cast<uintptr_t>(this));
    if (!ok) {
        platform().set_cursor(CursorKind::arrow);
        return false;
    }
    registered_ = true;
    state_.table_name = owner->win_table_name;
    state_.table_ref = owner->table_ref;
    state_.index_ref = owner->index_ref;
    state_.record = d4recno();
    state_.memo_field = field;
    state_.modified = 0;

    // The record's first field names it, cut at a word if it is long.
    const F4REF first = f4j_ref(1);
    const char *value = first >= 0 ? f4str(first) : nullptr;
    const std::string head = trim_right(codec().decode(value ? value : ""));
    surface_.set_caption(std::string(kMemoWindowCaption) + ": " + trim_right(state_.table_name) +
                         " " + title_text(head, kMemoTitleKey));

    std::string text;
    stored_.clear();
    // A record without a memo counts as loaded with empty text, so the first save compares the
    // memo file with an empty string.
    loaded_ = true;
    if (m3exist(field)) {
        NoLockWait no_wait;
        const int16_t n = read_memo(field, state_.record, stored_);
        if (n < 0) {
            // The editor still opens, but empty. With stored_ cleared, save() asks before
            // replacing any text it then finds in the memo file.
            loaded_ = false;
            stored_.clear();
            if (n == -2) message("The memo is locked by another user and could not be read.");
        }
        text = memo_display_text(stored_, codec());
    }
    surface_.set_text(text);
    // Filling the surface may have called text_changed(), and loading is not an edit, so the flag
    // is cleared after set_text.
    state_.modified = 0;

    // Looked up again, since the owner may have gone while a message was on the screen.
    owner = a.windows.lock(state_.owner);
    if (owner) {
        owner->memo_open = 1;
        owner->current_recno = state_.record;
    }
    if (DataWindow *dw = data_window(state_.owner)) dw->surface().enable_menu_item(324, false);
    platform().set_cursor(CursorKind::arrow);
    ++a.open_memo_edits;
    a.memo_edit_window = id_;
    return true;
}

void MemoEditor::command(int number) {
    // In help mode the chosen command is explained instead of carried out. The mode ends with this
    // one choice, whether or not a topic is found.
    if (app().context_help) {
        app().context_help = false;
        platform().set_cursor(CursorKind::arrow);
        for (const MemoMenuEntry &e : memo_menu()) {
            if (e.command == number) {
                platform().help_context(kHelpFile, e.help_context);
                return;
            }
        }
        error_box(id_, msg::help_not_available);
        return;
    }
    switch (number) {
        case memocmd::save:
            save();
            break;
        case memocmd::import_text:
            import_text();
            break;
        case memocmd::export_text:
            export_text();
            break;
        case memocmd::print:
            print();
            break;
        case memocmd::undo:
            surface_.edit(EditAction::undo);
            break;
        case memocmd::cut:
            surface_.edit(EditAction::cut);
            break;
        case memocmd::copy:
            surface_.edit(EditAction::copy);
            break;
        case memocmd::paste:
            surface_.edit(EditAction::paste);
            break;
        case memocmd::clear:
            surface_.edit(EditAction::clear);
            break;
        case memocmd::select_all:
            surface_.edit(EditAction::select_all);
            break;
        case memocmd::insert_date:
            insert_date();
            break;
        default:
            break;
    }
}

void MemoEditor::text_changed() {
    state_.modified = 1;
}

void MemoEditor::out_of_space() {
    error_box(id_, kMemoSpaceMessage);
}

bool MemoEditor::save() {
    std::string bytes, problem;
    // The text is checked before any lock is taken, so these messages do not keep other programs
    // waiting.
    switch (memo_stored_bytes(surface_.text(), codec(), bytes, &problem)) {
        case StoreCheck::ok:
            break;
        case StoreCheck::end_of_text:
            message(
                "The memo holds the end-of-text character (Ctrl+Z, byte 1A hex), which ends a "
                "memo in the memo file: the text after it would be lost. Remove it and save "
                "again.");
            return false;
        case StoreCheck::unencodable:
            message("The memo holds characters that the table's code page (" + codec().codepage() +
                    ") cannot store. Remove them and save again.");
            return false;
        case StoreCheck::too_long:
            message("The memo is too long to be stored: at most " +
                    std::to_string(kMemoStoreLimit) + " bytes can be read back.");
            return false;
    }
    // The editor's table for the save; the selection it found afterwards.
    const TableScope scope(state_.table_ref, state_.index_ref);
    NoLockWait no_wait;
    const F4REF field = state_.memo_field;
    const int32_t record = state_.record;
    const std::string locked_message =
        "The memo is locked by another user. Your text was not saved; save again later.";

    // The record lock, so that the record write that follows the memo does
    // not wait or fail half-way.
    const bool had_record_lock = d4locked(record) != 0;
    // A record lock that was already held is neither taken again here nor released afterwards, so
    // the holder keeps it.
    if (!had_record_lock && patiently([&] { return d4lock(record, 0); }) != 0) {
        message(locked_message);
        return false;
    }
    auto release_record = [&] {
        // The unlock acts on the selected table, which may have changed during a message, so the
        // editor's own is selected first.
        select_own();
        if (!had_record_lock) d4unlock(record);
    };
    // The memo file is opened by its first read; then the memo lock is taken
    // over the whole file for the comparison and the write.
    std::string current;
    D4TABLE *table = d4ptr();
    if (table && table->memo_handle < 0) read_memo(field, record, current);
    // Fetched again because the read above may have opened the memo file and set the handle.
    table = d4ptr();
    const int16_t handle = table ? table->memo_handle : -1;
    if (handle < 0) {
        release_record();
        return false;  // the engine reported why the memo file cannot be opened
    }
    // Taken after the record lock and released before it; a refusal here gives the record lock
    // back before the user is told.
    if (patiently([&] { return u4lock(handle, 0, kWholeFile, 0); }) != 0) {
        release_record();
        message(locked_message);
        return false;
    }
    auto release_all = [&] {
        u4unlock(handle, 0, kWholeFile);
        release_record();
    };
    // Read again under the lock, so that no other program can change the memo between this
    // comparison and the write.
    const int16_t n = read_memo(field, record, current);
    // Three cases come in here: the read failed, the memo was not loaded at the start, or it
    // differs from what was loaded. An editor that failed to load and now finds an empty memo goes
    // on without a question, as there is nothing to lose. The locks stay held while the question
    // is open, so the answer applies to the text that was compared.
    if (n < 0 || !loaded_ || current != stored_) {
        if (n < 0) {
            release_all();
            if (n == -2) message(locked_message);
            return false;
        }
        if (current != stored_ &&
            platform().message_box(id_,
                                   "The memo of this record was changed by another user since "
                                   "it was loaded. Replace it with your text?",
                                   kMemoEditCaption, MessageIcon::question,
                                   MessageButtons::yes_no) != MessageResult::yes) {
            release_all();
            return false;
        }
    }
    // The question may have let another window select its table, and the write goes to the
    // selected one.
    select_own();
    // The memo goes in the layout the memo file already has.
    const auto length = static_cast<int16_t>(bytes.size());
    // The length is passed as 16 bits, which relies on the too_long check made above.
    const int16_t written = m4layout(state_.table_ref) == 1
                                ? m4write(field, record, bytes.data(), length)
                                : m3write(field, record, bytes.data(), length);
    // Released before the result is examined, so no lock is held while a message waits for the
    // user.
    release_all();
    if (written < 0) {
        if (written == -2) message(locked_message);
        return false;
    }
    // The next save compares with what this one wrote; without this the user's own text would be
    // taken for another user's change.
    stored_ = bytes;
    loaded_ = true;
    state_.modified = 0;
    // The owner's row shows the memo's new block at once.
    if (DataWindow *owner = data_window(state_.owner); owner && !owner->closed())
        owner->surface().invalidate();
    return true;
}

// True means the caller may go on: nothing was modified, the save succeeded, or the answer was No,
// which also sets closing_anyway. Cancel and a failed save give false, so text that could not be
// stored is not thrown away.
bool MemoEditor::save_changes_first(bool with_cancel, bool &closing_anyway) {
    closing_anyway = false;
    if (!state_.modified) return true;
    const MessageResult answer = platform().message_box(
        id_, kSaveQuestion, kMemoEditCaption, MessageIcon::question,
        with_cancel ? MessageButtons::yes_no_cancel : MessageButtons::yes_no);
    if (answer == MessageResult::cancel) return false;
    if (answer == MessageResult::yes) return save();
    closing_anyway = answer == MessageResult::no;
    return true;
}

void MemoEditor::import_text() {
    bool discarded = false;
    // After No the modified flag stays set, so if the file choice is then cancelled the old text
    // is still asked about later. The text is replaced at the very end, and a file that is refused
    // leaves it untouched.
    if (!save_changes_first(true, discarded)) return;
    const std::string path = surface_.choose_open_file(kTextPattern);
    if (path.empty()) return;
    const std::string name = file_part(path);
    std::ifstream in(path, std::ios::binary);
    std::error_code ec;
    // On some systems opening a directory as a stream succeeds, so that is tested separately.
    if (!in || std::filesystem::is_directory(path, ec)) {
        message(formatted("Cannot open file %s", name));
        return;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff length = in.tellg();
    // tellg gives -1 on failure; the range is tested before the length becomes an unsigned size,
    // where -1 would be enormous.
    if (length < 0 || length > kImportLimit) {
        message(formatted("File %s is too large", name));
        return;
    }
    std::string bytes(static_cast<size_t>(length), '\0');
    in.seekg(0);
    if (!in.read(bytes.data(), length)) {
        message(formatted("Cannot open file %s", name));
        return;
    }
    if (bytes.find(kEndOfText) != std::string::npos) {
        message(formatted(
            "File %s holds the end-of-text character (Ctrl+Z, byte 1A hex), which ends a memo "
            "in the memo file. It was not imported.",
            name));
        return;
    }
    surface_.set_text(imported_text(bytes, codec()));
    // Imported text is not in the memo file until it is saved, so it counts as a change.
    state_.modified = 1;
}

void MemoEditor::export_text() {
    std::string path = surface_.choose_save_file(kTextPattern);
    if (path.empty()) return;
    // The extension is added before the test for an existing file, so the question names the file
    // that will be written. A name such as "notes.old" keeps its own extension.
    if (std::filesystem::path(path).extension().empty()) path += kTextExtension;
    const std::string name = file_part(path);
    std::error_code ec;
    if (std::filesystem::exists(path, ec) &&
        platform().message_box(id_, formatted("Replace existing %s", name), kCaption,
                               MessageIcon::question, MessageButtons::yes_no) != MessageResult::yes)
        return;
    // Opening for writing empties an existing file, so this follows the question. Binary mode
    // keeps the line ends as exported_bytes made them.
    std::FILE *out = std::fopen(path.c_str(), "wb");
    if (!out) {
        message(formatted("Cannot create file %s", name));
        return;
    }
    const std::string bytes = exported_bytes(surface_.text());
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    // Closed even after a failed write, and its result counts too: buffered bytes may reach the
    // disk only here, so a full disk can show up this late.
    const bool closed = std::fclose(out) == 0;
    if (!written || !closed) message(formatted("Cannot write file %s to disk", name));
}

int MemoEditor::print() {
    return memo_print(id_, surface_.text());
}

void MemoEditor::insert_date() {
    const std::function<std::time_t()> &clock = app().services.memo_clock;
    const std::time_t now = clock ? clock() : std::time(nullptr);
    // Typed in, not pasted: what the user copied stays on the clipboard.
    surface_.insert_text(date_time_text(now));
}

void MemoEditor::edit_menu_opened() {
    // The items are set as the menu opens, since selection, undo and clipboard change without the
    // editor being told.
    const bool selection = surface_.has_selection();
    surface_.enable_menu_item(memocmd::undo, surface_.can_undo());
    surface_.enable_menu_item(memocmd::paste, !platform().clipboard_text().empty());
    surface_.enable_menu_item(memocmd::cut, selection);
    surface_.enable_menu_item(memocmd::copy, selection);
    surface_.enable_menu_item(memocmd::clear, selection);
}

void MemoEditor::menu_popup_highlighted(const std::string &popup_text) {
    // These texts must match the popup names in memo_menu(); another popup leaves the message as
    // it is.
    if (popup_text == "&File")
        bars().set_message("File operations...");
    else if (popup_text == "&Edit")
        bars().set_message("Edit operations...");
}

void MemoEditor::menu_item_highlighted(int command) {
    const char *hint = load_string(command);
    if (hint) bars().set_message(hint);
}

void MemoEditor::menu_closed() {
    bars().set_message(" ");
}

bool MemoEditor::request_close() {
    bool discarded = false;
    if (!save_changes_first(true, discarded)) return false;
    // The user has chosen to drop the changes; with the flag still set, close() would ask a second
    // time.
    if (discarded) state_.modified = 0;
    close();
    return true;
}

void MemoEditor::close() {
    if (closed_) return;
    // Set before anything can show a message, so a second call arriving during the question
    // returns at once.
    closed_ = true;
    // An editor whose create() failed has marked nothing, so there is nothing to undo.
    if (!registered_) return;
    if (state_.modified) {
        bool discarded = false;
        // No Cancel is offered, and the result is not used: at this point the closing goes on
        // whatever the answer. request_close() is the way that can still be stopped.
        save_changes_first(false, discarded);
    }
    AppState &a = app();
    if (WindowState *owner = a.windows.lock(state_.owner)) {
        owner->memo_open = 0;
        // The owner's table and index are selected before its window is told of the record, as
        // another table may be current.
        d4select(owner->table_ref);
        i4select(owner->index_ref);
        if (DataWindow *dw = data_window(state_.owner)) {
            dw->record_written();
            dw->surface().enable_menu_item(324, true);
        }
        if (const char *hint = load_string(324)) bars().set_message(hint);
    }
    a.memo_editors.remove(id_);
    registered_ = false;
    // The count takes back what create() added, and memo_edit_window is cleared with the last
    // editor.
    if (a.open_memo_edits > 0) --a.open_memo_edits;
    if (a.open_memo_edits == 0) a.memo_edit_window = 0;
}

}  // namespace kv::app
