// The walk over a data window's records, from its top record in its order.
#include "analysis/window_records.h"

#include "core/app_state.h"
#include "kvengine.h"

namespace kv::app {

WindowRecords::WindowRecords(DataWindow &window, std::string task)
    : window_(window), task_(std::move(task)) {
    if (WindowState *s = state()) {
        codec_ = TextCodec(codepage_of_table(
            app().data_file(s->win_table_name, ".dbf"), app().codepage));
        total_ = s->record_count > 0 ? s->record_count : d4reccount();
    }
    return_to_ = d4recno();
}

WindowRecords::~WindowRecords() {
    if (ticked_) platform().end_progress();
    if (state()) {
        window_.select_own();
        if (return_to_ > 0) cursor::go(return_to_);
    }
}

WindowState *WindowRecords::state() const {
    return app().windows.lock(window_.id());
}

bool WindowRecords::next(bool first) {
    WindowState *s = state();
    if (!s || cancelled_) return false;
    window_.conditions().follow(*s);
    RecordWalk walk(*s, window_.conditions());
    if (first) {
        if (s->top_recno > 0 ? cursor::go(s->top_recno) != 0 : cursor::top() != 0) return false;
        return walk.forward(true);
    }
    return walk.forward(false);
}

bool WindowRecords::tick(int64_t done) {
    ticked_ = true;
    const int32_t at = d4recno();
    const bool go_on =
        platform().progress(window_.id(), task_ + ": " + std::to_string(done) + " records",
                            std::min(done, total_), total_);
    // Other windows may have painted meanwhile.
    if (!state()) return false;
    window_.select_own();
    if (d4recno() != at) cursor::go(at);
    if (!go_on) cancelled_ = true;
    return go_on;
}

}  // namespace kv::app
