// The Join command and the join child's following of its parent.
#include "views/join_window.h"

#include <algorithm>
#include <cstring>

#include "core/app_state.h"
#include "core/error_box.h"
#include "core/open_by_name.h"
#include "core/open_table.h"
#include "core/table_scope.h"
#include "dictionary/dictionary_file.h"
#include "dictionary/keys.h"
#include "kvengine.h"
#include "views/join_definition.h"
#include "windows/column_code.h"
#include "windows/data_window.h"
#include "windows/heading_colors.h"
#include "windows/record_walk.h"
#include "windows/view_checks.h"
#include "windows/view_choice.h"
#include "windows/window_opening.h"

namespace kv::app {

namespace {

// Opens a child window on the records of a related table that match the parent's selected record,
// and keeps it in step as the parent moves. join_command gets the join and view from dialogs,
// opens the related table and index, takes the key from the parent, seeks it and hands the
// settings to the window opener. follow_parent later seeks the parent's new key and resets the
// child's range. join_key has two uses: in the child it is the key shown, in the parent the key
// last reported as not found.
constexpr int kMsgJoinDialogActive = 1153, kMsgNoMatch = 1155;
constexpr size_t kKeyLimit = 126, kTitleLimit = 78;

// Set while a Join command runs its dialogs: one join dialog at a time.
// Only one join dialog runs at a time.
struct JoinDialogState {
    bool active = false;
};

bool &join_dialog_active() {
    return app().part<JoinDialogState>().active;
}

struct JoinDialogActive {
    JoinDialogActive() { join_dialog_active() = true; }
    ~JoinDialogActive() { join_dialog_active() = false; }
};

// The key value of a record: the field's stored bytes, at most 126.
std::string key_value(F4REF field) {
    const char *text = f4str(field);
    if (!text) return {};
    // A negative width would turn into a huge size_t, so it is raised to 0 first. strnlen then
    // stops at a zero byte but keeps trailing blanks, which count in the key's length.
    const size_t width = std::min<size_t>(static_cast<size_t>(std::max<int16_t>(f4width(field), 0)), kKeyLimit);
    return std::string(text, strnlen(text, width));
}

// Whether the value was found in the index: exactly, or as the beginning
// of a longer key.
bool found(int16_t rc) {
    return rc == 0 || rc == 1;
}

// A seek positions on the first key not below the value; whether it begins
// with the value decides.
bool key_begins_with(int16_t index, const std::string &value) {
    const std::string key = current_key(index);
    // For the value AN the key ANNA passes and AM does not; an empty value passes on any key.
    return key.size() >= value.size() && key.compare(0, value.size(), value) == 0;
}

}  // namespace

// Writes the value as a quoted string for an engine expression. A value with both kinds of quote
// is split: 5'6" becomes "5'6"+'"'. An empty value gives a pair of quotes; one with a zero byte
// gives an empty result, which join_conditions takes as having no literal.
std::string expression_literal(const std::string &value) {
    if (value.find('\0') != std::string::npos) return {};
    std::string out;
    size_t i = 0;
    // Pieces as long as possible, each closed by the quote it does not hold.
    while (i < value.size() || out.empty()) {
        size_t j = i;
        bool single = false, dbl = false;
        while (j < value.size()) {
            const bool s = value[j] == '\'', d = value[j] == '"';
            if ((s && dbl) || (d && single)) break;
            single = single || s;
            dbl = dbl || d;
            ++j;
        }
        const char q = single ? '"' : '\'';
        if (!out.empty()) out += '+';
        out += q;
        out.append(value, i, j - i);
        out += q;
        i = j;
        if (value.empty()) break;
    }
    return out;
}

// Builds the tests for lying before and after the range of matching keys. With UPPER(NAME) and
// SMITH they are left(UPPER(NAME),5)<'SMITH' and left(UPPER(NAME),5)>'SMITH', so SMITHSON counts
// as inside.
JoinConditions join_conditions(const std::string &key_expression, const std::string &value) {
    const std::string literal = expression_literal(value);
    JoinConditions c;
    if (literal.empty() || key_expression.empty()) return c;
    const std::string left = "left(" + key_expression + "," + std::to_string(value.size()) + ")";
    c.begin = trim_right(left + "<" + literal);
    c.end = trim_right(left + ">" + literal);
    // Both are dropped together, as a range with one bound, or a text cut at the limit, would
    // select the wrong rows.
    if (c.begin.size() > kExpressionLimit || c.end.size() > kExpressionLimit) c = JoinConditions();
    return c;
}

// ---- the child follows --------------------------------------------------------------

void follow_parent(DataWindow &parent, const std::string &key) {
    WindowState *ps = parent.state();
    if (!ps || ps->join_child == 0) return;
    DataWindow *child = data_window(ps->join_child);
    WindowState *cs = child ? child->state() : nullptr;
    if (!cs || child->closed()) return;
    if (key == cs->join_key) {
        ps->join_key.clear();  // back on the child's key: a later miss is told again
        return;
    }
    {
        // The seek and everything read from it must run on the child's table and index, not on the
        // parent's.
        const TableScope scope(cs->table_ref, cs->index_ref);
        const int16_t rc = cursor::seek(key);
        if (!found(rc) || !key_begins_with(cs->index_ref, key)) {
            // The child keeps the rows of the last key that matched.  The
            // message comes once for a key: the repaint after the box
            // closes must not raise it again.
            if (ps->join_key != key) {
                ps->join_key = key;
                error_box(parent.id(), kMsgNoMatch);
            }
            return;
        }
        ps->join_key.clear();
        const int32_t start = d4recno();
        const char *expression = INDEXEXPRESS(cs->index_ref);
        const JoinConditions c = join_conditions(expression ? trim_right(expression) : "", key);
        cs->join_key = key;
        cs->bof_expr = c.begin;
        cs->eof_expr = c.end;
        cs->scope_len = static_cast<int16_t>(key.size());
        cs->active = 1;
        cs->join_refresh = 1;
        cs->vscroll_pos = 0;
        child->set_start_record(start);
        child->initialise();
        // initialise may leave the child without a state, so the pointer is asked for again before
        // the mark is lowered.
        if (WindowState *again = child->state()) again->join_refresh = 0;
    }
    child->surface().invalidate();
    child->surface().update();
    // The message bar goes on showing the window the user moves in.
    parent.show_status();
}

// ---- command 361 -----------------------------------------------------------------------

Changed join_command(CommandContext &context) {
    DataWindow *parent = context.data_window;
    const WindowId owner = context.window;
    if (!parent || !parent->state()) return Changed::nothing;
    if (join_dialog_active()) {
        error_box(owner, kMsgJoinDialogActive);
        return Changed::nothing;
    }
    const JoinDialogActive active;
    const std::string parent_table = dict::table_key(parent->state()->win_table_name);

    JoinChoice choice;
    {
        JoinDefFlow flow(owner, parent_table);
        if (run_dialog(owner, flow) != 1) return Changed::nothing;
        choice = flow.choice();
    }

    NewWindowSettings s;
    s.head_color = kRed;
    std::string view_name;
    std::vector<ViewColumn> columns;
    {
        OpenTable tabdef = OpenTable::dictionary(owner, "kvtabdef", true, true);
        if (!tabdef.ok()) return Changed::nothing;
        bool picked = false;
        dict::DictionaryFile views;
        views.attach(dict::Table::tabdef, tabdef.table(), tabdef.index());
        if (choice.view.empty()) {
            const std::vector<dict::ViewRow> rows = views.rows<dict::ViewRow>(choice.table);
            if (!rows.empty()) {
                ViewChoice dialog(choice.table, rows);
                if (run_dialog(owner, dialog) != 1) {
                    views.close();
                    tabdef.close();
                    return Changed::nothing;
                }
                if (dialog.use_view()) {
                    view_name = dialog.view_name();
                    picked = true;
                }
            }
        } else {
            view_name = choice.view;
        }
        dict::ViewRow view;
        if (!view_name.empty() && views.get(choice.table + view_name, view)) {
            s.title = trim_right(view.description).substr(0, kTitleLimit);
            s.head_color = color_of_word(view.color);
        } else {
            view_name.clear();
        }
        views.close();
        tabdef.close();
        if (picked && !view_name.empty()) {
            // The view chosen now is the join's from here on.
            OpenTable relate = OpenTable::dictionary(owner, "kvrelate", true, true);
            if (relate.ok()) {
                dict::DictionaryFile joins;
                dict::JoinRow row;
                if (joins.attach(dict::Table::relate, relate.table(), relate.index()) &&
                    joins.get(parent_table + choice.table + choice.index, row)) {
                    row.view = view_name;
                    joins.change(row);
                }
                joins.close();
                relate.close();
            }
        }
        if (!view_name.empty()) columns = stored_view_columns(owner, choice.table, view_name);
    }

    // The related table and index.
    OpenTable related = OpenTable::open(owner, choice.table, false, true);
    if (!related.has_table() || !related.open_index(choice.index, true)) return Changed::nothing;
    if (!columns.empty() && report_view_problem(owner, view_problem("", "", "", columns)))
        return Changed::nothing;
    const char *expression = INDEXEXPRESS(related.index());
    const std::string key_expression = expression ? trim_right(expression) : "";

    // The key value of the parent's selected record.
    std::string key;
    {
        WindowState *ps = parent->state();
        const TableScope scope(ps->table_ref, ps->index_ref);
        const int32_t record = ps->rows[parent->selected_entry()].record;
        if (record > 0) cursor::go(record);
        d4unlock(-1);
        const F4REF field = f4ref(trim_right(choice.field).c_str());  // the engine names a missing one
        if (field < 0 || record <= 0) return Changed::nothing;
        key = key_value(field);
    }

    related.select();
    if (!found(cursor::seek(key)) || !key_begins_with(related.index(), key)) {
        error_box(owner, kMsgNoMatch);
        return Changed::nothing;
    }
    WindowOpening opening;
    opening.start_record = d4recno();
    s.table_ref = related.table();
    s.index_ref = related.index();
    related.release();  // the join window holds them from here
    s.back_color = kLightGray;
    s.row_text_color = s.head_text_color = kBlack;
    s.window_kind = kDataWindow;
    s.join_key = key;
    const JoinConditions c = join_conditions(key_expression, key);
    s.bof_expr = c.begin;
    s.eof_expr = c.end;
    s.filter_expr.clear();
    s.scope_len = static_cast<int16_t>(key.size());
    s.quick_mode = 0;
    s.table_name = choice.table;
    s.index_name = choice.index;
    s.view_name = view_name;
    if (view_name.empty()) {
        s.title = ("Join: " + trim_right(choice.table) + " Index " + trim_right(choice.index))
                      .substr(0, kTitleLimit);
    }
    opening.settings = s;
    opening.join_parent = owner;
    opening.join_field = choice.field;
    parent->surface().enable_menu_item(wcmd::join, false);
    join_dialog_active() = false;
    open_data_window(kJoinWindowClass, kJoinCaption, owner, opening);
    return Changed::nothing;
}

void register_join_commands(CommandTable &table) {
    table.add(wcmd::join, join_command);
    // Both halves are needed: the command makes the child, and this handler is what keeps it
    // following.
    set_join_follow_handler(follow_parent);
}

}  // namespace kv::app
