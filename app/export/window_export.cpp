// The Export command: the file dialog, the walk over the window's records
// with the progress box, the writer of the chosen format, and the outcome.
#include "export/window_export.h"

#include <strings.h>

#include <cstring>

#include "analysis/window_records.h"
#include "core/app_state.h"
#include "core/text.h"

namespace kv::app {

namespace {

// Indexed by ExportFormat's value, so the order must be that of the enumerators and of
// export_types().
constexpr const char *kExtensions[] = {".csv", ".xlsx", ".json"};

// What the program remembers between exports while it runs: the type and
// the folder chosen last.
struct ExportChoice {
    // An index into kExtensions and at the same time the value of an ExportFormat.
    int type = 0;
    std::string directory;
};

// Ignores case and wants at least one character of file name ahead of the extension: "/tmp/a.csv"
// passes, "/tmp/.csv" does not.
bool ends_with_extension(const std::string &path, const char *extension) {
    const size_t n = std::strlen(extension);
    const size_t slash = path.rfind('/');
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    return path.size() > base + n &&
           strcasecmp(path.c_str() + path.size() - n, extension) == 0;
}

// Gives the folder without its closing slash, which export_command adds again when it builds the
// offered path.
std::string directory_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

std::vector<std::string> export_types() {
    return {"CSV, comma-separated values (*.csv)", "Excel workbook (*.xlsx)", "JSON (*.json)"};
}

std::optional<ExportFormat> export_format_of(const std::string &path) {
    for (int k = 0; k < 3; ++k)
        if (ends_with_extension(path, kExtensions[k])) return static_cast<ExportFormat>(k);
    return std::nullopt;
}

// `format` goes in as the dialog's choice and comes out as the one to write. With CSV chosen,
// "sales.XLSX" stays as it is and turns the format to xlsx; "sales.txt" becomes "sales.txt.csv".
std::string export_path(const std::string &named, ExportFormat &format) {
    if (const std::optional<ExportFormat> by_name = export_format_of(named)) {
        format = *by_name;
        return named;
    }
    return named + kExtensions[static_cast<int>(format)];
}

namespace {

// The writer keeps references to `columns` and `file`, so both are declared ahead of it. Each
// early return leaves result.ok false.
ExportResult write_records(DataWindow &window, const std::string &path, ExportFormat format) {
    ExportResult result;
    // Deleted records go along while the window shows them, marked.
    const bool with_deleted = window.conditions().showing_deleted();
    WindowRecords records(window, "Export", with_deleted);
    WindowState *s = records.state();
    if (!s) {
        result.problem = "the window is closed";
        return result;
    }
    ExportFile file(path);
    if (!file.ok()) {
        result.problem = file.problem();
        return result;
    }
    ExportColumns columns(*s, records.codec());
    // Must come before the writer is made, because its constructor already writes the heading.
    if (with_deleted) columns.add_deleted_column();
    const std::string sheet = records.codec().decode(trim_right(s->win_table_name));
    std::unique_ptr<ExportWriter> writer = make_export_writer(format, columns, file, sheet);
    platform().set_cursor(CursorKind::wait);
    // A heading that could not be written skips the walk altogether.
    bool more = file.ok() && records.next(true);
    while (more) {
        if (!writer->record(d4recno())) {
            file.fail("record " + std::to_string(d4recno()) + " could not be written");
            break;
        }
        ++result.records;
        // The progress box is reached only at records 4096, 8192 and so on; a false from tick()
        // ends the walk.
        if (result.records % 4096 == 0 && !records.tick(result.records)) break;
        more = records.next(false);
    }
    result.cancelled = records.cancelled();
    // finish() runs only for a walk that was neither cancelled nor failed, so a partial export is
    // never completed.
    const bool complete = !result.cancelled && file.ok() && writer->finish();
    // Read while the writer still exists.
    result.note = writer->note();
    // A workbook left open by a cancel or failure is closed here, in the writer's destructor,
    // ahead of the removal of the temporary file.
    writer.reset();
    platform().set_cursor(CursorKind::arrow);
    if (complete && file.commit()) {
        result.ok = true;
        return result;
    }
    // The temporary file goes with `file`.
    if (!result.cancelled) result.problem = file.problem();
    return result;
}

}  // namespace

ExportResult export_window(DataWindow &window, const std::string &path, ExportFormat format) {
    // The walk has a function of its own, so its records, writer and file are destroyed before the
    // unlock below.
    ExportResult result = write_records(window, path, format);
    // The walk went back to the record that was current, which locked it
    // again: other programs may write it while the user looks on.
    window.select_own();
    d4unlock(-1);
    return result;
}

Changed export_command(CommandContext &context) {
    if (!context.data_window) return Changed::nothing;
    DataWindow &window = *context.data_window;
    WindowState *s = window.state();
    if (!s) return Changed::nothing;
    // Held by reference: what is stored below is offered at the next export.
    ExportChoice &choice = app().part<ExportChoice>();
    const std::string folder = choice.directory.empty() ? app().data_path : choice.directory;
    const std::string table = trim_right(s->win_table_name);
    int type = choice.type;
    // For example, folder "/data", table "SALES" and type 1 offer "/data/SALES.xlsx".
    const std::string offered = (folder.empty() ? std::string() : folder + "/") +
                                window.table().codec().decode(table) + kExtensions[type];
    const std::string named =
        platform().save_file_name(window.id(), "Export", offered, export_types(), type);
    // export_window needs the window's table and index selected; doing it ahead of the return
    // covers a dismissed dialog too.
    window.select_own();
    if (named.empty()) return Changed::nothing;
    // The type is cast to ExportFormat and indexes kExtensions, so a value outside 0 to 2 falls
    // back to CSV.
    if (type < 0 || type > 2) type = 0;
    ExportFormat format = static_cast<ExportFormat>(type);
    const std::string path = export_path(named, format);
    // Takes the final format, which a typed extension may have changed from the dialog's type.
    // Both choices are kept even when the export then fails or is cancelled.
    choice.type = static_cast<int>(format);
    choice.directory = directory_of(path);

    const ExportResult result = export_window(window, path, format);
    window.select_own();
    if (result.cancelled) return Changed::nothing;
    if (!result.ok) {
        platform().message_box(window.id(),
                               "The records could not be exported: " + result.problem +
                                   ".\nNo file was written.",
                               "Korvane", MessageIcon::stop, MessageButtons::ok);
    } else {
        std::string text = std::to_string(result.records) +
                           (result.records == 1 ? " record" : " records") + " exported to " +
                           path + ".";
        if (!result.note.empty()) text += "\n" + result.note;
        platform().message_box(window.id(), text, "Korvane", MessageIcon::information,
                               MessageButtons::ok);
    }
    window.select_own();
    return Changed::nothing;
}

}  // namespace kv::app
