// New files' names and the code-page mark of new tables.
#include "core/new_files.h"

#include "code_page.h"
#include "core/app_state.h"
#include "kvengine.h"

namespace kv::app {

// Builds the paths of new files and passes the code-page mark of new tables on to kv::text. Only
// the base name and extension are upper-cased, and the directory stays as given: "/data", "stock
// " and ".dbf" give "/data/STOCK.DBF".
std::string new_file_path(const std::string &dir, const std::string &base_name,
                          const std::string &extension) {
    std::string path = dir;
    if (!path.empty() && path.back() != '/') path += '/';
    std::string file = base_name;
    // For an all-blank name the search returns npos, and npos + 1 wraps to 0, so the whole name is
    // erased.
    file.erase(file.find_last_not_of(' ') + 1);
    file += extension;
    for (char &c : file) c = static_cast<char>(u4toupper(static_cast<unsigned char>(c)));
    return path + file;
}

std::string new_data_file(const std::string &base_name, const std::string &extension) {
    return new_file_path(app().data_path, base_name, extension);
}

bool mark_new_table(const std::string &dbf_path, const std::string &code_page, std::string *why) {
    return kv::text::mark_table_code_page(dbf_path, code_page, why);
}

}  // namespace kv::app
