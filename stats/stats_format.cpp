// The column statistics as a text table and as JSON.
#include <cstdio>

#include "code_page.h"
#include "column_stats.h"

namespace kv::stats {

namespace {

// Turns finished column figures into output, either a table for people to read or one JSON object.
// Both writers take minimum, maximum, sum and mean as ready text and never convert them back to
// numbers, so no digit changes through rounding. The table needs two passes: cells are gathered,
// cut and measured first, and lines are padded only once the column widths are final. The JSON is
// written in a single pass, with strings going through an escaper and numbers copied bare.
constexpr size_t kCellLimit = 30;  // widest cell of the text table

// Decimals show only for N and F and only when there are some: an N field of width 8 reads "N 8.2"
// with two decimals and "N 8" with none.
std::string type_text(const Figures &f) {
    std::string t(1, f.type);
    t += " " + std::to_string(f.width);
    if (f.decimals > 0 && (f.type == 'N' || f.type == 'F')) t += "." + std::to_string(f.decimals);
    return t;
}

std::string json_string(const std::string &s) {
    std::string out = "\"";
    // The bytes are taken as unsigned so that those of a multi-byte UTF-8 character, 0x80 and up,
    // pass through unchanged. As signed values they would be negative, fall under the 0x20 test
    // and be escaped.
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

bool is_number_type(char type) {
    return type == 'N' || type == 'F';
}

}  // namespace

std::string distinct_text(const Figures &f) {
    if (!f.has_distinct) return "-";
    if (f.distinct_estimated) return "~" + grouped(f.distinct) + " (estimated)";
    return grouped(f.distinct);
}

std::string format_table(const std::vector<Figures> &figures, int64_t records) {
    const std::vector<std::string> heading = {"FIELD",   "TYPE",    "BLANKS", "DISTINCT",
                                              "MINIMUM", "MAXIMUM", "SUM",    "MEAN"};
    const bool right[] = {false, false, true, true, false, false, true, true};
    std::vector<std::vector<std::string>> rows;
    for (const Figures &f : figures) {
        rows.push_back({f.name, type_text(f), grouped(f.blanks), distinct_text(f), f.minimum,
                        f.maximum, f.sum, f.mean});
    }
    std::vector<size_t> width(heading.size());
    for (size_t k = 0; k < heading.size(); ++k) width[k] = heading[k].size();
    for (auto &row : rows) {
        for (size_t k = 0; k < row.size(); ++k) {
            // Widths are display columns, not bytes, because cells may hold UTF-8. A cell of
            // exactly 30 columns stays whole; a wider one is fitted to 29, which leaves a column
            // for the "~" that marks the cut.
            if (text::display_width(row[k]) > kCellLimit)
                row[k] = std::string(text::fit_width(row[k], kCellLimit - 1)) + "~";
            width[k] = std::max(width[k], text::display_width(row[k]));
        }
    }
    auto line = [&](const std::vector<std::string> &cells) {
        std::string out;
        for (size_t k = 0; k < cells.size(); ++k) {
            // This unsigned difference cannot wrap, since the width is the maximum over the
            // heading and every row's cell, taken after cutting.
            const std::string pad(width[k] - text::display_width(cells[k]), ' ');
            if (k > 0) out += "  ";
            out += right[k] ? pad + cells[k] : cells[k] + (k + 1 < cells.size() ? pad : "");
        }
        while (!out.empty() && out.back() == ' ') out.pop_back();
        return out + "\n";
    };
    std::string out = "Records: " + grouped(records) + "\n\n";
    out += line(heading);
    for (const auto &row : rows) out += line(row);
    return out;
}

std::string format_json(const std::vector<Figures> &figures, int64_t records) {
    std::string out = "{\"records\": " + std::to_string(records) + ", \"columns\": [";
    for (size_t i = 0; i < figures.size(); ++i) {
        const Figures &f = figures[i];
        const bool number = is_number_type(f.type);
        // An empty figure becomes null. The word "overflow" is quoted even in a numeric column, as
        // bare it would not be valid JSON.
        auto value = [&](const std::string &text, bool as_number) {
            if (text.empty()) return std::string("null");
            if (text == "overflow") return json_string(text);
            return as_number ? text : json_string(text);
        };
        out += i ? ",\n  " : "\n  ";
        out += "{\"name\": " + json_string(f.name) + ", \"type\": " +
               json_string(std::string(1, f.type)) + ", \"width\": " + std::to_string(f.width) +
               ", \"decimals\": " + std::to_string(f.decimals) +
               ", \"records\": " + std::to_string(f.records) +
               ", \"blanks\": " + std::to_string(f.blanks) + ", \"distinct\": " +
               (f.has_distinct ? std::to_string(f.distinct) : "null") +
               ", \"distinct_estimated\": " + (f.distinct_estimated ? "true" : "false") +
               ", \"min\": " + value(f.minimum, number) + ", \"max\": " + value(f.maximum, number);
        // Only N and F columns have these two keys; one without values still has them, as null.
        if (number) out += ", \"sum\": " + value(f.sum, true) + ", \"mean\": " + value(f.mean, true);
        out += "}";
    }
    return out + (figures.empty() ? "]}\n" : "\n]}\n");
}

}  // namespace kv::stats
