// New tables, their field definitions and the description of a table.
#include "tables/table_definition.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "core/app_state.h"
#include "platform/platform.h"
#include "core/error_box.h"
#include "core/open_by_name.h"
#include "dictionary/keys.h"
#include "forms/pack_dialog.h"
#include "forms/record_commands.h"
#include "kvengine.h"
#include "file_name.h"

namespace kv::app {

namespace {

// An empty text passes too, since all_of finds no character to refuse. The checks made while
// typing rely on this, so a number field can be cleared without a message.
bool all_digits(const std::string &text) {
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isdigit(c) != 0; });
}

// Reads a dialog or list text as a number, with 0 standing for everything unusable: blank, a
// non-digit, a leading blank, or more than six digits. The limit of six keeps stoi from ever
// overflowing, so "0012  " gives 12 and "1234567" gives 0.
int number_of(const std::string &text) {
    const std::string t = trim_right(text);
    if (t.empty() || !all_digits(t) || t.size() > 6) return 0;
    return std::stoi(t);
}


// Plain ASCII ranges, so the answer does not depend on the locale and accented letters are
// refused.
bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// PackFlow is given the name but not the file object, so the pair is selected before the flow is
// built.
int pack_removed_rows(WindowId owner, const dict::DictionaryFile &file, const char *name) {
    file.select();
    forms::PackFlow pack(owner, name);
    return run_dialog(owner, pack);
}

}  // namespace

// Stops at the first refused character and reports its index through `bad` when the caller passed
// one. An empty name passes; callers that need a name test for that themselves.
bool is_file_name_in_directory(const std::string &name, size_t *bad) {
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool separator = c == '\\' || c == '/' || c == ':';
        // The separators are tested on their own, so they are refused whatever u4name_char answers
        // for them. The cast keeps characters above 127 from arriving as negative values.
        if (separator || u4name_char(static_cast<unsigned char>(c)) == 0) {
            if (bad) *bad = i;
            return false;
        }
    }
    // A single dot is left to the character test above; only two in a row are refused here, as
    // they could lead to the parent directory.
    if (name.find("..") != std::string::npos) {
        if (bad) *bad = name.find("..");
        return false;
    }
    return true;
}

bool is_field_name(const std::string &name) {
    // The empty test has to come first, because name[0] is read right after it.
    if (name.empty() || !is_letter(name[0])) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return u4name_char(static_cast<unsigned char>(c)) != 0 && c != '\\' && c != ':' &&
               c != '.';
    });
}

// The base name may come blank-padded from a dictionary row, so it is trimmed before the extension
// is joined on.
std::string existing_data_file(const std::string &base_name, const std::string &extension) {
    const std::string path =
        kv::text::name_on_disk(app().data_path + "/" + trim_right(base_name) + extension);
    // With an error code given, exists() does not throw; a path that cannot be examined therefore
    // reads as absent and yields the empty string.
    std::error_code ec;
    return std::filesystem::exists(path, ec) ? path : std::string();
}

// ---- Dialog 130 ------------------------------------------------------------------------

FileDefinitionFlow::FileDefinitionFlow(WindowId owner, Mode mode,
                                       const dict::DictionaryFile *directory, std::string name,
                                       std::string description)
    : owner_(owner),
      mode_(mode),
      directory_(directory),
      name_(trim_right(name)),
      description_(trim_right(description)) {}

void FileDefinitionFlow::start(DialogSurface &d) {
    d.limit_text(dlg130::name, dlg130::name_limit);
    d.limit_text(dlg130::description, dlg130::description_limit);
    // In create mode the name and description handed to the constructor are dropped, so both entry
    // fields start empty.
    if (mode_ == Mode::create) {
        name_.clear();
        description_.clear();
    }
    d.set_text(dlg130::name, name_);
    d.set_text(dlg130::description, description_);
    d.enable(dlg130::name, mode_ == Mode::create);
    d.focus(mode_ == Mode::create ? dlg130::name : dlg130::description);
}

// Serves both the typing check and the OK button. It shows the message itself and puts the focus
// back on the name, so callers only have to stop on false. An empty name passes, and without a
// directory the duplicate test is skipped.
bool FileDefinitionFlow::check_name(DialogSurface &d, const std::string &name) {
    if (!is_file_name_in_directory(name)) {
        error_box(owner_, msg::file_name_character);
        d.focus(dlg130::name);
        return false;
    }
    if (!name.empty() && directory_ && directory_->find(dict::table_key(name)) > 0) {
        error_box(owner_, msg::file_already_defined);
        d.focus(dlg130::name);
        return false;
    }
    return true;
}

void FileDefinitionFlow::notify(DialogSurface &d, int control, Notify what) {
    if (what == Notify::text_changed) {
        if (control == dlg130::name && mode_ == Mode::create) {
            const std::string typed = d.text(dlg130::name).substr(0, dlg130::name_limit);
            const std::string up = upper(typed);
            // The text is written back only when it differs. Should setting it raise another
            // text_changed, that one finds upper case already and the exchange ends.
            if (up != typed) d.set_text(dlg130::name, up);
            check_name(d, up);
        }
        return;
    }
    if (what != Notify::clicked) return;
    if (control == dlg130::cancel) {
        d.end(0);
        return;
    }
    if (control != dlg130::ok) return;
    // The text is cut to the limit here as well, so the result keeps within it even if the control
    // holds more.
    const std::string name = upper(trim_right(d.text(dlg130::name).substr(0, dlg130::name_limit)));
    const std::string description =
        trim_right(d.text(dlg130::description).substr(0, dlg130::description_limit));
    if (name.empty()) {
        error_box(owner_, msg::file_name_missing);
        d.focus(dlg130::name);
        return;
    }
    if (description.empty()) {
        error_box(owner_, msg::file_not_described);
        d.focus(dlg130::description);
        return;
    }
    // A name refused while it was typed may still stand in the field.
    if (mode_ == Mode::create && !check_name(d, name)) return;
    // The members change only once every test has passed, so Cancel leaves name() and
    // description() as start() left them.
    name_ = name;
    description_ = description;
    d.end(1);
}

// ---- Dialog 135 ------------------------------------------------------------------------

FieldDefinitionFlow::FieldDefinitionFlow(WindowId owner, dict::DictionaryFile &fields,
                                         std::string table_name, bool kinds, int next_sequence)
    : owner_(owner),
      fields_(fields),
      table_(dict::table_key(table_name)),
      kinds_(kinds),
      next_sequence_(next_sequence) {}

std::string FieldDefinitionFlow::title() const {
    return "Field Definition: " + table_;
}

// This text also identifies the row later: save() and remove() erase lines by comparing the whole
// text, and the first three characters are read back as the sequence. A change of layout must keep
// that prefix and be followed in those places.
std::string FieldDefinitionFlow::list_line(const dict::FieldRow &row) {
    std::string line = dict::sequence_text(row.sequence) + "\t" + trim_right(row.name) + "\t" +
                       std::string(1, row.type) + "\t" + std::to_string(row.length) + "\t" +
                       std::to_string(row.decimals) + "\t" + trim_right(row.description);
    return line;
}

// Works from the last line, so lines_ must be sorted by now. A last line starting with "010"
// offers 12, which leaves 11 free for a field put between later; the offer is capped at
// kMaxSequence.
int FieldDefinitionFlow::offered_sequence() const {
    if (lines_.empty()) return next_sequence_;
    return std::min(dict::kMaxSequence, number_of(lines_.back().substr(0, 3)) + 2);
}

void FieldDefinitionFlow::fill_list(DialogSurface &d, const std::string &select_line) {
    // The lines begin with the sequence text, so sorting them as text puts the rows in sequence
    // order and leaves the highest one at the back, where offered_sequence() and the end of this
    // method look for it.
    std::sort(lines_.begin(), lines_.end());
    d.list_clear(dlg135::list);
    // The first line is selected unless select_line matches another; -1 means an empty list, where
    // nothing can be selected.
    int selected = lines_.empty() ? -1 : 0;
    for (size_t i = 0; i < lines_.size(); ++i) {
        d.list_add(dlg135::list, lines_[i]);
        if (!select_line.empty() && lines_[i] == select_line) selected = static_cast<int>(i);
    }
    if (selected >= 0) d.list_select(dlg135::list, selected);
    const bool any = !lines_.empty();
    d.enable(dlg135::edit, any);
    d.enable(dlg135::remove, any);
    // The highest sequence becomes the value put back when a non-digit is typed into the sequence
    // field. With an empty list the earlier value stays.
    if (any) last_taken_ = number_of(lines_.back().substr(0, 3));
}

// Sets the buttons, the length and the decimals for a type. The flag setting_ is cleared on the
// way out, so a caller must not count on its own setting_ still being true after this call.
void FieldDefinitionFlow::set_type(DialogSurface &d, char type, bool from_button) {
    setting_ = true;
    const char before = type_;
    type_ = type;
    for (size_t i = 0; i < std::size(dlg135::type_buttons); ++i)
        d.set_checked(dlg135::type_buttons[i], dlg135::type_letters[i] == type);
    // Both states are read before the switch changes them: a disabled field means its content was
    // forced by the previous type and was not the user's.
    const bool length_was = d.enabled(dlg135::length);
    const bool decimals_was = d.enabled(dlg135::decimals);
    switch (type) {
        case 'D':
        case 'L':
        case 'M':
            d.set_text(dlg135::length, type == 'D' ? "8" : type == 'L' ? "1" : "10");
            d.set_text(dlg135::decimals, "0");
            d.enable(dlg135::length, false);
            d.enable(dlg135::decimals, false);
            break;
        case 'N':
            // Defaults replace only forced values. Going from D to N by button gives length 10 and
            // decimals 2; going from C to N keeps the typed length and sets only the decimals to
            // 2; pressing N again changes nothing.
            if (from_button && !length_was) d.set_text(dlg135::length, "10");
            if (from_button && !decimals_was) d.set_text(dlg135::decimals, "2");
            d.enable(dlg135::length, true);
            d.enable(dlg135::decimals, true);
            break;
        default:
            // Character fields have no decimals, but their length is open to the user, so whatever
            // length stands there is kept.
            d.set_text(dlg135::decimals, "0");
            d.enable(dlg135::decimals, false);
            d.enable(dlg135::length, true);
            break;
    }
    (void)before;
    setting_ = false;
}

void FieldDefinitionFlow::enable_types(DialogSurface &d, bool enabled) {
    for (int button : dlg135::type_buttons) d.enable(button, enabled);
}

// Prepares the entry fields for a new row. It reads lines_ through offered_sequence(), so the list
// must be up to date first.
void FieldDefinitionFlow::reset_entry(DialogSurface &d) {
    setting_ = true;
    d.set_text(dlg135::sequence, dict::sequence_text(offered_sequence()));
    d.set_text(dlg135::name, "");
    d.set_text(dlg135::description, "");
    d.set_text(dlg135::length, "10");
    d.set_text(dlg135::decimals, "0");
    setting_ = false;
    // Called after setting_ has been dropped, since set_type() raises and clears that flag itself.
    set_type(d, 'C', false);
    d.enable(dlg135::length, true);
    // Cleared last, so nothing done while filling the fields counts as a change by the user.
    modified_ = false;
}

void FieldDefinitionFlow::start(DialogSurface &d) {
    d.set_text(kIdTitle, title());
    d.limit_text(dlg135::sequence, 3);
    d.limit_text(dlg135::name, 10);
    d.limit_text(dlg135::length, 4);
    d.limit_text(dlg135::decimals, 2);
    d.limit_text(dlg135::description, 48);
    lines_.clear();
    for (const dict::FieldRow &row : fields_.rows<dict::FieldRow>(table_))
        lines_.push_back(list_line(row));
    // This stands only for a table without rows; otherwise fill_list() replaces it with the
    // highest sequence.
    last_taken_ = next_sequence_;
    fill_list(d, {});
    reset_entry(d);
    enable_types(d, true);
    d.focus(dlg135::sequence);
}

// The flag is raised around set_text so that the replacement text is neither checked again nor
// taken for typing by the user.
void FieldDefinitionFlow::refuse(DialogSurface &d, int message, int control,
                                 const std::string &text) {
    error_box(owner_, message);
    setting_ = true;
    d.set_text(control, text);
    setting_ = false;
    d.focus(control);
}

void FieldDefinitionFlow::notify(DialogSurface &d, int control, Notify what) {
    if (what == Notify::text_changed) {
        // Text the flow puts in itself is ignored here; without this, loading a row would run the
        // checks and mark the entry as modified.
        if (setting_) return;
        if (control >= dlg135::sequence && control <= dlg135::description) modified_ = true;
        const std::string text = d.text(control);
        switch (control) {
            case dlg135::sequence:
                if (!all_digits(text)) refuse(d, msg::numbers_only, control,
                                              dict::sequence_text(last_taken_));
                break;
            case dlg135::name: {
                // Field names are upper case in the table header; typing
                // them so keeps the duplicate check exact.
                const std::string up = upper(text);
                if (up != text) {
                    setting_ = true;
                    d.set_text(control, up);
                    setting_ = false;
                }
                // An empty name is let through while typing so that the field can be cleared;
                // save() refuses it.
                if (up.empty()) break;
                if (!is_letter(up[0]))
                    refuse(d, msg::first_letter_alphabetic, control, "");
                else if (!is_field_name(up))
                    refuse(d, msg::field_name_character, control, "");
                break;
            }
            case dlg135::length:
                if (!all_digits(text)) refuse(d, msg::numbers_only, control, "10");
                break;
            case dlg135::decimals:
                if (!all_digits(text)) refuse(d, msg::numbers_only, control, "2");
                break;
            default:
                break;
        }
        return;
    }
    if (what == Notify::double_clicked && control == dlg135::list) {
        // The Edit button is disabled while a row is being edited, so a double click then cannot
        // replace the entry with another row.
        if (d.enabled(dlg135::edit)) edit(d);
        return;
    }
    if (what != Notify::clicked) return;
    for (size_t i = 0; i < std::size(dlg135::type_buttons); ++i) {
        if (control == dlg135::type_buttons[i]) {
            set_type(d, dlg135::type_letters[i], true);
            return;
        }
    }
    switch (control) {
        case dlg135::save:
            save(d);
            break;
        case dlg135::cancel:
            // Leaves edit mode without writing anything, then undoes what edit() did to the
            // controls: the type buttons may have been locked, and Edit and Remove were switched
            // off.
            adding_ = true;
            edit_record_ = 0;
            enable_types(d, true);
            reset_entry(d);
            d.enable(dlg135::edit, !lines_.empty());
            d.enable(dlg135::remove, !lines_.empty());
            d.focus(dlg135::sequence);
            break;
        case dlg135::edit:
            edit(d);
            break;
        case dlg135::remove:
            remove(d);
            break;
        case dlg135::exit:
            exit(d);
            break;
        default:
            break;
    }
}

void FieldDefinitionFlow::save(DialogSurface &d) {
    changed_ = true;
    // A blank sequence counts as 0 and a large one is cut to kMaxSequence. The normalised text
    // goes back into the field, so the user sees the number that is actually used.
    const int sequence = std::min(dict::kMaxSequence, number_of(d.text(dlg135::sequence)));
    const std::string seq = dict::sequence_text(sequence);
    setting_ = true;
    d.set_text(dlg135::sequence, seq);
    setting_ = false;
    if (adding_ && fields_.find(table_ + seq) > 0)
        return refuse(d, msg::sequence_on_file, dlg135::sequence, seq);

    // The name is checked again from the start, because text loaded by edit() was put in under
    // setting_ and never went through the typing checks.
    const std::string name = upper(trim_right(d.text(dlg135::name)));
    if (name.empty()) return refuse(d, msg::field_name_required, dlg135::name, "");
    if (!is_letter(name[0])) return refuse(d, msg::first_letter_alphabetic, dlg135::name, "");
    if (!is_field_name(name)) return refuse(d, msg::field_name_character, dlg135::name, "");
    for (const dict::FieldRow &row : fields_.rows<dict::FieldRow>(table_)) {
        if (strcasecmp(trim_right(row.name).c_str(), name.c_str()) != 0) continue;
        // While editing, the row's own record is passed over, so a field can be saved under its
        // unchanged name; a new row may match none.
        if (adding_ || row.record != edit_record_)
            return refuse(d, msg::duplicate_field_name, dlg135::name, "");
    }

    const int length = number_of(d.text(dlg135::length));
    const int decimals = type_ == 'N' ? number_of(d.text(dlg135::decimals)) : 0;
    // number_of() gives 0 for a blank or unreadable length as well, so this one test covers those
    // and a typed zero.
    if (length == 0) return refuse(d, msg::field_needs_length, dlg135::length, "10");
    if (type_ == 'N' && length > 19) return refuse(d, msg::numeric_too_long, dlg135::length, "10");
    if (length > 1024) return refuse(d, msg::field_too_long, dlg135::length, "1024");
    // Two places are kept for the decimal point and a digit before it: with length 10, 8 decimals
    // pass and 9 are refused.
    if (type_ == 'N' && decimals > length - 2)
        return refuse(d, msg::too_many_decimals, dlg135::decimals, "2");

    dict::FieldRow row;
    row.file = table_;
    row.sequence = sequence;
    row.name = name;
    row.type = type_;
    row.length = length;
    row.decimals = decimals;
    row.description = trim_right(d.text(dlg135::description).substr(0, 48));
    if (!adding_ && !kinds_) enable_types(d, true);
    std::string old_line;
    if (adding_) {
        row.record = fields_.add(row);
        // On failure the method returns before lines_ or the mode is touched, so the entry stays
        // on screen for another try.
        if (row.record <= 0) return;  // the engine has told why
    } else {
        row.record = edit_record_;
        dict::FieldRow old;
        // The old line is built from the stored row before change() overwrites it; afterwards its
        // text could not be recovered to find it in lines_.
        if (fields_.at(edit_record_, old)) old_line = list_line(old);
        if (!fields_.change(row)) return;
        std::erase(lines_, old_line);
    }
    const std::string line = list_line(row);
    lines_.push_back(line);
    adding_ = true;
    edit_record_ = 0;
    // The list is filled before the entry is reset, since the next sequence offered comes from the
    // sorted lines. It also enables Edit and Remove again after an edit.
    fill_list(d, line);
    reset_entry(d);
    d.focus(dlg135::sequence);
}

void FieldDefinitionFlow::edit(DialogSurface &d) {
    const int at = d.list_selection(dlg135::list);
    if (at < 0) return;
    // The table's fixed-width name followed by the three sequence characters forms the key of the
    // row.
    const std::string seq = d.list_line(dlg135::list, at).substr(0, 3);
    dict::FieldRow row;
    if (!fields_.get(table_ + seq, row)) return;
    edit_record_ = row.record;
    adding_ = false;
    // A non-digit typed into the sequence field during this edit now brings back this row's own
    // sequence.
    last_taken_ = row.sequence;
    setting_ = true;
    d.set_text(dlg135::sequence, dict::sequence_text(row.sequence));
    d.set_text(dlg135::name, trim_right(row.name));
    d.set_text(dlg135::description, trim_right(row.description));
    d.set_text(dlg135::length, std::to_string(row.length));
    d.set_text(dlg135::decimals, std::to_string(row.decimals));
    setting_ = false;
    // The type is set directly and not through set_type(), which would write its own lengths and
    // decimals over the stored ones just loaded.
    type_ = row.type;
    for (size_t i = 0; i < std::size(dlg135::type_buttons); ++i)
        d.set_checked(dlg135::type_buttons[i], dlg135::type_letters[i] == row.type);
    d.enable(dlg135::length, row.type == 'C' || row.type == 'N');
    d.enable(dlg135::decimals, row.type == 'N');
    // Without kinds_ the type of an existing field is fixed, so its buttons stay locked until the
    // edit is saved or cancelled.
    if (!kinds_) enable_types(d, false);
    // One row is edited at a time; these come back through Cancel or when the list is filled after
    // a save.
    d.enable(dlg135::edit, false);
    d.enable(dlg135::remove, false);
    modified_ = false;
    d.focus(dlg135::name);
}

void FieldDefinitionFlow::remove(DialogSurface &d) {
    const int at = d.list_selection(dlg135::list);
    if (at < 0) return;
    if (platform().message_box(owner_, forms::kConfirmDelete, kCaption, MessageIcon::question,
                               MessageButtons::ok_cancel) != MessageResult::ok)
        return;
    const std::string line = d.list_line(dlg135::list, at);
    // The record is looked up again by its key, as the list holds only text. If the row is not
    // found, or the engine does not remove it, the list stays as it is.
    const int32_t record = fields_.find(table_ + line.substr(0, 3));
    if (record <= 0) return;
    if (!fields_.remove(record)) return;
    removed_ = true;
    changed_ = true;
    std::erase(lines_, line);
    fill_list(d, {});
    // The highest row may be the one removed, so the offer is worked out again: with 002 and 004
    // listed, removing 004 changes it from 6 to 4. Other entry texts are left alone.
    if (adding_) {
        setting_ = true;
        d.set_text(dlg135::sequence, dict::sequence_text(offered_sequence()));
        setting_ = false;
    }
}

// The question concerns only the entry fields; rows saved earlier are already in the file. On
// refusal the dialog stays open with the focus on Save.
void FieldDefinitionFlow::exit(DialogSurface &d) {
    if (modified_ &&
        platform().message_box(owner_, kFieldDescriptorChanged, kCaption, MessageIcon::question,
                               MessageButtons::ok_cancel) != MessageResult::ok) {
        d.focus(dlg135::save);
        return;
    }
    // Packing waits until the dialog is really being left and runs once for all removals. Its
    // result is not used: the dialog ends with 1 either way.
    if (removed_) pack_removed_rows(owner_, fields_, "kvfields");
    d.end(1);
}

}  // namespace kv::app
