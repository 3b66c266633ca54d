// The program's string table: its messages and the help texts of the menu
// items, looked up by number.
#pragma once

#include <string>

namespace kv::app {

// The text of a string-table entry, or nullptr when there is none.
const char *load_string(int number);

// The numbers of the program's messages (shown through the error box).
namespace msg {
constexpr int file_already_defined = 1103;
constexpr int password_not_on_file = 1110;
constexpr int fields_not_found = 1111;
constexpr int file_creation_error = 1117;
constexpr int file_open_elsewhere = 1118;
constexpr int kvindex_table_missing = 1119;
constexpr int kvindex_index_missing = 1120;
constexpr int form_edit_active = 1133;
constexpr int kvfields_table_missing = 1136;
constexpr int kvfields_index_missing = 1137;
constexpr int file_does_not_exist = 1138;
constexpr int index_does_not_match = 1139;
constexpr int close_fields_windows = 1140;
constexpr int delete_system_file = 1141;
constexpr int help_not_available = 1142;
constexpr int out_of_memory = 1150;
constexpr int table_definition_open = 1151;
constexpr int relations_open = 1161;
}  // namespace msg

// The texts of the program's boxes that have no number of their own; every
// caller shows them from here.
namespace text {
constexpr const char *terminate_forms = "Terminate current forms first!";
constexpr const char *terminate_memo_edit = "Terminate memo edit first!";
constexpr const char *exit_question = "Exit... Are You Sure?";
constexpr const char *exit_caption = "Korvane Exit ";
constexpr const char *file_empty_add = "File empty. Add records?";
constexpr const char *not_available_yet = " is not available yet.";  // after the name
constexpr const char *is_empty = " is empty!";                       // after the table name
}  // namespace text

// "<name> is damaged or cut short: its header counts <counted> records, the
// file holds <held>." and a line saying that it is shown as it is.
std::string cut_short_text(const std::string &name, long long counted, long long held);

}  // namespace kv::app
