// Field values between the user's text and the stored record: reading whole
// fields and memos, and checking typed values before anything is written.
#include <cstring>
#include <vector>

#include "kvdb.h"

namespace kvdb {

namespace {

std::string upper(std::string_view text) {
    std::string out(text);
    for (char &c : out) c = static_cast<char>(u4toupper(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

// Ignores the case and outer spaces of the given name, but compares with f4name exactly as it is
// returned. Gives -1 when nothing matches; field numbers start at 1.
F4REF field_named(const std::string &name) {
    std::string wanted = upper(trim(name));
    if (wanted.empty() || wanted.size() > 10) return -1;
    for (int16_t j = 1; j <= f4num_fields(); ++j) {
        F4REF ref = f4j_ref(j);
        if (wanted == f4name(ref)) return ref;
    }
    return -1;
}

// Returns the field at its full width, padding included, so callers trim it themselves if they
// need to.
std::string field_text(F4REF ref) {
    const char *at = f4ptr(ref);
    int16_t width = f4width(ref);
    if (at == nullptr || width <= 0) return "";
    return std::string(at, static_cast<size_t>(width));
}

std::string memo_text(F4REF ref, int32_t record) {
    // A blank pointer is no memo (dump --lenient blanks one it cannot read).
    if (trim(field_text(ref)).empty()) return "";
    std::vector<char> buffer(static_cast<size_t>(kMemoLimit) + 1);
    int16_t length = m3read(ref, record, buffer.data(), static_cast<int16_t>(buffer.size()));
    check(length, "reading the memo of record " + std::to_string(record));
    return std::string(buffer.data(), static_cast<size_t>(length));
}

bool memo_block_headers(const Table &table) {
    // The value -1 means not asked yet. The first table's answer is kept for the whole process,
    // whatever table later calls pass.
    static int layout = -1;  // one table a run
    if (layout < 0) layout = m4layout(table.ref) == 1 ? 1 : 0;
    return layout == 1;
}

int16_t write_memo(const Table &table, F4REF ref, int32_t record, const std::string &text) {
    // The cast keeps the length intact only for text that has passed memo_problem.
    const auto length = static_cast<int16_t>(text.size());
    // The table stays selected after the call, and the engine's return code goes to the caller
    // unexamined.
    d4select(table.ref);
    return memo_block_headers(table) ? m4write(ref, record, text.data(), length)
                                     : m3write(ref, record, text.data(), length);
}

std::optional<std::string> stored_form(const D4FIELD &field, std::string_view value,
                                       std::string &error) {
    return kv::sql::stored_form(field, value, table_text(), error);
}

}  // namespace kvdb
