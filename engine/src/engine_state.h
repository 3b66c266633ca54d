// Engine-wide state: the one instance that lives as long as the library.
// Every engine source file reaches the pools and settings through kv::engine().
#pragma once

#include <cstdint>

#include "kvengine.h"

namespace kv {

// The shared work area: one block with a mark-and-release allocator.
struct WorkArea {
    int32_t total = 0;      // size in bytes, 0 when there is no area
    int32_t available = 0;  // bytes not handed out
    int32_t mark = 0;       // available level remembered by d4buf_sub_set
    char *address = nullptr;
    int32_t id = 0;  // stands for the address in saved status buffers
};

struct EngineState {
    int16_t init_pending = 1;    // set until d4initialize has run once
    char *table_pool = nullptr;  // one D4TABLE per open table
    int16_t newest_table = -1;   // most recently opened table still open
    int16_t current_table = -1;  // selected table
    int16_t last_error = -1;     // -1 before initialisation, 0 after
    char *index_pool = nullptr;  // one index slot per open index file
    char *block_pool = nullptr;  // cached index blocks
    char *expr_work = nullptr;   // the expression engine's scratch area
    int16_t expr_work_size = 0;
    WorkArea work;          // shared work area
    int16_t lock_wait = 1;  // 1: lock attempts wait; 0: conflict returns -2
    int16_t read_lock = 1;  // -1 whole file, 1 the record read, 0/2 nothing
};

// The one instance; every use goes through engine(), which the hot paths of
// the index and table routines call many times per record.
extern EngineState engine_instance;
inline EngineState &engine() {
    return engine_instance;
}

// Slot of an open table by reference number, or nullptr when the number
// names no open table.
D4TABLE *table_slot(int16_t reference);

// The current table's slot; reports 240 "No Open Database" with the given
// context and returns nullptr when there is none.
D4TABLE *current_table_or_report(const char *context);

// Reference number of a slot of the table pool.
int16_t table_reference(const D4TABLE *table);

// Pool header words (just before entry 0).
inline int16_t *pool_header(char *pool) {
    return reinterpret_cast<int16_t *>(pool) - 4;
}
inline int16_t pool_count(char *pool) {
    return pool_header(pool)[1];
}
inline int16_t pool_width(char *pool) {
    return pool_header(pool)[2];
}
template <typename T>
inline T *pool_entry(char *pool, int16_t entry) {
    return reinterpret_cast<T *>(pool + static_cast<int32_t>(entry) * pool_width(pool));
}

// A table's open indexes form one list in the index pool whose newest entry
// is the table's index_newest; older entries follow through the previous
// link (the second 16-bit word of every pool entry).  -1 ends the list.
inline int16_t index_prev(int16_t index) {
    return pool_entry<int16_t>(engine().index_pool, index)[1];
}

}  // namespace kv
