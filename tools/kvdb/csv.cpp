// Comma-separated values as RFC 4180 has them: fields in double quotes may
// hold commas, quotes (doubled) and line breaks; records end with CRLF or LF.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kvdb.h"

namespace kvdb {

namespace {

constexpr size_t kChunk = 1 << 20;  // bytes read from a stream at a time

}  // namespace

// A record of a stream (a line, or the lines of a quoted field's line breaks)
// is held whole while it is read: beyond this it is refused, so that an
// endless line takes no more memory than this.
const size_t kCsvRecordLimit = size_t{64} << 20;

bool CsvReader::have(size_t at) {
    while (at >= text_.size()) {
        if (fd_ < 0 || ended_) return false;
        if (at - record_start_ >= kCsvRecordLimit)
            fail("line " + std::to_string(record_line_ > 0 ? record_line_ : line_) +
                 ": a record longer than " + std::to_string(kCsvRecordLimit >> 20) +
                 " MB (a line without its end?)");
        // Keep the record being read (it starts at record_start_) and what
        // follows; drop what went before.
        if (record_start_ > 0) {
            buffer_.erase(0, record_start_);
            dropped_ += static_cast<int64_t>(record_start_);
            at -= record_start_;
            at_ -= record_start_;
            record_start_ = 0;
        }
        const size_t old = buffer_.size();
        buffer_.resize(old + kChunk);
        ssize_t got;
        do got = ::read(fd_, buffer_.data() + old, kChunk);
        while (got < 0 && errno == EINTR);
        if (got < 0) fail("reading " + name_ + " failed: " + std::strerror(errno));
        buffer_.resize(old + static_cast<size_t>(got));
        if (got == 0) ended_ = true;
        text_ = buffer_;
    }
    return true;
}

bool CsvReader::next(std::vector<std::string> &fields) {
    fields.clear();
    if (fd_ >= 0 && !started_) {
        started_ = true;
        have(2);
        at_ = skip_byte_order_mark(text_);
    }
    record_start_ = at_;
    if (!have(at_)) return false;
    record_line_ = line_;
    std::string field;
    bool quoted = false;
    for (;;) {
        if (!have(at_)) {  // last record without a line break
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
                if (!have(at_))
                    fail("line " + std::to_string(record_line_) + ": a quoted field is not closed");
                char q = text_[at_++];
                if (q == '"') {
                    if (have(at_) && text_[at_] == '"') {
                        field += '"';
                        ++at_;
                        continue;
                    }
                    break;
                }
                if (q == '\n') ++line_;
                field += q;
            }
            if (have(at_) && text_[at_] != ',' && text_[at_] != '\n' &&
                !(text_[at_] == '\r' && have(at_ + 1) && text_[at_ + 1] == '\n') &&
                !(text_[at_] == '\r' && !have(at_ + 1)))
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
        if (c == '\n' || (c == '\r' && (!have(at_ + 1) || text_[at_ + 1] == '\n'))) {
            at_ += c == '\r' && have(at_ + 1) ? 2 : 1;
            ++line_;
            fields.push_back(std::move(field));
            return true;
        }
        if (quoted) fail("line " + std::to_string(line_) + ": text after a closing quote");
        // The plain run up to the next special character goes in one piece.
        size_t end = at_ + 1;
        while (end < text_.size() && text_[end] != ',' && text_[end] != '"' && text_[end] != '\n' &&
               text_[end] != '\r')
            ++end;
        field.append(text_.data() + at_, end - at_);
        at_ = end;
    }
}

size_t CsvReader::skip_byte_order_mark(std::string_view text) {
    return kv::text::byte_order_mark(text);
}

}  // namespace kvdb
