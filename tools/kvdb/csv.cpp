// Comma-separated values as RFC 4180 has them: fields in double quotes may
// hold commas, quotes (doubled) and line breaks; records end with CRLF or LF.
#include "kvdb.h"

namespace kvdb {

bool CsvReader::next(std::vector<std::string> &fields) {
    fields.clear();
    if (at_ >= text_.size()) return false;
    record_line_ = line_;
    std::string field;
    bool quoted = false;
    for (;;) {
        if (at_ >= text_.size()) {  // last record without a line break
            fields.push_back(std::move(field));
            return true;
        }
        char c = text_[at_];
        if (c == '"') {
            if (!field.empty())
                fail("line " + std::to_string(line_) + ": a quote inside an unquoted field");
            quoted = true;
            ++at_;
            for (;;) {
                if (at_ >= text_.size())
                    fail("line " + std::to_string(record_line_) + ": a quoted field is not closed");
                char q = text_[at_++];
                if (q == '"') {
                    if (at_ < text_.size() && text_[at_] == '"') {
                        field += '"';
                        ++at_;
                        continue;
                    }
                    break;
                }
                if (q == '\n') ++line_;
                field += q;
            }
            if (at_ < text_.size() && text_[at_] != ',' && text_[at_] != '\n' &&
                !(text_[at_] == '\r' && at_ + 1 < text_.size() && text_[at_ + 1] == '\n') &&
                !(text_[at_] == '\r' && at_ + 1 == text_.size()))
                fail("line " + std::to_string(line_) + ": text after a closing quote");
            continue;
        }
        if (c == ',') {
            fields.push_back(std::move(field));
            field.clear();
            quoted = false;
            ++at_;
            continue;
        }
        if (c == '\n' || (c == '\r' && (at_ + 1 == text_.size() || text_[at_ + 1] == '\n'))) {
            at_ += c == '\r' ? 2 : 1;
            if (at_ > text_.size()) at_ = text_.size();
            ++line_;
            fields.push_back(std::move(field));
            return true;
        }
        if (quoted) fail("line " + std::to_string(line_) + ": text after a closing quote");
        field += c;
        ++at_;
    }
}

size_t CsvReader::skip_byte_order_mark(std::string_view text) {
    return kv::text::byte_order_mark(text);
}

std::string csv_field(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace kvdb
