// Write-back of changed current records, table by table or for all open
// tables; records are read and written directly, so nothing else is buffered.
#include "engine_state.h"

namespace {

// Writes back the changed records of the open tables from `slot` along the
// given link (previous: towards the oldest, next: towards the newest).
// Returns the last slot handled (-1 when none), or -2 when a write-back failed;
// every table is tried even after a failure.
int16_t write_back_chain(int16_t slot, bool towards_oldest) {
    char *pool = kv::engine().table_pool;
    if (pool == nullptr) return -1;
    bool failed = false;
    int16_t last = -1;
    int16_t steps = kv::pool_count(pool);
    while (slot >= 0 && slot < kv::pool_count(pool) && steps-- > 0) {
        D4TABLE *t = kv::pool_entry<D4TABLE>(pool, slot);
        if (d4changed(t) < 0) failed = true;
        last = slot;
        slot = towards_oldest ? t->prev : t->next;
    }
    return failed ? -2 : last;
}

}  // namespace

extern "C" {

int16_t d4flush(int16_t reference) {
    if (reference < 0) return write_back_chain(kv::engine().newest_table, true) == -2 ? -1 : 0;
    D4TABLE *t = kv::table_slot(reference);
    if (t == nullptr) {
        u4error(240, "d4flush");
        return -1;
    }
    return d4changed(t) < 0 ? -1 : 0;
}

int16_t d4buf_clear_base(int16_t reference) {
    if (reference < 0) return -1;
    return d4flush(reference);
}

int16_t d4buf_clear_all(void) {
    return d4flush(-1);
}

int16_t d4buf_clear_after(int16_t reference) {
    D4TABLE *t = kv::table_slot(reference);
    if (t == nullptr) return -1;
    return write_back_chain(t->next, false) == -2 ? -1 : 0;
}

int16_t d4buf_clear_lend(int16_t flag) {
    (void)flag;
    if (kv::table_slot(kv::engine().newest_table) == nullptr) return -2;
    int16_t last = write_back_chain(kv::engine().newest_table, true);
    return last == -2 ? -1 : last;
}

int16_t d4buf_total(int32_t a, int16_t b, int16_t c) {
    // Only (0, 0, 1), the final check of a close, has an effect.
    if (a != 0 || b != 0 || c != 1) return 0;
    D4TABLE *t = d4ptr();
    if (t == nullptr) return 0;
    return d4changed(t) < 0 ? -1 : 0;
}

int16_t d4buf_calc(void) {
    d4buf_reset();
    return 0;
}

int16_t d4buf_return(void) {
    return 0;
}
int16_t d4buf_read_pos(void) {
    return 0;
}
int16_t d4buf_write_pos(void) {
    return 0;
}
int16_t d4buf_flush(void) {
    return 0;
}
int16_t d4buf_clear(void) {
    return 0;
}

}  // extern "C"
