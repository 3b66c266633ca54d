// The writers of the three export formats.  Each gets the heading once,
// then the records one by one, and writes into an ExportFile.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "export/export_columns.h"
#include "export/export_file.h"

namespace kv::app {

enum class ExportFormat { csv, xlsx, json };

class ExportWriter {
  public:
    virtual ~ExportWriter() = default;
    // False when the record cannot be written; the file then holds the
    // reason (ExportFile::problem).
    virtual bool record(int32_t number) = 0;
    // Ends the file's contents (the file is committed by the caller).
    virtual bool finish() = 0;
    // What the user should know about a complete export ("" for nothing):
    // texts cut to fit a cell.
    virtual std::string note() const { return {}; }
};

// Writes the heading at once.  `columns` and `file` outlive the writer.
std::unique_ptr<ExportWriter> make_export_writer(ExportFormat format, const ExportColumns &columns,
                                                 ExportFile &file, const std::string &sheet_name);

// The writers of each format (text_writers.cpp, xlsx_writer.cpp).
std::unique_ptr<ExportWriter> make_csv_writer(const ExportColumns &columns, ExportFile &file);
std::unique_ptr<ExportWriter> make_json_writer(const ExportColumns &columns, ExportFile &file);
std::unique_ptr<ExportWriter> make_xlsx_writer(const ExportColumns &columns, ExportFile &file,
                                               const std::string &sheet_name);

}  // namespace kv::app
