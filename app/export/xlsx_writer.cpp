// The Excel writer, over libxlsxwriter in its constant-memory mode (rows go
// to a temporary file as they are written, so a large table takes no more
// memory than a small one): a bold heading row of the column names, then
// one row a record (led by the deletion mark as a boolean while the window
// shows deleted records).  Numbers are numbers in their field's decimals, dates
// Excel dates shown as CCYY-MM-DD, logicals booleans, null values empty
// cells, memos and other text strings (a line break a line feed, as cells
// hold it).
#include <xlsxwriter.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "export/export_writer.h"

namespace kv::app {

namespace {

using kv::sql::Value;

// A cell holds at most 32,767 characters.
constexpr size_t kCellCharacters = 32767;
// Excel keeps 15 significant digits of a number: a longer one is kept as text.
constexpr int kExactDigits = 15;

// The characters of UTF-8 text (each lead byte starts one).
size_t characters(std::string_view text) {
    size_t n = 0;
    for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// The text cut to its first `limit` characters.
std::string first_characters(std::string_view text, size_t limit) {
    size_t n = 0, at = 0;
    for (; at < text.size(); ++at) {
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && n++ == limit) break;
    }
    return std::string(text.substr(0, at));
}

// CR LF and a lone CR as a cell's line break, LF.
std::string cell_lines(std::string text) {
    size_t out = 0;
    for (size_t k = 0; k < text.size(); ++k) {
        if (text[k] == '\r') {
            text[out++] = '\n';
            if (k + 1 < text.size() && text[k + 1] == '\n') ++k;
            continue;
        }
        text[out++] = text[k];
    }
    text.resize(out);
    return text;
}

int significant_digits(const std::string &number) {
    int digits = 0;
    bool leading = true;
    for (char c : number) {
        if (c == 'e' || c == 'E') break;
        if (c < '0' || c > '9') continue;
        if (leading && c == '0') continue;
        leading = false;
        ++digits;
    }
    return digits;
}

class XlsxWriter : public ExportWriter {
  public:
    XlsxWriter(const ExportColumns &columns, ExportFile &file, const std::string &sheet_name)
        : columns_(columns), file_(file) {
        const std::string target = file.target();
        const size_t slash = target.rfind('/');
        directory_ = slash == std::string::npos ? "." : target.substr(0, slash + 1);
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE;
        options.tmpdir = directory_.data();
        options.use_zip64 = LXW_TRUE;
        book_ = workbook_new_opt(file.temporary().c_str(), &options);
        if (book_) sheet_ = workbook_add_worksheet(book_, sheet_name.empty() ? nullptr : sheet_name.c_str());
        if (!book_ || !sheet_) {
            file_.fail("the workbook cannot be made");
            return;
        }
        lxw_format *bold = workbook_add_format(book_);
        format_set_bold(bold);
        date_ = workbook_add_format(book_);
        format_set_num_format(date_, "yyyy-mm-dd");
        const std::vector<ExportColumn> &list = columns_.columns();
        // The deletion mark, when the window shows deleted records, leads.
        if (!columns_.deleted_column().empty()) {
            first_ = 1;
            worksheet_set_column(sheet_, 0, 0, 11, nullptr);
            worksheet_write_string(sheet_, 0, 0, columns_.deleted_column().c_str(), bold);
        }
        for (size_t k = 0; k < list.size(); ++k) {
            const auto col = static_cast<lxw_col_t>(k + first_);
            const D4FIELD &f = list[k].field;
            lxw_format *number = nullptr;
            if (!list[k].code && (f.type == 'N' || f.type == 'F')) {
                number = workbook_add_format(book_);
                const std::string layout =
                    f.decimals > 0 ? "0." + std::string(static_cast<size_t>(f.decimals), '0') : "0";
                format_set_num_format(number, layout.c_str());
            }
            numbers_.push_back(number);
            double width = f.type == 'D' ? 11 : f.type == 'M' ? 40 : f.width + 1;
            width = std::max<double>(width, static_cast<double>(characters(list[k].name)) + 2);
            worksheet_set_column(sheet_, col, col, std::min(width, 60.0), nullptr);
            worksheet_write_string(sheet_, 0, col, list[k].name.c_str(), bold);
        }
        worksheet_freeze_panes(sheet_, 1, 0);
    }
    ~XlsxWriter() override {
        if (book_) workbook_close(book_);  // frees it; the caller removes the file
    }

    bool record(int32_t number) override {
        if (!book_ || !file_.ok()) return false;
        if (row_ + 1 >= LXW_ROW_MAX) {
            file_.fail("an Excel worksheet holds at most " + std::to_string(LXW_ROW_MAX - 1) +
                       " records below its heading; export the others to CSV or JSON");
            return false;
        }
        // Each row goes to the temporary file when the next one begins.
        if (row_ % 1024 == 0 && !rows_written()) return false;
        ++row_;
        if (first_) {
            const lxw_error rc = worksheet_write_boolean(sheet_, row_, 0, d4deleted() == 1, nullptr);
            if (rc != LXW_NO_ERROR) {
                file_.fail("record " + std::to_string(number) + ": " + lxw_strerror(rc));
                return false;
            }
        }
        for (size_t k = 0; k < columns_.columns().size(); ++k) {
            const std::optional<Value> value = columns_.value(k, number);
            if (!value) {
                file_.fail("the memo of record " + std::to_string(number) + " cannot be read");
                return false;
            }
            const lxw_error rc = cell(static_cast<lxw_col_t>(k + first_), numbers_[k], *value);
            if (rc != LXW_NO_ERROR) {
                file_.fail(std::string("record ") + std::to_string(number) + ": " +
                           lxw_strerror(rc));
                return false;
            }
        }
        return true;
    }

    bool finish() override {
        if (!book_) return false;
        // The last row goes to the rows' temporary file now, so that a
        // failed write of it is seen too (the library does not check).
        lxw_worksheet_write_single_row(sheet_);
        rows_written();
        errno = 0;
        const lxw_error rc = file_.ok() ? workbook_close(book_) : LXW_NO_ERROR;
        if (!file_.ok()) workbook_close(book_);
        book_ = nullptr;
        if (rc != LXW_NO_ERROR) {
            const char *system = errno != 0 ? std::strerror(errno) : nullptr;
            file_.fail(std::string("writing ") + file_.target() + ": " + lxw_strerror(rc) +
                       (system ? std::string(" (") + system + ")" : std::string()));
        }
        return file_.ok();
    }

    std::string note() const override {
        if (cut_ == 0) return {};
        return std::to_string(cut_) + (cut_ == 1 ? " text was" : " texts were") +
               " longer than an Excel cell holds (32,767 characters) and " +
               (cut_ == 1 ? "was" : "were") + " cut to fit.";
    }

  private:
    // In constant-memory mode the rows go to a temporary file whose write
    // failures the library ignores (it would put a cut-off sheet into the
    // workbook): its state is checked here.
    bool rows_written() {
        FILE *rows = sheet_->optimize_tmpfile;
        if (rows && (std::fflush(rows) != 0 || std::ferror(rows))) {
            file_.fail("writing " + file_.target() + ": " + std::strerror(errno ? errno : EIO));
            return false;
        }
        return file_.ok();
    }

    lxw_error cell(lxw_col_t col, lxw_format *number_format, const Value &value) {
        switch (value.kind) {
            case Value::null:
                return LXW_NO_ERROR;
            case Value::number: {
                if (significant_digits(value.text) > kExactDigits) break;
                return worksheet_write_number(sheet_, row_, col, std::strtod(value.text.c_str(), nullptr),
                                              number_format);
            }
            case Value::logical:
                return worksheet_write_boolean(sheet_, row_, col, value.is_true() ? 1 : 0, nullptr);
            case Value::date: {
                // Excel's day numbers are sound from 1900-03-01 on; an
                // earlier date is written as its ISO text.
                if (value.text < "19000301") break;
                lxw_datetime date{};
                date.year = std::atoi(value.text.substr(0, 4).c_str());
                date.month = std::atoi(value.text.substr(4, 2).c_str());
                date.day = std::atoi(value.text.substr(6, 2).c_str());
                return worksheet_write_datetime(sheet_, row_, col, &date, date_);
            }
            default:
                break;
        }
        std::string text =
            value.kind == Value::date ? kv::sql::iso_date(value.text) : cell_lines(value.text);
        if (text.empty()) return LXW_NO_ERROR;
        if (characters(text) > kCellCharacters) {
            text = first_characters(text, kCellCharacters);
            ++cut_;
        }
        return worksheet_write_string(sheet_, row_, col, text.c_str(), nullptr);
    }

    const ExportColumns &columns_;
    ExportFile &file_;
    std::string directory_;
    lxw_workbook *book_ = nullptr;
    lxw_worksheet *sheet_ = nullptr;
    lxw_format *date_ = nullptr;
    std::vector<lxw_format *> numbers_;
    lxw_row_t row_ = 0;
    lxw_col_t first_ = 0;  // the column of the first of the window's columns
    int64_t cut_ = 0;
};

}  // namespace

std::unique_ptr<ExportWriter> make_xlsx_writer(const ExportColumns &columns, ExportFile &file,
                                               const std::string &sheet_name) {
    return std::make_unique<XlsxWriter>(columns, file, sheet_name);
}

}  // namespace kv::app
