// Paste: the clipboard's first cell stored into the current cell's field
// through the field edit's rules.
#include "forms/cell_paste.h"

#include <vector>

#include "core/app_state.h"
#include "core/error_box.h"
#include "core/table_scope.h"
#include "core/text.h"
#include "forms/field_edit.h"
#include "forms/program_form_host.h"
#include "forms/record_commands.h"
#include "kvengine.h"
#include "windows/data_window.h"

namespace kv::app::forms {

namespace {

// The field edit's control, holding the pasted text; a text the checks put
// back (a refusal restores the starting text) marks the paste refused.
class PastedText : public FieldEditSurface {
  public:
    explicit PastedText(std::string text) : text_(std::move(text)) {}
    std::string text() override { return text_; }
    void set_text(const std::string &text) override {
        if (text != text_) replaced_ = true;
        text_ = text;
    }
    void set_focus() override {}
    bool replaced() const { return replaced_; }

  private:
    std::string text_;
    bool replaced_ = false;
};

size_t characters(std::string_view utf8) {
    size_t n = 0;
    for (const char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace

std::string too_long_text(size_t characters, int width) {
    return "The clipboard holds " + std::to_string(characters) +
           " characters; the field holds " + std::to_string(width) + ".";
}

std::string pasted_cell_text(std::string_view clipboard, char type) {
    std::string text(clipboard.substr(0, clipboard.find_first_of("\t\r\n")));
    text.erase(text.find_last_not_of(' ') + 1);
    if (type != 'C') text.erase(0, std::min(text.find_first_not_of(' '), text.size()));
    return text;
}

Changed paste_command(CommandContext &context) {
    DataWindow *w = context.data_window;
    WindowState *s = w ? w->state() : nullptr;
    if (!s || !w->browsing()) return Changed::nothing;
    if (const int refused = w->field_edit_refusal()) {
        error_box(w->id(), refused);
        return Changed::nothing;
    }
    const std::string clipboard = platform().clipboard_text();
    const int32_t record = s->rows[w->selected_entry()].record;
    if (record <= 0 || clipboard.empty()) {
        platform().beep();
        return Changed::nothing;
    }
    bool stored = false;
    {
        const TableScope scope(s->table_ref, s->index_ref);
        if (!read_record(w->id(), record)) return Changed::nothing;
        std::vector<EditColumn> view;
        for (const ViewColumn &c : s->view_columns) view.push_back({c.kind, c.content});
        EditField field;
        const int refused = resolve_edit_field(static_cast<int>(w->current_column()), view, field);
        if (refused > 0) error_box(w->id(), refused);
        if (refused < 0) platform().beep();  // the column names no field
        if (refused != 0) return Changed::nothing;
        PastedText pasted(pasted_cell_text(clipboard, field.type));
        ProgramFormHost host(w->id(), s->win_table_name);
        FieldEdit edit(host, target_of(*s), field);
        // The typing check first: a name pasted into a number is told that
        // numbers only are allowed, whatever its length.
        edit.changed(pasted);
        if (pasted.replaced()) return Changed::nothing;
        if (characters(pasted.text()) > static_cast<size_t>(field.width)) {
            platform().message_box(w->id(), too_long_text(characters(pasted.text()), field.width),
                                   kCaption, MessageIcon::exclamation, MessageButtons::ok);
            return Changed::nothing;
        }
        const std::string typed = pasted.text();
        stored = edit.ok(pasted) && typed != edit.starting_text();
    }
    if (stored) w->record_written();
    return Changed::nothing;
}

}  // namespace kv::app::forms
