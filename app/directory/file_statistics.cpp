// File statistics of a directory row.
#include "directory/file_statistics.h"

#include "core/app_state.h"
#include "core/open_by_name.h"
#include "core/open_table.h"
#include "core/table_scope.h"
#include "kvengine.h"

namespace kv::app {

// The product is formed in 64 bits because records already is. Example: 100 records of 50 bytes
// with 5 fields give 5000 + 160 + 33 = 5193 bytes; 5193 / 1024 is 5, and one more shows 6.
int64_t size_in_k(int64_t records, int record_size, int fields) {
    const int64_t bytes = records * record_size + 32 * int64_t{fields} + 33;
    return bytes / 1024 + 1;
}

std::string code_page_words(const std::string &base_name) {
    const AppState &a = app();
    const std::string in_use = table_codepage(base_name);
    // Choices are looked up under the trimmed name in capitals, so padding and letter case of the
    // argument do not matter.
    if (a.codepage_overrides.count(upper(trim_right(base_name))) == 0) return in_use;
    const std::string own =
        codepage_of_table(a.data_file(trim_right(base_name), kTableExtension), a.codepage);
    return in_use + " (chosen; otherwise " + own + ")";
}

// Measures whatever table the engine has selected, so the caller must select it first. The code
// page is not filled in here; the caller adds it.
FileStatistics statistics_of_current_table(const std::string &path, const std::string &name,
                                           const std::string &description) {
    FileStatistics s;
    s.path = path;
    s.name = name;
    s.description = trim_right(description);
    s.records = d4reccount();
    s.fields = f4num_fields();
    s.record_size = f4record_width();
    s.size_k = size_in_k(s.records, s.record_size, s.fields);
    return s;
}

void FileStatisticsFlow::start(DialogSurface &d) {
    d.set_text(dlg126::path, statistics_.path);
    d.set_text(dlg126::name, statistics_.name);
    d.set_text(dlg126::description, statistics_.description);
    d.set_text(dlg126::records, std::to_string(statistics_.records));
    d.set_text(dlg126::fields, std::to_string(statistics_.fields));
    d.set_text(dlg126::record_size, std::to_string(statistics_.record_size));
    d.set_text(dlg126::size_k, std::to_string(statistics_.size_k));
    d.set_text(dlg126::code_page, statistics_.code_page);
    d.focus(dlg126::ok);
}

void FileStatisticsFlow::notify(DialogSurface &d, int control, Notify what) {
    if (what != Notify::clicked) return;
    if (control == dlg126::ok) d.end(1);
    if (control == kIdCancel) d.end(0);
}

Changed file_about_command(CommandContext &context) {
    if (context.file_name.empty()) return Changed::nothing;
    const WindowState *directory = app().windows.lock(context.window);
    // Declared outside the block so that the figures outlive the table, which is closed before the
    // dialog runs.
    FileStatistics statistics;
    {
        // The directory's table and index are current again when the scope ends.
        const TableScope scope(directory ? directory->table_ref : -1,
                               directory ? directory->index_ref : -1);
        OpenTable table = OpenTable::open(context.window, context.file_name, true, false);
        if (!table.has_table()) return Changed::nothing;
        table.select();
        statistics = statistics_of_current_table(app().data_path, context.file_name,
                                                 context.file_description);
        statistics.code_page = code_page_words(context.file_name);
        table.close();
    }
    // The dialog works on copied figures alone, so it needs no open table while the user reads it.
    FileStatisticsFlow flow(std::move(statistics));
    run_dialog(context.window, flow);
    // Back to the directory's remembered record.
    if (const WindowState *d = app().windows.lock(context.window); d && context.file_record > 0) {
        // The window is looked up again, since the earlier pointer may no longer hold after the
        // dialog. Table and index are selected before d4go, which moves within the selected table;
        // without a remembered record nothing is moved.
        d4select(d->table_ref);
        i4select(d->index_ref);
        d4go(context.file_record);
    }
    return Changed::nothing;
}

}  // namespace kv::app
