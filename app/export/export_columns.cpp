// The export's columns and their values: fields through the shared value
// readers (the ones kvdb's dump uses), memos through the memo reader,
// expressions evaluated.
#include "export/export_columns.h"

#include <cstdio>
#include <cstring>

#include "core/text.h"
#include "windows/column_code.h"

namespace kv::app {

namespace {

using kv::sql::Value;

// Turns a window's layout into a list of export columns and reads typed values for them from the
// engine's current record. The constructor resolves fields and compiles expressions once; value()
// then runs for each column and record, so the window's table must stay selected and positioned on
// the record asked for. Compiled expressions are held until the destructor frees them.
Value make(Value::Kind kind, std::string text) {
    Value v;
    v.kind = kind;
    v.text = std::move(text);
    return v;
}

// The pointer from f4name is taken as the start of the whole descriptor, which holds only while
// the name is the first member of D4FIELD. The length is bounded because a name may fill its array
// without a closing null.
ExportColumn field_column(F4REF ref, const TextCodec &codec) {
    ExportColumn c;
    c.ref = ref;
    c.field = *reinterpret_cast<const D4FIELD *>(f4name(ref));
    c.name = codec.decode(std::string(c.field.name, strnlen(c.field.name, sizeof c.field.name)));
    return c;
}

}  // namespace

ExportColumns::ExportColumns(const WindowState &state, const TextCodec &codec) : codec_(codec) {
    if (state.win_view_name.empty() || state.view_columns.empty()) {
        // Without a view every field is exported in table order; the engine numbers fields from 1.
        const int16_t count = f4num_fields();
        for (int16_t j = 1; j <= count; ++j) columns_.push_back(field_column(f4j_ref(j), codec));
        return;
    }
    for (const ViewColumn &vc : state.view_columns) {
        if (vc.kind == 'F') {
            const F4REF ref = field_by_name(vc.content);
            if (ref >= 0) columns_.push_back(field_column(ref, codec));
            continue;
        }
        ExportColumn c;
        const std::string heading = trim_right(vc.heading);
        c.name = codec.decode(heading.empty() ? trim_right(vc.content) : heading);
        c.field.type = 'C';
        c.number_text = formats_number(vc.content);
        // A column enters the list only with compiled code. ExportColumn has no destructor, so the
        // copied pointer is freed once, by ~ExportColumns.
        if (e4parse(vc.content.c_str(), &c.code) < 0 || !c.code) continue;
        columns_.push_back(std::move(c));
    }
}

// Sets only the name; the mark is not added to columns_, so a writer has to put it out itself.
// With _DELETED and _DELETED_1 both taken, the loop ends at _DELETED_2.
void ExportColumns::add_deleted_column() {
    std::string name = "_DELETED";
    for (int n = 1; field_by_name(name) >= 0; ++n) name = "_DELETED_" + std::to_string(n);
    deleted_column_ = name;
}

ExportColumns::~ExportColumns() {
    for (ExportColumn &c : columns_)
        if (c.code) h4free_memory(c.code);
}

std::optional<Value> ExportColumns::value(size_t i, int32_t record) const {
    const ExportColumn &c = columns_[i];
    if (c.code) {
        const char *result = e4exec(c.code);
        if (!result) return make(Value::null, "");
        switch (e4type()) {
            case 'N': {
                double number = 0;
                // The result is raw bytes, copied out because the pointer need not be aligned for
                // a double. Fifteen digits hide binary rounding: 0.1 + 0.2 is written as 0.3.
                std::memcpy(&number, result, sizeof number);
                char text[64];
                std::snprintf(text, sizeof text, "%.15g", number);
                return make(Value::number, text);
            }
            case 'L': {
                int16_t flag = 0;
                std::memcpy(&flag, result, sizeof flag);
                return make(Value::logical, flag ? "T" : "F");
            }
            case 'D':
                return kv::sql::date_value(std::string_view(result, strnlen(result, 8)));
            // A negative length is raised to 0, as it would otherwise turn into a huge size.
            default: {
                // As the grid shows it: without the blanks around it.
                const std::string text = kv::sql::trim(std::string_view(
                    result, static_cast<size_t>(std::max<int16_t>(e4length(), 0))));
                if (c.number_text) {
                    // Text such as "   12.50" from STR is exported as a number; text that does not
                    // read as one stays a string.
                    const Value number = kv::sql::number_value(text);
                    if (number.kind == Value::number) return number;
                }
                return make(Value::string, codec_.decode(text));
            }
        }
    }
    // The stored bytes are viewed in place in the record buffer, at the field's offset and width.
    const std::string_view stored(f4record() + c.field.offset, static_cast<size_t>(c.field.width));
    if (c.field.type != 'M') return kv::sql::stored_value(c.field, stored, codec_.code_page());
    // A blank pointer is no memo.
    if (kv::sql::trim(stored).empty()) return make(Value::string, "");
    std::vector<char> buffer(static_cast<size_t>(kv::sql::kMemoLimit) + 1);
    const int16_t length =
        m3read(c.ref, record, buffer.data(), static_cast<int16_t>(buffer.size()));
    if (length < 0) return std::nullopt;
    return make(Value::string, codec_.decode(std::string_view(buffer.data(), length)));
}

}  // namespace kv::app
