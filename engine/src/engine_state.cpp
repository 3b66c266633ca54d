// The engine-wide state, its one-time initialisation and the reference-number
// model: open tables are slots of the table pool, named by slot number.
#include "engine_state.h"

#include <cstdio>
#include <cstring>

#include "file_paths.h"

namespace kv {

// Widths of the index and block pool entries, defined by the index pages.
int16_t index_slot_width();
int16_t block_slot_width();

// Constant-initialised, so it is ready before any load routine runs.
constinit EngineState engine_instance;

namespace {

EngineState &state = engine_instance;

// Empty name handed out by d4name when no table is current.  Like the other
// result buffers of the public routines it stays outside EngineState: callers
// hold the pointer it returns.
char no_name[1] = "";

}  // namespace

D4TABLE *table_slot(int16_t reference) {
    char *pool = state.table_pool;
    if (pool == nullptr || reference < 0 || reference >= pool_count(pool)) return nullptr;
    // Only slots on the open-table list name open tables; walking the list
    // (newest back to oldest) also rejects free slots.
    int16_t steps = pool_count(pool);
    for (int16_t slot = state.newest_table; slot >= 0 && slot < pool_count(pool) && steps-- > 0;
         slot = pool_entry<D4TABLE>(pool, slot)->prev) {
        if (slot == reference) return pool_entry<D4TABLE>(pool, slot);
    }
    return nullptr;
}

D4TABLE *current_table_or_report(const char *context) {
    D4TABLE *table = table_slot(state.current_table);
    if (table == nullptr) u4error(240, context);
    return table;
}

TableSide &table_side(int16_t reference) {
    std::vector<TableSide> &sides = state.table_sides;
    size_t at = reference < 0 ? 0 : static_cast<size_t>(reference);
    if (at >= sides.size()) sides.resize(at + 1);
    return sides[at];
}

bool refuses_foreign_format(const D4TABLE *table, const char *routine) {
    const char *format = nullptr;
    switch (table->header.version) {
        case 0x30:
        case 0x31:
        case 0x32:
            format = "Visual FoxPro";
            break;
        case 0xF5:
        case 0xFB:
            format = "FoxPro";
            break;
        default:
            return false;
    }
    char context[160];
    std::snprintf(context, sizeof context, "%s: %s table (version 0x%02X) %s", routine, format,
                  table->header.version, table->name);
    u4error(210, context);
    return true;
}

int16_t table_reference(const D4TABLE *table) {
    const char *pool = state.table_pool;
    return static_cast<int16_t>((reinterpret_cast<const char *>(table) - pool) /
                                pool_width(state.table_pool));
}

}  // namespace kv

using kv::engine;

extern "C" {

int16_t d4initialize(int16_t table_slots, int16_t index_slots, int16_t block_slots,
                     int16_t work_size, int32_t buffer_size) {
    kv::EngineState &e = engine();
    if (!e.init_pending) return -1;
    e.init_pending = 0;

    if (h4create(&e.table_pool, table_slots, sizeof(D4TABLE), 5) < 0) return -1;
    e.newest_table = -1;
    e.current_table = -1;
    e.last_error = 0;

    if (h4create(&e.index_pool, index_slots, kv::index_slot_width(), 5) < 0) return -1;
    if (h4create(&e.block_pool, block_slots, kv::block_slot_width(), 5) < 0) return -1;

    uint16_t work = work_size > 0 ? static_cast<uint16_t>(work_size) : 0;
    e.expr_work = static_cast<char *>(h4alloc(work));
    if (e.expr_work == nullptr) return -1;
    e.expr_work_size = static_cast<int16_t>(work);

    d4buf_init(buffer_size, 0, 65536);
    return 0;
}

int16_t d4init(void) {
    return d4initialize(10, 10, 12, 3000, 64512);
}

int16_t d4init_memory(int16_t table_slots, int16_t index_slots, int16_t block_slots,
                      int16_t work_size) {
    return d4initialize(table_slots, index_slots, block_slots, work_size, 0xFC00);
}

int16_t d4select(int16_t reference) {
    kv::EngineState &e = engine();
    int16_t previous = e.current_table;
    if (kv::table_slot(reference) != nullptr) e.current_table = reference;
    return previous;
}

D4TABLE *d4ptr(void) {
    return kv::table_slot(engine().current_table);
}

int16_t d4ref(const char *name) {
    kv::EngineState &e = engine();
    if (name == nullptr || e.table_pool == nullptr) return -1;

    // u4name_full keeps at most 80 characters and appends ".DBF" (+2 NULs).
    // The comparison covers as many characters as a stored name can hold, so
    // every open table can be found under the name it was opened with.
    char full[96];
    u4name_full(full, name, ".DBF");
    kv::cut_name_at_blank(full);
    full[sizeof(D4TABLE::name) - 1] = '\0';
    u4upper(full);
    size_t length = std::strlen(full);

    int16_t steps = kv::pool_count(e.table_pool);
    for (int16_t slot = e.newest_table;
         slot >= 0 && slot < kv::pool_count(e.table_pool) && steps-- > 0;
         slot = kv::pool_entry<D4TABLE>(e.table_pool, slot)->prev) {
        const char *stored = kv::pool_entry<D4TABLE>(e.table_pool, slot)->name;
        if (std::strncmp(stored, full, length) == 0 &&
            (stored[length] == ' ' || stored[length] == '\0'))
            return slot;
    }
    return -1;
}

char *d4name(void) {
    D4TABLE *table = d4ptr();
    return table != nullptr ? table->name : kv::no_name;
}

}  // extern "C"
