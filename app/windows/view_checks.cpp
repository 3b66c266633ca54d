// Expression and field checks of views.
#include "windows/view_checks.h"

#include "core/error_box.h"
#include "core/open_by_name.h"
#include "core/open_table.h"
#include "core/table_scope.h"
#include "core/text.h"
#include "dictionary/dictionary_file.h"
#include "dictionary/keys.h"
#include "kvengine.h"

namespace kv::app {

// Checks a view's conditions and columns against the engine's current table and reads stored
// columns back from the dictionary. An expression is evaluated first and only then asked for its
// type, since the type belongs to the last evaluation. view_problem stops at the first misfit and
// returns its number, which report_view_problem shows. The engine's selected table and record are
// shared state, so guard objects put them back on the way out.
ExpressionCheck check_expression(const std::string &text, char type) {
    if (!e4eval(text.c_str())) return ExpressionCheck::not_evaluated;
    return e4type() == type ? ExpressionCheck::ok : ExpressionCheck::wrong_type;
}

int view_problem(const std::string &bof, const std::string &eof, const std::string &filter,
                 const std::vector<ViewColumn> &columns) {
    const KeepRecord keep;
    // Expressions need a record to read: position 0, or 11 in a table of 10, is moved to the top.
    // An empty table has none to go to.
    if (d4reccount() > 0 && (d4recno() <= 0 || d4recno() > d4reccount())) d4top();
    for (const std::string *condition : {&bof, &eof, &filter}) {
        // A blank condition means no condition and passes unevaluated.
        if (trim_right(*condition).empty()) continue;
        switch (check_expression(*condition, 'L')) {
            case ExpressionCheck::ok:
                break;
            case ExpressionCheck::not_evaluated:
                return msg_not_evaluated;
            case ExpressionCheck::wrong_type:
                return msg_not_logical;
        }
    }
    for (const ViewColumn &column : columns) {
        if (column.kind == 'F') {
            if (f4ref(trim_right(column.content).c_str()) < 0) return -1;
            continue;
        }
        switch (check_expression(column.content, 'C')) {
            case ExpressionCheck::ok:
                break;
            case ExpressionCheck::not_evaluated:
                return msg_not_evaluated;
            case ExpressionCheck::wrong_type:
                return msg_not_character;
        }
    }
    return 0;
}

std::vector<ViewColumn> stored_view_columns(WindowId window, const std::string &table,
                                            const std::string &view) {
    const TableScope keep(-1, -1);  // gives the selection back
    std::vector<ViewColumn> out;
    OpenTable tabfld = OpenTable::dictionary(window, "kvtabfld", true, false);
    if (!tabfld.ok()) return out;
    {
        // The inner block ends the DictionaryFile before the table it is attached to is closed.
        dict::DictionaryFile columns;
        // Any stored kind but 'F' becomes 'X', which view_problem evaluates as a character
        // expression.
        if (columns.attach(dict::Table::tabfld, tabfld.table(), tabfld.index()))
            for (const dict::ColumnRow &row :
                 columns.rows<dict::ColumnRow>(dict::view_id(table, view)))
                out.push_back({trim_right(row.heading).substr(0, 24),
                               trim_right(row.expression).substr(0, 64),
                               row.kind == 'F' ? 'F' : 'X'});
    }
    tabfld.close();
    return out;
}

bool report_view_problem(WindowId window, int problem) {
    if (problem > 0) error_box(window, problem);
    return problem != 0;
}

KeepRecord::KeepRecord() : table_(d4select(-1)), record_(d4recno()) {}

KeepRecord::~KeepRecord() {
    // Another table may be selected by now, so that selection is noted and put back after the
    // record is restored.
    const int16_t current = d4select(table_);
    if (record_ > 0 && record_ <= d4reccount() && d4recno() != record_) d4go(record_);
    d4select(current);
}

std::string field_list_line(const dict::FieldRow &row) {
    return dict::sequence_text(row.sequence) + "\t" + trim_right(row.name) + "\t" +
           std::string(1, row.type) + "\t" + std::to_string(row.length) + "\t" +
           std::to_string(row.decimals) + "\t" + trim_right(row.description);
}

}  // namespace kv::app
