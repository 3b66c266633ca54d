// The memo editor over a real table and memo file: loading with soft line
// breaks, saving under the memo lock (also against another program's change
// and lock), import and export with their limits and questions, closing,
// Insert Date, menu upkeep and the editor registry.
#include "memo/memo_editor.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "core/error_box.h"
#include "memo/memo_text.h"
#include "print/print_job.h"
#include "print/scripted_printer.h"
#include "windows_fixture.h"

namespace {

using namespace kv::app;

// The editor window as a text with a caret at its end.
class ScriptedMemoSurface : public MemoEditSurface {
  public:
    // What the editor last set on the window. A test also assigns content directly to play typing,
    // and must then call text_changed() itself where the modified flag matters, because nothing
    // here notifies the editor.
    std::string caption, content;
    bool selection = false, undoable = false;
    // Command to enabled state. It holds just the commands the editor has set, so comparing the
    // whole map also shows which items were left alone.
    std::map<int, bool> menu;
    std::vector<std::string> actions;
    std::string open_answer, save_answer;  // the paths the file dialogs give
    // The patterns the editor passed to the file dialogs, kept for the tests to check.
    std::string open_pattern, save_pattern;

    void set_caption(const std::string &c) override { caption = c; }
    void set_text(const std::string &t) override { content = t; }
    std::string text() override { return content; }
    bool can_undo() override { return undoable; }
    bool has_selection() override { return selection; }
    void edit(EditAction a) override {
        // Indexed by the value of EditAction, so the names must stay in the order of that enum. A
        // new action needs an entry here, or the lookup reads past the end.
        static const char *names[] = {"undo", "cut", "copy", "paste", "clear", "select all"};
        actions.push_back(names[static_cast<int>(a)]);
        // Paste is the one action with an effect on the text. The others are just recorded, so a
        // cut or clear leaves content as it was.
        if (a == EditAction::paste) content += platform().clipboard_text();
    }
    // Appends without touching the clipboard, which lets a test tell inserted text from pasted
    // text.
    void insert_text(const std::string &t) override { content += t; }
    void enable_menu_item(int command, bool enabled) override { menu[command] = enabled; }
    std::string choose_open_file(const std::string &pattern) override {
        open_pattern = pattern;
        return open_answer;
    }
    std::string choose_save_file(const std::string &pattern) override {
        save_pattern = pattern;
        return save_answer;
    }
};

// Reads in binary so that carriage returns and 0x1A bytes come back as they are on disk. A file
// that cannot be opened gives an empty string, not a failure.
std::string file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::string &path, const std::string &bytes) {
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete before the editor reads it. An existing file is replaced.
    std::ofstream(path, std::ios::binary) << bytes;
}

// Gives each test a table NOTES of three records and a data window on it: record 1 has a memo with
// a hard line break, record 2 one with soft breaks, record 3 none. Tests open editors through
// edit() and compare what the surface shows with what stored() reads from the memo file.
class MemoTest : public kvtest::WindowTest {
  protected:
    // Declared before the editors because each editor is built on a reference to its surface.
    // Members are destroyed in reverse order, so these outlive the editors. Two surfaces let a
    // test open a second editor without disturbing the first one's text.
    ScriptedMemoSurface surface_a, surface_b;
    std::vector<std::unique_ptr<MemoEditor>> editors;
    DataWindow *window = nullptr;

    void SetUp() override {
        WindowTest::SetUp();
        // Bounds how long a save waits for a held memo lock, so the test with the lock held by
        // another process gives up quickly.
        set_memo_lock_patience(std::chrono::milliseconds(100));
        kvtest::make_table(path("notes.dbf"),
                           {kvtest::field("NAME", 'C', 10), kvtest::field("NOTES", 'M', 10)},
                           {{"ALPHA"}, {"BETA"}, {"GAMMA"}});
        // store() finds the memo field through the current table, so the table is opened here
        // directly and closed again before the data window opens it for itself.
        d4use(path("notes.dbf").c_str());
        store(1, "first line\r\nsecond line");
        // 0x8D with a line feed is a soft break, made by word wrap, while 0x0D with a line feed is
        // a hard one. The text holds both kinds so that loading has to tell them apart.
        store(2, std::string("soft") + "\x8D\n" + "break\x8D\nhere\r\nend");
        d4close();
        window = open("NOTES");
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override {
        // The editors go before the base class tears down the window and the application state
        // they were opened on.
        editors.clear();
        // The patience is set through a free function and outlives the fixture, so the short value
        // must not carry over into later tests.
        set_memo_lock_patience(std::chrono::milliseconds(3000));
        WindowTest::TearDown();
    }

    // Writes a memo as another program would (the table is current).
    static void store(int32_t record, const std::string &text) {
        // The length is passed as int16_t, so a text must stay within 32767 bytes. A failed
        // assertion returns from this helper alone; the calling test goes on.
        ASSERT_EQ(m3write(f4ref("NOTES"), record, text.data(), static_cast<int16_t>(text.size())),
                  static_cast<int16_t>(text.size()));
    }
    // The memo of a record as stored.
    std::string stored(int32_t record) {
        // f4ref looks the field up in the current table, which another window or a direct d4use
        // may have changed.
        window->select_own();
        std::vector<char> buffer(32767);
        const int16_t n = m3read(f4ref("NOTES"), record, buffer.data(), 32767);
        // A missing memo and a failed read both come out as an empty string.
        return n > 0 ? std::string(buffer.data(), static_cast<size_t>(n)) : std::string();
    }
    // Opens an editor on the window's row entry.
    MemoEditor *edit(size_t row, ScriptedMemoSurface &surface, WindowId id = 0x700) {
        WindowState &s = state(window);
        // Leaves exactly one row selected, since the editor takes its record from the selected
        // row. Rows count from 0 and records from 1: in the fresh window, row 1 is record 2, BETA.
        for (auto &r : s.rows) r.selected = 0;
        s.rows[row].selected = 1;
        // The editor is stored before create() runs, so one that fails to open is still owned here
        // until TearDown, while the test gets nullptr. Editors open at the same time need
        // different ids.
        editors.push_back(std::make_unique<MemoEditor>(id, window->id(), surface));
        if (!editors.back()->create()) return nullptr;
        return editors.back().get();
    }
    // The table's memo file, whatever the case of its name.
    std::string memo_file() const {
        // Returns the first .dbt file met, in no defined order. It suits tests with one memo file
        // in the directory; with a second table, search by the full name instead.
        for (const auto &entry : std::filesystem::directory_iterator(dir)) {
            std::string ext = entry.path().extension().string();
            for (char &ch : ext)
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            if (ext == ".dbt") return entry.path().string();
        }
        ADD_FAILURE() << "no memo file";
        return "";
    }
    std::vector<std::string> box_texts() const {
        std::vector<std::string> out;
        for (const auto &b : platform.boxes) out.push_back(b.text);
        return out;
    }
};

TEST_F(MemoTest, OpensTheSelectedRowsMemoWithSoftBreaksAsBlanks) {
    MemoEditor *e = edit(1, surface_a);
    ASSERT_NE(e, nullptr);
    // Each 0x8D and line feed pair became one blank, and the carriage return and line feed pair
    // became a plain line feed, the form in which the surface holds its lines.
    EXPECT_EQ(surface_a.content, "soft break here\nend");
    EXPECT_EQ(surface_a.caption, "Memo Edit: NOTES BETA");
    EXPECT_EQ(e->state().record, 2);
    EXPECT_FALSE(e->modified());
    EXPECT_EQ(state(window).memo_open, 1);
    EXPECT_EQ(app().open_memo_edits, 1);
    EXPECT_EQ(app().memo_edit_window, 0x700u);
    EXPECT_NE(app().memo_editors.find(0x700), 0u);
    // The owner keeps its windows open while the editor is.
    EXPECT_FALSE(window->request_close());
    // Drops what the refused close may have shown, so that the check for no boxes further down is
    // about closing the editor alone.
    platform.boxes.clear();

    e->close();
    EXPECT_EQ(state(window).memo_open, 0);
    EXPECT_EQ(app().open_memo_edits, 0);
    EXPECT_EQ(app().memo_edit_window, 0u);
    EXPECT_EQ(app().memo_editors.find(0x700), 0u);
    EXPECT_TRUE(platform.boxes.empty());
}

TEST_F(MemoTest, SaveStoresLinesWithCarriageReturnsAndClearsTheFlag) {
    MemoEditor *e = edit(0, surface_a);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(surface_a.content, "first line\nsecond line");
    // The surface holds UTF-8, the table one byte per character: the pair C3 A9 typed here must be
    // stored as the single byte E9, and the line feed must gain a carriage return.
    surface_a.content = "changed\ntext \xC3\xA9t\xC3\xA9";  // é in the table's code page
    e->text_changed();
    EXPECT_TRUE(e->modified());
    // Reset first so that the flag found set after the save can come from nothing but the save.
    // This is the surface of the data window, not that of the editor.
    surface().dirty = false;
    e->command(memocmd::save);
    EXPECT_FALSE(e->modified());
    EXPECT_EQ(stored(1), "changed\r\ntext \xE9t\xE9");
    EXPECT_TRUE(surface().dirty);  // the owner's row is painted again
    EXPECT_TRUE(platform.boxes.empty());
    // A record without a memo gets one.
    MemoEditor *f = edit(2, surface_b, 0x701);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(surface_b.content, "");
    surface_b.content = "new";
    // save() is called without text_changed() before it: it stores the text even though no change
    // was reported.
    EXPECT_TRUE(f->save());
    EXPECT_EQ(stored(3), "new");
}

TEST_F(MemoTest, SaveKeepsTheLayoutOfTheMemoFile) {
    // The memo file of a dBASE IV table (version byte 0x8B), whose entries
    // carry a block header, gets its new entry in that layout.
    kvtest::make_table(path("heads.dbf"),
                       {kvtest::field("NAME", 'C', 10), kvtest::field("NOTES", 'M', 10)},
                       {{"ONE"}});
    {
        // Opening for both input and output keeps the contents, so put() replaces just the first
        // byte. Output mode alone would empty the table.
        std::fstream dbf(path("heads.dbf"), std::ios::binary | std::ios::in | std::ios::out);
        dbf.put(static_cast<char>(0x8B));
    }
    // Opened after the version byte is changed, so that the first memo is already written in the
    // layout with block headers.
    d4use(path("heads.dbf").c_str());
    ASSERT_EQ(m4write(f4ref("NOTES"), 1, "old", 3), 3);
    d4close();
    // From here on edit() and stored() work on HEADS, because both go through this member.
    window = open("HEADS");
    ASSERT_NE(window, nullptr);
    MemoEditor *e = edit(0, surface_a);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(surface_a.content, "old");
    surface_a.content = "a longer text for the entry";
    e->text_changed();
    EXPECT_TRUE(e->save());
    std::string bytes;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        for (char &ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // The directory now holds two memo files, so this one is picked by its full name instead
        // of through memo_file().
        if (name == "heads.dbt") {
            std::ifstream in(entry.path(), std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
    }
    // The entry starts with FF FF 08 00, then its length in little-endian order: 0x23 is 35, the 8
    // bytes of the header plus the 27 of the text. The explicit size 21 covers the header and the
    // 13 characters searched for; without it the string would end at the first zero byte.
    EXPECT_NE(bytes.find(std::string("\xFF\xFF\x08\x00\x23\x00\x00\x00"
                                     "a longer text",
                                     21)),
              std::string::npos);
    // In this layout the length marks the end of the entry, so no 0x1A may follow the text.
    EXPECT_EQ(bytes.find(std::string("a longer text for the entry\x1A")), std::string::npos);
}

TEST_F(MemoTest, TextsThatCannotBeReadBackWholeAreRefusedAndKept) {
    MemoEditor *e = edit(0, surface_a);
    ASSERT_NE(e, nullptr);
    // The whole file is compared at the end, so a refused save that wrote even a header or a spare
    // block would show up.
    const std::string before = file_bytes(memo_file());
    struct Case {
        // 0x1A would end the memo early when read back. The euro sign has a place in the code page
        // but the character after it has none, so the message must come from the second. 32767
        // bytes is one more than the longest text that can be stored.
        std::string text;
        std::string says;  // a part of the message
    } cases[] = {
        {"cut\x1Ahere", "end-of-text"},
        {"\xE2\x82\xAC is fine, \xE4\xB8\xAD is not", "code page"},
        {std::string(32767, 'x'), "too long"},
    };
    for (const Case &c : cases) {
        platform.boxes.clear();
        surface_a.content = c.text;
        e->text_changed();
        EXPECT_FALSE(e->save());
        ASSERT_EQ(platform.boxes.size(), 1u);
        EXPECT_NE(platform.boxes[0].text.find(c.says), std::string::npos) << platform.boxes[0].text;
        // A refusal must leave the change marked as unsaved, or closing the editor would drop the
        // text without a question.
        EXPECT_TRUE(e->modified());
        EXPECT_EQ(surface_a.content, c.text);
    }
    EXPECT_EQ(file_bytes(memo_file()), before);
    // The longest text that reads back whole is stored.
    surface_a.content = std::string(32766, 'y');
    EXPECT_TRUE(e->save());
    EXPECT_EQ(stored(1), std::string(32766, 'y'));
}

TEST_F(MemoTest, AnotherProgramsChangeIsNotOverwrittenUnasked) {
    MemoEditor *e = edit(0, surface_a);
    ASSERT_NE(e, nullptr);
    surface_a.content = "mine";
    e->text_changed();
    // store() writes through the current table, so the window's own table has to be selected
    // first.
    window->select_own();
    store(1, "theirs");  // written meanwhile, as by another program
    platform.answers = {MessageResult::no};
    EXPECT_FALSE(e->save());
    ASSERT_EQ(platform.boxes.size(), 1u);
    EXPECT_NE(platform.boxes[0].text.find("changed by another user"), std::string::npos);
    EXPECT_EQ(stored(1), "theirs");
    EXPECT_EQ(surface_a.content, "mine");
    EXPECT_TRUE(e->modified());
    platform.answers = {MessageResult::yes};
    // The earlier No left both texts in place, so the same editor can save again; Yes puts its
    // text over the other one.
    EXPECT_TRUE(e->save());
    EXPECT_EQ(stored(1), "mine");
}

TEST_F(MemoTest, AMemoLockHeldByAnotherProcessIsReportedAndTheTextKept) {
    MemoEditor *e = edit(0, surface_a);
    ASSERT_NE(e, nullptr);
    surface_a.content = "my text";
    e->text_changed();
    const std::string before = file_bytes(memo_file());
    // Two pipes keep the processes in step: the child reports on the first once it has tried the
    // lock, and holds it until something arrives on the second.
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    // Record locks taken with fcntl belong to a process and never conflict within it, so a real
    // second process is needed to hold this one.
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        close(release[1]);  // the parent's end: a read sees its exit
        // Another program: holds the memo file's whole range, as writers do.
        const int fd = ::open(memo_file().c_str(), O_RDWR);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_start = 0;
        lock.l_len = 2147483647;
        // F_SETLK returns at once instead of waiting. A failure is sent as 'n', which stops the
        // test in the parent rather than letting it run without a lock.
        const bool locked = fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0;
        char c = locked ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        (void)!read(release[0], &c, 1);
        // _exit skips the exit handlers and destructors the child inherited, so it neither reports
        // test results nor cleans up what belongs to the parent.
        _exit(0);
    }
    // With the parent's copy of the write end closed, the read below returns 0 if the child dies
    // early, instead of blocking for good.
    close(ready[1]);
    close(release[0]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    EXPECT_FALSE(e->save());
    (void)!write(release[1], &c, 1);
    int status = 0;
    // The lock is released when the child exits, so waiting for it here guarantees that the second
    // save finds the file free.
    waitpid(child, &status, 0);
    ASSERT_EQ(platform.boxes.size(), 1u);
    EXPECT_NE(platform.boxes[0].text.find("locked by another user"), std::string::npos);
    EXPECT_EQ(surface_a.content, "my text");
    EXPECT_TRUE(e->modified());
    EXPECT_EQ(file_bytes(memo_file()), before);
    // Once the other program let go, the save goes through.
    EXPECT_TRUE(e->save());
    EXPECT_EQ(stored(1), "my text");
}

TEST_F(MemoTest, ClosingWithChanges) {
    const std::string before = file_bytes(memo_file());
    MemoEditor *e = edit(0, surface_a);
    ASSERT_NE(e, nullptr);
    surface_a.content = "not wanted";
    e->text_changed();
    // Cancel keeps the editor open.
    platform.answers = {MessageResult::cancel};
    EXPECT_FALSE(e->request_close());
    EXPECT_FALSE(e->closed());
    ASSERT_EQ(platform.boxes.size(), 1u);
    EXPECT_EQ(platform.boxes[0].text, "Save current changes?");
    EXPECT_EQ(platform.boxes[0].caption, kMemoEditCaption);
    EXPECT_EQ(platform.boxes[0].buttons, MessageButtons::yes_no_cancel);
    // No closes and leaves the memo file as it was.
    platform.answers = {MessageResult::no};
    EXPECT_TRUE(e->request_close());
    EXPECT_TRUE(e->closed());
    // The boxes were not cleared in between: one is from the Cancel, the other from the No.
    EXPECT_EQ(platform.boxes.size(), 2u);
    EXPECT_EQ(file_bytes(memo_file()), before);
    EXPECT_EQ(state(window).memo_open, 0);
    // Yes saves first.
    MemoEditor *f = edit(0, surface_b, 0x701);
    ASSERT_NE(f, nullptr);
    surface_b.content = "wanted";
    f->text_changed();
    platform.answers = {MessageResult::yes};
    EXPECT_TRUE(f->request_close());
    EXPECT_EQ(stored(1), "wanted");
}

TEST_F(MemoTest, ImportLimitsQuestionsAndRefusals) {
    MemoEditor *e = edit(0, surface_a);
    ASSERT_NE(e, nullptr);
    const std::string big = path("big.txt"), fits = path("fits.txt"), ctrlz = path("z.txt");
    // The two sizes sit on either side of the limit: 32766 bytes are refused, while 32763 plus the
    // two of the line end, 32765, are accepted.
    write_file(big, std::string(32766, 'b'));
    write_file(fits, std::string(32763, 'f') + "\r\n");
    write_file(ctrlz, "text\x1A");

    surface_a.open_answer = big;
    e->command(memocmd::import_text);
    EXPECT_EQ(surface_a.open_pattern, "*.TXT");
    // The message names the file without its directory.
    EXPECT_EQ(box_texts(), std::vector<std::string>{"File big.txt is too large"});
    EXPECT_EQ(platform.boxes[0].caption, kCaption);
    EXPECT_EQ(platform.boxes[0].icon, MessageIcon::exclamation);
    EXPECT_EQ(surface_a.content, "first line\nsecond line");
    EXPECT_FALSE(e->modified());

    platform.boxes.clear();
    surface_a.open_answer = ctrlz;
    e->command(memocmd::import_text);
    ASSERT_EQ(platform.boxes.size(), 1u);
    EXPECT_NE(platform.boxes[0].text.find("end-of-text"), std::string::npos);
    EXPECT_FALSE(e->modified());

    platform.boxes.clear();
    surface_a.open_answer = path("missing.txt");
    e->command(memocmd::import_text);
    EXPECT_EQ(box_texts(), std::vector<std::string>{"Cannot open file missing.txt"});

    // Unmodified: no question; the file becomes the text.
    platform.boxes.clear();
    surface_a.open_answer = fits;
    e->command(memocmd::import_text);
    EXPECT_TRUE(platform.boxes.empty());
    // The line end shrinks to one character on the way in, so 32765 bytes in the file become 32764
    // in the editor.
    EXPECT_EQ(surface_a.content, std::string(32763, 'f') + "\n");
    EXPECT_TRUE(e->modified());

    // Modified: the question first; Cancel changes nothing.
    surface_a.content = "typed";
    // The oversized file shows the order of the steps: had it been examined before the question,
    // its own message would appear among the boxes.
    surface_a.open_answer = big;
    platform.answers = {MessageResult::cancel};
    e->command(memocmd::import_text);
    EXPECT_EQ(box_texts(), std::vector<std::string>{"Save current changes?"});
    EXPECT_EQ(surface_a.content, "typed");
    EXPECT_EQ(stored(1), "first line\r\nsecond line");
}

TEST_F(MemoTest, ExportAsksBeforeReplacingAndImportGivesTheSameTextBack) {
    MemoEditor *e = edit(1, surface_a);
    ASSERT_NE(e, nullptr);
    surface_a.content = "caf\xC3\xA9\nsecond line\n\nlast";
    surface_a.save_answer = path("out");  // no extension: .TXT is added
    e->command(memocmd::export_text);
    EXPECT_EQ(surface_a.save_pattern, "*.TXT");
    EXPECT_TRUE(platform.boxes.empty());
    // The export stays in UTF-8, unlike the memo in the table, and every line feed, also that of
    // the empty line, becomes a carriage return and line feed.
    EXPECT_EQ(file_bytes(path("out.TXT")), "caf\xC3\xA9\r\nsecond line\r\n\r\nlast");

    const std::string exported = surface_a.content;
    surface_a.content = "something else";
    platform.answers = {MessageResult::no};
    e->command(memocmd::export_text);
    EXPECT_EQ(box_texts(), std::vector<std::string>{"Replace existing out.TXT"});
    EXPECT_EQ(platform.boxes[0].buttons, MessageButtons::yes_no);
    EXPECT_EQ(file_bytes(path("out.TXT")), "caf\xC3\xA9\r\nsecond line\r\n\r\nlast");

    platform.boxes.clear();
    surface_a.open_answer = path("out.TXT");
    platform.answers = {MessageResult::no};  // do not save "something else"
    e->command(memocmd::import_text);
    EXPECT_EQ(surface_a.content, exported);

    // A file of an older program in the table's code page comes in too.
    write_file(path("old.txt"), "na\xEFve\r\n");
    surface_a.open_answer = path("old.txt");
    platform.answers = {MessageResult::no};
    e->command(memocmd::import_text);
    EXPECT_EQ(surface_a.content, "na\xC3\xAFve\n");

    platform.boxes.clear();
    // The directory does not exist, so creating the file fails. The name already has an extension,
    // and none is added in the message.
    surface_a.save_answer = path("no-such-dir/x.txt");
    e->command(memocmd::export_text);
    EXPECT_EQ(box_texts(), std::vector<std::string>{"Cannot create file x.txt"});
}

TEST_F(MemoTest, EditCommandsMenuUpkeepAndInsertDate) {
    MemoEditor *e = edit(0, surface_a);
    ASSERT_NE(e, nullptr);
    for (int c : {memocmd::undo, memocmd::cut, memocmd::copy, memocmd::paste, memocmd::clear,
                  memocmd::select_all})
        e->command(c);
    EXPECT_EQ(surface_a.actions,
              (std::vector<std::string>{"undo", "cut", "copy", "paste", "clear", "select all"}));
    platform.clipboard.clear();
    surface_a.selection = false;
    surface_a.undoable = true;
    e->edit_menu_opened();
    // Undo follows can_undo(), paste depends on the clipboard having text, and the other three on
    // the selection. Select all is missing from the map because the upkeep leaves it alone.
    EXPECT_EQ(surface_a.menu, (std::map<int, bool>{{memocmd::undo, true},
                                                   {memocmd::cut, false},
                                                   {memocmd::copy, false},
                                                   {memocmd::paste, false},
                                                   {memocmd::clear, false}}));
    surface_a.selection = true;
    platform.clipboard = "x";
    e->edit_menu_opened();
    EXPECT_TRUE(surface_a.menu[memocmd::cut] && surface_a.menu[memocmd::paste]);

    // The date is shown in local time, so the zone is fixed along with the clock. In UTC,
    // 724741022 seconds are 8388 days and 17822 seconds, which is 04:57:02 on 19 December 1992.
    setenv("TZ", "UTC", 1);
    tzset();
    set_memo_clock([] { return std::time_t(724741022); });
    surface_a.content = "Seen: ";
    platform.clipboard = "old contents";
    e->command(memocmd::insert_date);
    EXPECT_EQ(platform.clipboard, "old contents");  // the date is typed in, not pasted
    EXPECT_EQ(surface_a.content, "Seen: Sat Dec 19 04:57:02 1992");
    // The clock and the zone belong to the whole process, so both are put back for the tests that
    // follow.
    set_memo_clock({});
    unsetenv("TZ");
    tzset();

    // Help mode: the command shows its topic instead of running.
    app().context_help = true;
    e->command(memocmd::save);
    EXPECT_EQ(platform.events.back(), "help context kvhelp.hlp 260");
    // Help mode lasts for one command; the next one runs as usual.
    EXPECT_FALSE(app().context_help);
}

TEST_F(MemoTest, MemoPrintUsesTheEditorsText) {
    ScriptedPrintPlatform printer;
    printer.installed = {{"Laser", "lp0"}};
    printer.system_default = printer.installed[0];
    // Registered by address, so the pointer has to be taken back at the end, before this local
    // printer goes out of scope.
    set_print_platform(&printer);
    MemoEditor *e = edit(0, surface_a);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->print(), 0);
    ASSERT_EQ(printer.pages.size(), 1u);
    EXPECT_EQ(printer.line(0, 0), "first line");
    EXPECT_EQ(printer.line(0, 1), "second line");
    surface_a.content.clear();
    // Leaves just the events of the second print to be checked.
    printer.events.clear();
    EXPECT_EQ(e->print(), 0);  // nothing to print, no job
    EXPECT_TRUE(printer.events.empty());
    set_print_platform(nullptr);
}

TEST_F(MemoTest, AFullRegistryKeepsTheNextEditorOut) {
    // Each surface is allocated separately because the editors keep references to them, and a
    // growing vector would move objects stored in it directly.
    std::vector<std::unique_ptr<ScriptedMemoSurface>> surfaces;
    // 32 editors fill the registry. They all open the same row, under the ids 0x800 to 0x81F.
    for (int i = 0; i < 32; ++i) {
        surfaces.push_back(std::make_unique<ScriptedMemoSurface>());
        ASSERT_NE(edit(0, *surfaces.back(), 0x800 + i), nullptr) << i;
    }
    EXPECT_EQ(app().memo_editors.count(), 32);
    EXPECT_EQ(edit(0, surface_a, 0x900), nullptr);
    EXPECT_EQ(app().memo_editors.count(), 32);
    EXPECT_EQ(app().memo_editors.find(0x900), 0u);
    // The refused editor must not be counted either, or the count would never get back to zero
    // once the others close.
    EXPECT_EQ(app().open_memo_edits, 32);
}

// Titles are cut after a whole word, or with an ellipsis inside one long
// word, never silently in the middle of a word.
TEST(TitleText, CutAtAWordWithAnEllipsis) {
    struct Case {
        const char *text;
        // The limit includes the three dots. "Anna Maria" takes 10 and fits with them at 13, but
        // at 12 the cut falls back to "Anna". A single long word with limit 10 keeps 7 letters.
        size_t limit;
        const char *title;
    } cases[] = {
        {"Schmidt Anna", 40, "Schmidt Anna"},
        {"Mueller-Luedenscheidt Hans Peter", 20, "Mueller-Luedensch..."},
        {"Anna Maria Schmidt", 14, "Anna Maria..."},
        {"Anna Maria Schmidt", 13, "Anna Maria..."},
        {"Anna Maria Schmidt", 12, "Anna..."},
        {"Abcdefghijklmnopqrstuvwxyz", 10, "Abcdefg..."},
        {"\u00c4rzte \u00fcber alles", 9, "\u00c4rzte..."},
    };
    for (const Case &c : cases) EXPECT_EQ(title_text(c.text, c.limit), c.title) << c.text;
}

}  // namespace
