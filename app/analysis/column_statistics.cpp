// Column statistics over a data window's records, through the statistics
// library that kvdb stats uses too.
#include "analysis/column_statistics.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "analysis/window_records.h"
#include "column_stats.h"
#include "core/app_state.h"
#include "core/text.h"
#include "kvengine.h"

namespace kv::app {

namespace {

// Works out statistics for the columns a data window shows and presents them as text in a dialog.
// The command calls window_statistics, which has WindowColumns decide what to count and then runs
// a collector over the window's records. Columns built from an expression have no bytes in the
// record, so WindowColumns evaluates them into a buffer laid out like a longer record. The
// finished figures are formatted once, and the dialog shows and copies that same text. Names are
// compared without regard to case.
bool same_name(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The fields an expression names (its words that are field names).
std::vector<const stats::Column *> fields_named_in(const std::string &expression,
                                                  const std::vector<stats::Column> &fields) {
    // Returns pointers into the caller's fields, so that vector must outlive the result. A field
    // appears once, at the place of its first mention: DTOC(ORDDATE) splits into the words DTOC
    // and ORDDATE, and whichever of them is a field name is kept.
    std::vector<const stats::Column *> found;
    size_t at = 0;
    while (at < expression.size()) {
        const unsigned char c = static_cast<unsigned char>(expression[at]);
        // Skips text literals in quotes or square brackets, so a field name inside one is not
        // taken for a field. A literal that is not closed runs to the end of the expression.
        if (c == '"' || c == '\'' || c == '[') {
            const char close = c == '[' ? ']' : static_cast<char>(c);
            const size_t end = expression.find(close, at + 1);
            at = end == std::string::npos ? expression.size() : end + 1;
            continue;
        }
        if (!std::isalpha(c) && c != '_') {
            ++at;
            continue;
        }
        size_t end = at;
        while (end < expression.size() &&
               (std::isalnum(static_cast<unsigned char>(expression[end])) || expression[end] == '_'))
            ++end;
        const std::string word = expression.substr(at, end - at);
        at = end;
        for (const stats::Column &f : fields)
            if (same_name(f.name, word) &&
                std::find(found.begin(), found.end(), &f) == found.end())
                found.push_back(&f);
    }
    return found;
}

}  // namespace

// The window's columns: a view's columns in its order, else every field.
// A view's expression column over one field (DTOC(ORDDATE), STR(CREDIT,
// 10, 2)) counts that field's values; one over several fields counts its
// text, evaluated for each record into the image behind the record.
class WindowColumns {
  public:
    // Reads the fields and the record width of the current table, so the window's table must be
    // selected beforehand.
    explicit WindowColumns(const WindowState &s) {
        const std::vector<stats::Column> fields = stats::columns_of_current_table();
        if (s.view_columns.empty()) {
            columns_ = fields;
            return;
        }
        // The texts of expressions are placed behind the record. With a record of 100 bytes and
        // expressions of 12 and 8, the offsets are 100 and 112 and the image is 120 bytes long.
        int offset = f4record_width();
        for (const ViewColumn &v : s.view_columns) {
            const std::string content = trim_right(v.content);
            std::vector<const stats::Column *> named = fields_named_in(content, fields);
            // The field itself is counted, and only once even if several columns of the view use
            // it. A field column whose name is not found is left out.
            if (v.kind == 'F' || named.size() == 1) {
                if (!named.empty() && !has(named[0]->name)) columns_.push_back(*named[0]);
                continue;
            }
            char *code = nullptr;
            if (e4parse(content.c_str(), &code) < 0) continue;
            // A trial evaluation on the current record finds the type and length. Columns that are
            // not text or have no length are dropped and their code is freed at once; for the
            // others the destructor frees it.
            const char *value = e4vary(code);
            if (!value || e4type() != 'C' || e4length() <= 0) {
                h4free_memory(code);
                continue;
            }
            const std::string heading = trim_right(v.heading);
            columns_.push_back({heading.empty() ? content : heading, 'C', e4length(), 0, offset});
            expressions_.push_back({code, offset, e4length()});
            offset += e4length();
        }
        image_.assign(static_cast<size_t>(offset), ' ');
    }
    ~WindowColumns() {
        for (const Expression &e : expressions_) h4free_memory(e.code);
    }
    // A copy would free the same expression code a second time.
    WindowColumns(const WindowColumns &) = delete;
    WindowColumns &operator=(const WindowColumns &) = delete;

    const std::vector<stats::Column> &columns() const { return columns_; }
    // The record image, with the expression columns' text behind it.
    std::function<const char *()> image() {
        // Returns an empty function when no column needs text behind the record. Otherwise the
        // function refers to this object, which must outlive it.
        if (expressions_.empty()) return {};
        return [this] {
            const int width = f4record_width();
            std::memcpy(image_.data(), f4record(), static_cast<size_t>(width));
            // The slot is blanked first so that no text of the previous record remains behind a
            // shorter or missing value. The copy is cut to the slot's length, which keeps it out
            // of the next column. The next call overwrites the same buffer.
            for (const Expression &e : expressions_) {
                const char *value = e4vary(e.code);
                const int n = value ? std::min<int>(e.length, e4length()) : 0;
                std::memset(image_.data() + e.offset, ' ', static_cast<size_t>(e.length));
                if (n > 0) std::memcpy(image_.data() + e.offset, value, static_cast<size_t>(n));
            }
            return image_.data();
        };
    }

  private:
    struct Expression {
        char *code;
        int offset, length;
    };
    bool has(const std::string &name) const {
        for (const stats::Column &c : columns_)
            if (c.name == name) return true;
        return false;
    }
    std::vector<stats::Column> columns_;
    std::vector<Expression> expressions_;
    std::vector<char> image_;
};

std::string WindowStatistics::text() const {
    return stats::format_table(figures, records);
}

// A result without figures means there is no column to count, while no result at all means the
// window has no state or the walk did not finish. The caller shows a message for the first and
// stays silent for the second.
std::optional<WindowStatistics> window_statistics(DataWindow &window) {
    WindowRecords records(window, "Column statistics");
    WindowState *s = records.state();
    if (!s) return std::nullopt;
    WindowColumns columns(*s);
    if (columns.columns().empty()) return WindowStatistics{};
    stats::Collector collector(columns.columns());
    platform().set_cursor(CursorKind::wait);
    // The collector drives the walk through these callbacks: one moves to the next record, one
    // reports progress and one supplies the image to read. columns must therefore live until
    // collect returns.
    const bool complete = stats::collect(
        collector, [&](bool first) { return records.next(first); },
        [&](int64_t done) { return records.tick(done); }, columns.image());
    platform().set_cursor(CursorKind::arrow);
    if (!complete || records.cancelled()) return std::nullopt;
    const TextCodec &codec = records.codec();
    return WindowStatistics{
        collector.figures([&](std::string_view bytes) { return codec.decode(bytes); }),
        collector.records()};
}

void StatisticsFlow::start(DialogSurface &surface) {
    surface.set_text(kIdTitle, title_);
    surface.set_text(dlg371::text, text_);
}

// Copying leaves the dialog open; OK and Cancel end it with their own id.
void StatisticsFlow::notify(DialogSurface &surface, int control, Notify what) {
    if (what != Notify::clicked) return;
    if (control == dlg371::copy) platform().set_clipboard_text(text_);
    if (control == dlg371::ok || control == kIdCancel) surface.end(control);
}

Changed column_statistics_command(CommandContext &context) {
    if (!context.data_window) return Changed::nothing;
    DataWindow &window = *context.data_window;
    std::optional<WindowStatistics> figures = window_statistics(window);
    if (!figures) return Changed::nothing;
    if (figures->figures.empty()) {
        platform().message_box(window.id(), kNoColumnsText, "Korvane", MessageIcon::information,
                               MessageButtons::ok);
        window.select_own();
        return Changed::nothing;
    }
    // The state is looked up again by id after the walk, and a missing one falls back to a plain
    // title.
    WindowState *s = app().windows.lock(window.id());
    const std::string title =
        "Column Statistics - " + (s ? trim_right(s->title) : std::string("Korvane"));
    StatisticsFlow flow(title, figures->text());
    run_dialog(window.id(), flow);
    // Selects the window's own table again once the dialog has closed.
    window.select_own();
    return Changed::nothing;
}

}  // namespace kv::app
