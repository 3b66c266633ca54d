// The walk over a data window's records, from its top record in its order.
#include "analysis/window_records.h"

#include "core/app_state.h"
#include "kvengine.h"

namespace kv::app {

WindowRecords::WindowRecords(DataWindow &window, std::string task, bool with_deleted)
    : window_(window), task_(std::move(task)), with_deleted_(with_deleted) {
    if (WindowState *s = state()) {
        codec_ = TextCodec(codepage_of_table(
            app().data_file(s->win_table_name, ".dbf"), app().codepage));
        total_ = s->record_count > 0 ? s->record_count : d4reccount();
    }
    return_to_ = d4recno();
    read_at_start_ = cursor::records_read();
    // One lock on the whole table for the walk, when no other program holds
    // one: the figures are of one state of the table, and no record read
    // takes a lock of its own.  Else each read locks its record as usual.
    if (d4locked(-1) == 0) {
        locked_ = d4lock_all(0, 0) == 0;
        if (!locked_) d4unlock(-1);  // what part of it was taken
    }
}

WindowRecords::~WindowRecords() {
    if (ticked_) platform().end_progress();
    if (state()) {
        window_.select_own();
        if (locked_) d4unlock(-1);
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
    bool more;
    if (first) {
        if (s->top_recno > 0 ? cursor::go(s->top_recno) != 0 : cursor::top() != 0) return false;
        more = walk.forward(true);
    } else {
        more = walk.forward(false);
    }
    // Deleted records the window shows are left out here unless asked for.
    while (more && !with_deleted_ && d4deleted() == 1) more = walk.forward(false);
    return more;
}

bool WindowRecords::tick(int64_t done) {
    ticked_ = true;
    const int32_t at = d4recno();
    // The bar moves by the records read, of which those counted (the text)
    // may be fewer.
    const int64_t read = cursor::records_read() - read_at_start_;
    const bool go_on =
        platform().progress(window_.id(), task_ + ": " + std::to_string(done) + " records",
                            std::min(read, total_), total_);
    // Other windows may have painted meanwhile.
    if (!state()) return false;
    window_.select_own();
    if (d4recno() != at) cursor::go(at);
    if (!go_on) cancelled_ = true;
    return go_on;
}

}  // namespace kv::app
