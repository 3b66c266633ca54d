// The string table: the program's messages (1100 upward), the help texts
// of menu items by command number and of system menu items by system
// command number.
#include "core/string_table.h"

#include <algorithm>
#include <iterator>

namespace kv::app {

namespace {

// Maps numbers to fixed texts and builds the one message that needs values filled in. The entries
// form a constant array ordered by number, which load_string searches by halving, so a lookup
// needs no set-up and changes no state. The order is checked while compiling, because the search
// depends on it. Menu help, program messages and system menu help share this one array, and their
// number ranges do not overlap.
struct Entry {
    // The search key. Gaps are allowed, as between 209 and 211 or 1167 and 1169, and a number in a
    // gap is simply not found. A new entry belongs at its place in the numeric order, whatever
    // group its text is about.
    int number;
    // Points to a string literal, which lives as long as the program. The pointer that load_string
    // hands out can therefore be kept, and must not be freed or written through.
    const char *text;
};

// Sorted by number.
constexpr Entry kStrings[] = {
    // menu help texts
    {201, "Open and view file"},
    {202, "Display selected file structure"},
    {203, "Display file statistics"},
    {204, "Create a new database file"},
    {205, "Delete a file and/or structure"},
    {206, "Import an existing .DBF"},
    {207, "Print defined file list"},
    {208, "Read the table in another code page"},
    {209, "Close all windows and end Korvane"},
    {211, "Reindex, modify, add, or delete an index"},
    {212, "Remove records with delete flags"},
    {213, "Edit file description"},
    {221, "Define a viewing table"},
    {231, "Display in lowercase only"},
    {232, "Select and configure printer"},
    {241, "Help Index"},
    {242, "Keyboard Help"},
    {243, "Help on Help"},
    {244, "General information about Korvane"},
    {301, "Edit Structure"},
    {304, "Print structure"},
    {321, "Update this record"},
    {322, "Add a new record"},
    {323, "Delete the highlighted record"},
    {324, "Edit/display memo"},
    {328, "Undo the last change to a record"},
    {329, "Copy the current cell"},
    {331, "Find next occurrence of search string"},
    {332, "Search the database for a defined value"},
    {335, "Paste into the current cell"},
    {341, "Print this file"},
    {351, "Define a filter to restrict view"},
    {361, "Select/Define relationship"},
    {371, "Count, range and totals of every column"},
    {372, "Chart a column of the records shown"},
    {391, "Save memo in .dbt file"},
    {392, "Import memo from a text file"},
    {393, "Save memo to a text file"},
    {394, "Print memo"},
    {401, "Undo last change"},
    {402, "Cut selected text to clipboard"},
    {403, "Copy selected text to clipboard"},
    {404, "Paste clipboard text to current position"},
    {405, "Delete selected text"},
    {406, "Select all text"},
    {407, "Insert date/time string at cursor"},
    // program messages
    {1100, "Physical file exists. Use FILE IMPORT."},
    {1101, "Invalid character in file name."},
    {1102, "Invalid character in field name."},
    {1103, "File already defined."},
    {1104, "File must be described."},
    {1105, "File name must be defined."},
    {1106, "Numbers only allowed."},
    {1107, "Field name required."},
    {1108, "First letter must be alphabetic."},
    {1109, "Duplicate field name."},
    {1110, "Passsword not on file. Aborting."},
    {1111, "Fields for selected file not found."},
    {1112, "Search string not found."},
    {1113, "Sequence already on file."},
    {1114, "Field must have length."},
    {1115, "Max numeric length is 19."},
    {1116, "Max decimals is field length - 2."},
    {1117, "File creation error."},
    {1118, "File open in another window. Close it first."},
    {1119, "File kvindex.dbf missing. Aborting."},
    {1120, "File kvindex.ntx missing. Aborting."},
    {1121, "Index expression required."},
    {1122, "File name required."},
    {1123, "Index name already defined."},
    {1124, "Index make error."},
    {1125, "Index file already exists."},
    {1126, "No memory for dialog box."},
    {1127, "Max field length is 1024."},
    {1128, "Date format error. MM/DD/YY required."},
    {1129, "Logical values ynYNtfTF only allowed."},
    {1130, "Too many signs."},
    {1131, "Sign must be in first position."},
    {1132, "Too many decimals."},
    {1133, "Form edit active. Finish it first."},
    {1134, "Cannot allocate memory for memo edit."},
    {1135, "Edit control out of space."},
    {1136, "File kvfields.dbf missing. Aborting."},
    {1137, "File kvfields.ntx missing. Aborting."},
    {1138, "File does not exist."},
    {1139, "Selected Index does not match DBF."},
    {1140, "Close fields window(s) first!"},
    {1141, "Delete not allowed on KV system file."},
    {1142, "Help not available for menu item."},
    {1143, "Expression must evaluate as logical TRUE or FALSE."},
    {1144, "No records found that pass filter."},
    {1145, "Unique table name required."},
    {1146, "Table description required."},
    {1147, "File kvtabfld (dbf or ntx) does not exist."},
    {1148, "Unable to evaluate expression."},
    {1149, "Expression must evaluate as Character string."},
    {1150, "Out of memory."},
    {1151, "Table Definition file open. Close first."},
    {1152, "Relations file KVRELATE (dbf or ntx) not found."},
    {1153, "Join dialog active. Complete or cancel first."},
    {1154, "File-Index pair already defined."},
    {1155, "No records found that match join key."},
    {1156, "Forms Definition file open. Close first."},
    {1157, "Invalid character in form name."},
    {1158, "Form already defined."},
    {1159, "Form must have caption."},
    {1160, "Form must have name."},
    {1161, "Relations file open. Close first."},
    {1162, "Cannot edit result of expression."},
    {1163, "Use Edit Memo menu item for memos."},
    {1164, "Field Edit allowed on data windows only."},
    {1165, "Field Edit not allowed on joined windows."},
    {1166, "Only one active field edit allowed."},
    {1167, "Printer error!"},
    {1169, "User aborted print job"},
    // the day of a well-formed date that does not exist (1128 is for its shape)
    {1170, "No such date. Check the month and day."},
    // system menu items
    {61440, "Size program window with cursor keys."},
    {61456, "Move program window with cursor keys."},
    {61472, "Iconify program window."},
    {61488, "Maximize program window."},
    {61536, "Close session and exit."},
    {61728, "Restore window to original size."},
    {61744, "Access the Task Manager."},
};

// An entry out of order, such as 1170 placed before 1169, stops the build here instead of making
// some lookups miss at run time. Equal neighbours pass this test, because neither is less than the
// other; the search would then return the first of them, so uniqueness has to be kept by hand.
static_assert(std::is_sorted(std::begin(kStrings), std::end(kStrings),
                             [](const Entry &a, const Entry &b) { return a.number < b.number; }));

}  // namespace

// Puts both numbers in as decimal text without checking them. The test that held is known and
// smaller than counted is made beforehand, by cut_short() in warn_if_cut_short, which also trims
// the name so that no padding stands before " is". For "CUST", 120 and 95 the first line reads
// "CUST is damaged or cut short: its header counts 120 records, the file holds 95."
std::string cut_short_text(const std::string &name, long long counted, long long held) {
    return name + " is damaged or cut short: its header counts " + std::to_string(counted) +
           " records, the file holds " + std::to_string(held) +
           ".\nIt is shown as it is; nothing is written to it until a record is changed.";
}

// A caller must be ready for nullptr with a number that is not in the array, and must test for it
// before making a std::string of the result.
const char *load_string(int number) {
    const auto *end = std::end(kStrings);
    // Finds the first entry whose number is not below the one asked for, which need not be an
    // exact match. Asking for 1118 stops at its own entry; asking for 1168 stops at 1169.
    const auto *it = std::lower_bound(std::begin(kStrings), end, number,
                                      [](const Entry &e, int n) { return e.number < n; });
    // The end test has to come first: a number above 61744 yields the end position, which must not
    // be read. The comparison of numbers then turns the near miss of 1168 against 1169 into
    // nullptr.
    return it != end && it->number == number ? it->text : nullptr;
}

}  // namespace kv::app
