// The pack dialog: the current table locked whole and packed, or the user
// asked again while another program holds it.
#include "forms/pack_dialog.h"

#include "core/app_state.h"
#include "core/error_box.h"
#include "core/text.h"
#include "kvengine.h"
#include "platform/platform.h"

namespace kv::app::forms {

// The table is the one current when the flow is built. notify selects it again before its engine
// calls, so it does not matter if other code makes another table current while the dialog or a
// message box is open.
PackFlow::PackFlow(WindowId owner, std::string shown_name)
    : owner_(owner), name_(std::move(shown_name)), table_(d4select(-1)) {}

void PackFlow::start(DialogSurface &surface) {
    surface.set_text(dlg158::name, name_);
    surface.set_text(dlg158::status, "");
}

void PackFlow::notify(DialogSurface &surface, int control, Notify what) {
    if (what != Notify::clicked) return;
    if (control == dlg158::cancel) {
        surface.end(0);
        return;
    }
    if (control != dlg158::start) return;
    // Each pass tries the lock once. 0 leads to the pack and ends the dialog, -2 asks the user and
    // may go round again, and any other result leaves the loop and ends with 0, as a No does.
    for (;;) {
        d4select(table_);
        const int16_t locked = d4lock_all(0, 1);
        if (locked == 0) {
            surface.set_text(dlg158::status, kPackingText);
            platform().set_cursor(CursorKind::wait);
            d4select(table_);
            // The result is kept until the lock is released and the cursor restored, so both
            // happen even when the pack fails. Only a result of 0 ends the dialog with 1.
            const int16_t packed = d4pack();
            d4select(table_);
            d4unlock(-1);
            platform().set_cursor(CursorKind::arrow);
            surface.end(packed == 0 ? 1 : 0);
            return;
        }
        if (locked != -2) break;  // reported by the engine
        // Unlocking comes before the question, because the box can stay open for as long as the
        // user likes.
        d4unlock(-1);
        if (platform().message_box(owner_, kFileInUseRetry, kCaption, MessageIcon::question,
                                   MessageButtons::yes_no) != MessageResult::yes)
            break;
    }
    surface.end(0);
}


Changed pack_dialog_command(CommandContext &context) {
    PackFlow flow(context.window, trim_right(context.file_name));
    run_dialog(context.window, flow);
    return Changed::nothing;
}

}  // namespace kv::app::forms
