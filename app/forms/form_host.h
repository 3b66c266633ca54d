// What record forms and field edits need from the rest of the program: the
// dictionary files of the data directory, the messages, the hourglass, the
// screen's measures and the code page of the table being edited.  The
// program implements it over open-by-name and the error box; tests over
// the files of a test directory and a recorder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dictionary/layout.h"
#include "forms/form_layout.h"

namespace kv::app::forms {

// Shown (caption "Korvane") when another program holds the record or the
// table's append lock while the edit is being stored.
constexpr const char *kRecordInUse = "Record in use by another program. Try again later.";
// Shown when a typed text holds a character the table's code page has not.
constexpr const char *kTextNotStorable = "Text holds characters the table cannot store.";

class FormHost {
  public:
    virtual ~FormHost() = default;

    // Opens a dictionary table and its index of the data directory, reusing
    // open ones (kvfields and kvindex with the emptiness check).  False when
    // either did not open; the failure has been told and nothing stays open.
    virtual bool open_pair(dict::Table table, int16_t &table_ref, int16_t &index_ref) = 0;
    // Closes them unless another window uses them.
    virtual void close_pair(int16_t table_ref, int16_t index_ref) = 0;
    // The path of an index of the data directory by its base name.
    virtual std::string index_path(const std::string &base_name) = 0;

    virtual void error(int number) = 0;              // the numbered error box
    virtual void tell(const std::string &text) = 0;  // a message box, caption "Korvane"
    virtual void busy(bool on) = 0;                  // hourglass or arrow

    virtual ScreenMetrics screen() = 0;

    // The active-form counter: +1 when a form starts, -1 when it ends; the
    // count after the change.
    virtual int count_form(int delta) = 0;

    // A record of the table `table_ref` was written: its whole image
    // before and after (an appended record's "before" is its image with the
    // delete mark set).  The program notes it for the window's Undo.
    virtual void record_written(int16_t table_ref, int32_t record, const std::string &before,
                                const std::string &after) {
        (void)table_ref, (void)record, (void)before, (void)after;
    }

    // Edit fields hold UTF-8; tables hold their code page.  decode() never
    // fails; encode() is false when the text cannot be stored as it is.
    virtual std::string decode(std::string_view stored) { return std::string(stored); }
    virtual bool encode(std::string_view text, std::string &stored) {
        stored.assign(text);
        return true;
    }
};

}  // namespace kv::app::forms
