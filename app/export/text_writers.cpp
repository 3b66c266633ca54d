// The CSV and JSON writers: RFC 4180 with CRLF line ends and a heading of
// the column names, and a JSON array of one object a record.  Both are the
// formats of kvdb's dump (--format csv, --format json), made by the same
// value-to-text routines, so that an export and a dump of the same records
// are the same bytes.
#include <cctype>

#include "export/export_writer.h"
#include "value_text.h"

namespace kv::app {

namespace {

// Builds each line in line_ and hands it to the file in a single write, so a record whose memo
// cannot be read leaves no part of its line there. The record must be the table's current one: the
// deletion mark and the field bytes are taken from it, while `number` goes only to value() and the
// failure message.
class CsvWriter : public ExportWriter {
  public:
    CsvWriter(const ExportColumns &columns, ExportFile &file)
        : columns_(columns), file_(file), fast_(columns.codec().code_page(), true) {
        const bool deleted = !columns_.deleted_column().empty();
        std::string line = columns_.deleted_column();
        for (size_t k = 0; k < columns_.columns().size(); ++k) {
            // With the deletion column in front, the first column needs a comma as well.
            if (k > 0 || deleted) line += ',';
            line += kv::sql::csv_field(columns_.columns()[k].name);
        }
        file_.write(line + "\r\n");
    }

    bool record(int32_t number) override {
        line_.clear();
        const bool deleted = !columns_.deleted_column().empty();
        // The mark is an asterisk or an empty cell: for two columns holding 1 and 2, a deleted
        // record gives "*,1,2" and any other ",1,2".
        if (deleted && d4deleted() == 1) line_ += '*';
        const char *image = f4record();
        const std::vector<ExportColumn> &columns = columns_.columns();
        for (size_t k = 0; k < columns.size(); ++k) {
            if (k > 0 || deleted) line_ += ',';
            // The quick path appends the cell straight from the record's bytes. A column with
            // code, or a field for which append() returns false, goes through value() below.
            if (!columns[k].code && fast_.append(line_, columns[k].field, image)) continue;
            const std::optional<kv::sql::Value> value = columns_.value(k, number);
            if (!value) return memo_failed(number);
            line_ += kv::sql::csv_field(kv::sql::plain_text(*value));
        }
        line_ += "\r\n";
        file_.write(line_);
        return file_.ok();
    }
    bool finish() override { return file_.ok(); }

  private:
    bool memo_failed(int32_t number) {
        file_.fail("the memo of record " + std::to_string(number) + " cannot be read");
        return false;
    }
    const ExportColumns &columns_;
    ExportFile &file_;
    const kv::sql::FastCsvCells fast_;
    std::string line_;
};

// The array is written in pieces: "[" at construction, the separator ahead of each object because
// the last record is not known in advance, and the closing bracket in finish(). Without records
// the file is "[]" and a line feed.
class JsonWriter : public ExportWriter {
  public:
    JsonWriter(const ExportColumns &columns, ExportFile &file) : columns_(columns), file_(file) {
        file_.write("[");
        // Quoted once here, as the keys are the same for each record; keys_[k] must stay in step
        // with column k.
        for (const ExportColumn &c : columns_.columns()) keys_.push_back(kv::sql::json_string(c.name));
        for (char c : columns_.deleted_column())
            deleted_key_ += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }

    bool record(int32_t number) override {
        line_ = written_ > 0 ? ",\n" : "\n";
        line_ += " {\"_recno\": " + std::to_string(number);
        if (!deleted_key_.empty())
            line_ += ", \"" + deleted_key_ + "\": " + (d4deleted() == 1 ? "true" : "false");
        for (size_t k = 0; k < keys_.size(); ++k) {
            const std::optional<kv::sql::Value> value = columns_.value(k, number);
            // Returning ahead of the write drops the half-built object and leaves written_ as it
            // was.
            if (!value) {
                file_.fail("the memo of record " + std::to_string(number) + " cannot be read");
                return false;
            }
            line_ += ", " + keys_[k] + ": " + kv::sql::json_value(*value);
        }
        line_ += "}";
        file_.write(line_);
        ++written_;
        return file_.ok();
    }
    bool finish() override {
        file_.write(written_ > 0 ? "\n]\n" : "]\n");
        return file_.ok();
    }

  private:
    const ExportColumns &columns_;
    ExportFile &file_;
    std::vector<std::string> keys_;
    std::string deleted_key_;
    std::string line_;
    int64_t written_ = 0;
};

}  // namespace

std::unique_ptr<ExportWriter> make_csv_writer(const ExportColumns &columns, ExportFile &file) {
    return std::make_unique<CsvWriter>(columns, file);
}

std::unique_ptr<ExportWriter> make_json_writer(const ExportColumns &columns, ExportFile &file) {
    return std::make_unique<JsonWriter>(columns, file);
}

std::unique_ptr<ExportWriter> make_export_writer(ExportFormat format, const ExportColumns &columns,
                                                 ExportFile &file, const std::string &sheet_name) {
    switch (format) {
        case ExportFormat::csv:
            return make_csv_writer(columns, file);
        case ExportFormat::json:
            return make_json_writer(columns, file);
        case ExportFormat::xlsx:
            return make_xlsx_writer(columns, file, sheet_name);
    }
    // Reached only for a value outside the enumerators.
    return nullptr;
}

}  // namespace kv::app
