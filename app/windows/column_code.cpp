// Column values: field text, dates as shown_date() gives them, expressions
// evaluated.
#include "windows/column_code.h"

#include "core/date_text.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace kv::app {

namespace {

// Only trailing blanks go; leading ones stay. Text of blanks alone gives an empty string.
std::string trim(const std::string &text) {
    const auto end = text.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

std::string lower_ascii(std::string text) {
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A negative reference, as field_by_name() gives for an unknown name, yields an empty value. A
// numeric field 8 wide gets aligned_width 9. Types not listed keep their raw text and set neither
// flag.
ColumnCode::Value field_value(F4REF field) {
    ColumnCode::Value v;
    if (field < 0) return v;
    const char *text = f4str(field);
    v.text = text ? text : "";
    switch (f4type(field)) {
        case 'N':
        case 'F':
            v.numeric = true;
            v.aligned_width = f4width(field) + 1;
            break;
        case 'D':
            v.text = shown_date(v.text);
            break;
        case 'C':
            v.character = true;
            break;
        default:
            break;
    }
    return v;
}

}  // namespace

// A test of the text alone: "STR(PRICE,8,2)" counts as a number. "SUBSTR(NAME,1,3)" also contains
// "str(" and is ruled out by the second search, as is an expression that uses both.
bool formats_number(const std::string &expression) {
    const std::string lower = lower_ascii(expression);
    return lower.find("str(") != std::string::npos && lower.find("substr(") == std::string::npos;
}

F4REF field_by_name(const std::string &name) {
    const std::string wanted = trim(name);
    // A field name in the table has at most 10 characters, so a longer one cannot match.
    if (wanted.empty() || wanted.size() > 10) return -1;
    const int16_t count = f4num_fields();
    for (int16_t j = 1; j <= count; ++j) {
        const F4REF ref = f4j_ref(j);
        const char *field_name = f4name(ref);
        // The lengths must agree first, or "NAM" would match a field called "NAME".
        if (field_name && strnlen(field_name, 11) == wanted.size() &&
            strncasecmp(field_name, wanted.c_str(), wanted.size()) == 0)
            return ref;
    }
    return -1;
}

// Runs from the destructor and at the start of each compile(), so expressions of an earlier layout
// are freed before their pointers are dropped.
void ColumnCode::release() {
    for (Column &c : columns_)
        if (c.code) h4free_memory(c.code);
    columns_.clear();
}

void ColumnCode::compile(const WindowState &state) {
    release();
    if (state.win_view_name.empty() || state.view_columns.empty()) {
        const int16_t count = f4num_fields();
        // Without a view there is one column per field, in field order; engine field numbers start
        // at 1.
        for (int16_t j = 1; j <= count; ++j) columns_.push_back({f4j_ref(j), nullptr, false});
        return;
    }
    for (const ViewColumn &vc : state.view_columns) {
        Column c;
        if (vc.kind == 'F') {
            c.field = field_by_name(vc.content);
        } else {
            char *code = nullptr;
            if (e4parse(vc.content.c_str(), &code) >= 0) c.code = code;
            c.numeric_expression = formats_number(vc.content);
        }
        // A column is added even when its field is unknown or its expression does not parse, so
        // that index i still means the view's column i. Such a column has neither field nor code
        // and reads as empty text.
        columns_.push_back(c);
    }
}

// Reads the table's current record, so the caller positions the table first.
ColumnCode::Value ColumnCode::value(size_t i) const {
    if (i >= columns_.size()) return {};
    const Column &c = columns_[i];
    if (!c.code) return field_value(c.field);
    Value v;
    const char *result = e4exec(c.code);
    if (!result) return v;
    // e4type() describes the result of the e4exec() just done, so no other evaluation may come
    // between them.
    switch (e4type()) {
        case 'C':
        case 'D':
            v.text.assign(result, strnlen(result, 256));
            break;
        case 'N': {
            // The result is a pointer to raw bytes that hold a double here and a 16-bit flag for
            // logicals; copying them out avoids relying on their alignment.
            double number = 0;
            std::memcpy(&number, result, sizeof number);
            char buffer[64];
            std::snprintf(buffer, sizeof buffer, "%.10g", number);
            v.text = buffer;
            break;
        }
        case 'L': {
            int16_t flag = 0;
            std::memcpy(&flag, result, sizeof flag);
            v.text = flag ? "T" : "F";
            break;
        }
        default:
            break;
    }
    // Alignment follows the expression's text and not its result type: "STR(QTY,5)" returns
    // characters but is right-aligned with width 6, while a plain numeric result is treated as
    // character text.
    if (c.numeric_expression) {
        v.numeric = true;
        v.aligned_width = static_cast<int>(v.text.size()) + 1;
    } else {
        v.character = true;
    }
    return v;
}

}  // namespace kv::app
