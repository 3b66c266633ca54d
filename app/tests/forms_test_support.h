// Fixture of the record form and field edit tests: a fresh dictionary, user
// tables registered in it, a host over the test directory that records the
// messages, and a scripted page of a form.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dictionary/keys.h"
#include "dictionary_test_support.h"
#include "forms/form_host.h"
#include "forms/record_form.h"
#include "windows_fixture.h"

namespace kvtest {

class RecordingHost : public kv::app::forms::FormHost {
  public:
    // The directory is read when an index path is asked for (the fixture
    // makes it in SetUp).
    RecordingHost(kv::app::dict::Dictionary &dictionary, const std::filesystem::path &dir)
        : dictionary_(dictionary), dir_(dir) {}

    bool open_pair(kv::app::dict::Table table, int16_t &table_ref, int16_t &index_ref) override {
        kv::app::dict::DictionaryFile &f = dictionary_.file(table);
        table_ref = f.table_ref();
        index_ref = f.index_ref();
        return table_ref >= 0 && index_ref >= 0;
    }
    void close_pair(int16_t, int16_t) override { ++closed; }
    std::string index_path(const std::string &base_name) override {
        return dir_.string() + "/" + kv::app::dict::trim_right(base_name) + ".ntx";
    }
    void error(int number) override { errors.push_back(number); }
    void tell(const std::string &text) override { told.push_back(text); }
    void busy(bool) override {}
    kv::app::forms::ScreenMetrics screen() override { return metrics; }
    int count_form(int delta) override { return forms += delta; }

    std::vector<int> errors;
    std::vector<std::string> told;
    int forms = 0;
    int closed = 0;
    kv::app::forms::ScreenMetrics metrics;

  private:
    kv::app::dict::Dictionary &dictionary_;
    const std::filesystem::path &dir_;
};

// The edit fields of a page as a map; set() types a whole text and runs the
// typing check as the edit field's change notification would.
class ScriptedPage : public kv::app::forms::FormPageSurface {
  public:
    explicit ScriptedPage(kv::app::forms::FormPage &page) : page_(page) { page_.opened(*this); }
    std::string text(int control) override { return texts[control]; }
    void set_text(int control, const std::string &text) override { texts[control] = text; }
    void set_focus(int control) override { focus = control; }
    void type(int control, const std::string &text) {
        texts[control] = text;
        page_.changed(*this, control);
    }
    // The edit field of a table field.
    int control_of(const std::string &field) const {
        for (const auto *edit : page_.layout().edits())
            if (edit->field == field) return edit->id;
        return 0;
    }
    void type_field(const std::string &field, const std::string &text) {
        type(control_of(field), text);
    }
    std::string field_text(const std::string &field) { return texts[control_of(field)]; }

    std::map<int, std::string> texts;
    int focus = 0;

  private:
    kv::app::forms::FormPage &page_;
};

// The rows of kvfields for a table's fields (descriptions are "Field <name>").
inline std::vector<kv::app::dict::FieldRow> field_rows(const std::vector<D4FIELD> &fields) {
    std::vector<kv::app::dict::FieldRow> rows;
    for (const D4FIELD &f : fields) {
        kv::app::dict::FieldRow row;
        row.name = f.name;
        row.type = f.type;
        row.length = f.width;
        row.decimals = f.decimals;
        row.description = std::string("Field ") + f.name;
        rows.push_back(row);
    }
    return rows;
}

class FormTest : public DictionaryTest {
  protected:
    RecordingHost host{dictionary, dir};

    // Creates the table with its indexes (base name, expression), registers
    // it in the dictionary and opens it with the first index selected.
    kv::app::forms::EditTarget make_registered(
        const std::string &name, const std::vector<D4FIELD> &fields, const std::vector<Row> &rows,
        const std::vector<std::pair<std::string, std::string>> &indexes) {
        IndexList list;
        std::vector<kv::app::dict::IndexRow> index_rows;
        for (const auto &[index, expression] : indexes) {
            list.emplace_back(path(index + ".ntx"), expression);
            kv::app::dict::IndexRow row;
            row.name = index;
            row.expression = expression;
            index_rows.push_back(row);
        }
        make_table(path(name + ".dbf"), fields, rows, list);
        kv::app::dict::FileRow entry;
        entry.name = name;
        entry.description = "Table " + name;
        EXPECT_TRUE(dictionary.register_table(entry, field_rows(fields), index_rows))
            << dictionary.error();
        d4unlock(-1);
        kv::app::forms::EditTarget target;
        target.table_name = kv::app::dict::table_key(name);
        target.table_ref = d4use(path(name + ".dbf").c_str());
        EXPECT_GE(target.table_ref, 0);
        if (!indexes.empty()) target.index_ref = i4open(path(indexes[0].first + ".ntx").c_str());
        d4select(target.table_ref);
        i4select(target.index_ref);
        errors.clear();
        return target;
    }

    // A field of a record, trailing blanks removed.
    std::string stored(const kv::app::forms::EditTarget &t, int32_t record, const char *field,
                       bool trim = true) {
        d4select(t.table_ref);
        d4go(record);
        std::string text = f4str(f4ref(field));
        if (trim) text.erase(text.find_last_not_of(' ') + 1);
        return text;
    }

    // Every index file registered for the table checks out.
    void expect_indexes_check(const std::vector<std::string> &names, int16_t table_ref) {
        for (const std::string &name : names) {
            d4select(table_ref);
            int16_t index = i4ref(path(name + ".ntx").c_str());
            const bool opened_here = index < 0;
            if (opened_here) index = i4open(path(name + ".ntx").c_str());
            ASSERT_GE(index, 0) << name;
            EXPECT_EQ(i4check(index), 0) << name;
            if (opened_here) i4close(index);
        }
    }
};

// Another program holding a record lock of a table (record 0: the append
// lock) until told to let go: a child process that opens the file afresh
// and locks the record's byte of the shared lock range.
class LockHolder {
  public:
    static constexpr off_t kLockBase = 1000000000;

    LockHolder(const std::string &table_path, int32_t record) {
        if (pipe(ready_) != 0 || pipe(release_) != 0) return;
        child_ = fork();
        if (child_ == 0) {
            char ok = 0;
            const int fd = ::open(on_disk(table_path).c_str(), O_RDWR);
            struct flock range = {};
            range.l_type = F_WRLCK;
            range.l_whence = SEEK_SET;
            range.l_start = kLockBase + record;
            range.l_len = 1;
            if (fd >= 0 && fcntl(fd, F_OFD_SETLK, &range) == 0) ok = 1;
            (void)!write(ready_[1], &ok, 1);
            char c;
            (void)!read(release_[0], &c, 1);
            _exit(0);
        }
        char ok = 0;
        if (read(ready_[0], &ok, 1) == 1) holding_ = ok == 1;
    }
    ~LockHolder() { release(); }

    // The file's name as the engine created it (any case of the last part).
    static std::string on_disk(const std::string &path) {
        const std::filesystem::path p(path);
        for (const auto &entry : std::filesystem::directory_iterator(p.parent_path()))
            if (strcasecmp(entry.path().filename().c_str(), p.filename().c_str()) == 0)
                return entry.path().string();
        return path;
    }
    bool holding() const { return holding_; }
    void release() {
        if (child_ <= 0) return;
        char c = 1;
        (void)!write(release_[1], &c, 1);
        int status = 0;
        waitpid(child_, &status, 0);
        child_ = -1;
        for (int fd : {ready_[0], ready_[1], release_[0], release_[1]}) close(fd);
    }

  private:
    int ready_[2] = {-1, -1}, release_[2] = {-1, -1};
    pid_t child_ = -1;
    bool holding_ = false;
};

// The header length and record length of a table file.
inline std::pair<long, long> record_geometry(const std::string &table_path) {
    const int fd = ::open(LockHolder::on_disk(table_path).c_str(), O_RDONLY);
    unsigned char header[12] = {};
    const bool read_whole = fd >= 0 && pread(fd, header, sizeof header, 0) == sizeof header;
    if (fd >= 0) close(fd);
    if (!read_whole) return {0, 0};
    return {header[8] | header[9] << 8, header[10] | header[11] << 8};
}

// A record's bytes as they lie in the table file, delete mark first.
inline std::string record_on_disk(const std::string &table_path, int32_t record) {
    const auto [header, length] = record_geometry(table_path);
    std::string bytes(static_cast<size_t>(length), '\0');
    const int fd = ::open(LockHolder::on_disk(table_path).c_str(), O_RDONLY);
    if (fd < 0) return {};
    const ssize_t got = pread(fd, bytes.data(), bytes.size(), header + (record - 1) * length);
    close(fd);
    return got == length ? bytes : std::string();
}

// Another program's change: a child process takes the record's lock as an
// engine does, writes `bytes` at `offset` of the record and ends.  True
// when the child wrote them.
inline bool write_as_other_program(const std::string &table_path, int32_t record, long offset,
                                   const std::string &bytes) {
    const auto [header, length] = record_geometry(table_path);
    if (length == 0) return false;
    const pid_t child = fork();
    if (child == 0) {
        const int fd = ::open(LockHolder::on_disk(table_path).c_str(), O_RDWR);
        struct flock range = {};
        range.l_type = F_WRLCK;
        range.l_whence = SEEK_SET;
        range.l_start = LockHolder::kLockBase + record;
        range.l_len = 1;
        const bool written =
            fd >= 0 && fcntl(fd, F_OFD_SETLKW, &range) == 0 &&
            pwrite(fd, bytes.data(), bytes.size(), header + (record - 1) * length + offset) ==
                static_cast<ssize_t>(bytes.size());
        _exit(written ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

}  // namespace kvtest
