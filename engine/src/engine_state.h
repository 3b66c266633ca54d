// Engine-wide state: the one instance that lives as long as the library.
// Every engine source file reaches the pools, settings and its own working
// state through kv::engine(); nothing mutable lives elsewhere except the
// result buffers that the public routines hand out (each marked where it is).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "journal.h"

#include "kvengine.h"
#include "kv_assert.h"
#include "sort_internal.h"

namespace kv {

// The shared work area: one block with a mark-and-release allocator.
struct WorkArea {
    int32_t total = 0;      // size in bytes, 0 when there is no area
    int32_t available = 0;  // bytes not handed out
    int32_t mark = 0;       // available level remembered by d4buf_sub_set
    char *address = nullptr;
    int32_t id = 0;  // stands for the address in saved status buffers
};

// A handle opened by u4open.
struct FileHandle {
    int64_t position = -1;  // -1: the system keeps the position (not a regular file)
    bool open = false;
    bool written = false;  // a write or a length change went through the handle
    int denied = 0;        // opened for reading only: why writing was refused
    std::string path;      // the file's name as it is on disk
    std::string anchor;    // the same with symbolic links resolved, once asked for
    // A table's record count as last found for this size and modification
    // time of the file; -1 before any.
    int64_t counted_size = -1;
    int64_t counted_time = 0;
    int32_t counted = 0;
};

// The host's error handler (u4error_set_handler); none: texts go to stderr.
struct ErrorSink {
    U4ERROR_HANDLER handler = nullptr;
    void *user = nullptr;
};

// The one buffered sequential reader (u4read_init, u4read) and the one
// buffered sequential writer (u4write_init, u4write, u4write_flush).
struct SequentialReader {
    int16_t handle = -1;
    char *buffer = nullptr;
    uint16_t chunk = 0;      // 0: reads go straight to the file
    uint16_t remaining = 0;  // bytes in the buffer not yet handed out
    uint16_t position = 0;   // next byte of the buffer to hand out
};
struct SequentialWriter {
    int16_t handle = -1;
    char *buffer = nullptr;
    uint16_t full = 0;    // size of every chunk after the first
    uint16_t length = 0;  // size of the current chunk; 0: unbuffered
    uint16_t free = 0;    // bytes still free in the current chunk
};

// The directory search of u4file_first and u4file_next: the matching names,
// found at once, and the next one to hand out.
struct FileSearch {
    std::vector<std::string> names;
    size_t next = 0;
};

// The page cache of the open indexes.
struct IndexCache {
    int16_t reclaim_cursor = -1;  // index whose saved pages go next; -1 unset
    int16_t buffers_in_use = 0;   // buffers of the block pool held by the cache
    int16_t limit = 0;            // buffers the cache may hold; 0: the pool's size
};

// Slot numbers by offset for one page geometry (item base and item size):
// slot_of[off] is the slot whose item starts at byte `off` of a 1024-byte
// page, or 0xFF.  The index pages keep the maps of the last few geometries.
struct SlotMap {
    int base = -1;
    int size = 0;
    uint8_t slot_of[1024] = {};
};
struct PageGeometry {
    SlotMap maps[4];
    int next = 0;  // map that the next new geometry replaces
};

// A drawing object of the 3D look: a fixed colour or a system colour that
// the host answers.
struct DrawingObject {
    int16_t system_color = 0;  // -1 for a fixed colour
    G4COLOR color = 0;
};
// The drawing objects, the 3D flag and the host's drawing interface.
struct Look {
    DrawingObject objects[7];  // by object number 1 to 6; entry 0 unused
    bool alive = false;        // from load until KVEXIT
    int16_t flag = 0;
    bool has_host = false;
    G4HOST host{};
};

namespace expr {

// Type and length of the last expression that e4parse compiled.
struct Results {
    char type = 0;
    int16_t length = 0;
};

// Engine-wide evaluation state, valid during one run of a program.
struct EvalState {
    const char *source = "";  // expression text, for error reports
    int32_t free = 0;         // bytes of the work area not in use
    int16_t table = -1;       // table of DELETED(), DEL(), RECNO(), RECCOUNT()
};

}  // namespace expr

// Records read ahead by sequential skips: `count` record images from record
// `first`, read in one piece under one lock of their range.
struct ReadBlock {
    std::vector<char> bytes;
    int32_t first = 0;
    int32_t count = 0;       // 0: no block
    int32_t records = 0;     // the table's record count when it was read
    int32_t next_count = 0;  // records to ask for next time (grows on a run)
};

// Memo texts of the records of a read block, read together with the block
// while its range lock keeps writers of those records out (memo_ahead.cpp).
struct MemoAhead {
    struct Entry {
        int32_t record;
        int16_t field_offset;  // the memo field's offset in the record
        int32_t block;         // the block the record's field named
        uint32_t text, length; // the text's place in `texts`
    };
    bool wanted = false;  // the table's memos are read record after record
    int32_t first = 0;
    int32_t count = 0;    // records covered; 0: none
    std::vector<Entry> entries;  // by record, then field offset
    std::vector<char> texts;
    std::vector<char> window;    // scratch: a stretch of the memo file
};

// What the engine keeps of an open table beside its public slot.
// A walk in index order by stretches (index_stretch.cpp): the keys after the
// current one, taken under one lock of the index, with their record images,
// read in record-number order.  `records`, `keys`, `images` and `state` are
// in key order; `at` is the entry of the current record.
struct IndexStretch {
    enum : uint8_t { kRead, kUnread, kMoved };
    int16_t index = -1;         // the index the keys were taken from; -1: none
    int32_t count = 0;          // entries; 0: no stretch
    int32_t at = -1;            // the entry served last; -1: none yet
    int32_t before = 0;         // the current record when the stretch was taken
    int32_t next_count = 0;     // entries the next fill asks for
    int16_t version = 0;        // the index's change counter when they were taken
    int16_t key_length = 0;
    uint32_t generation = 0;    // counts drops, so that a caller sees one happen
    // The walk: the last skip stepped onto `run_record` through `run_index`.
    bool run = false;
    int16_t run_index = -1;
    int32_t run_record = 0;
    std::vector<int32_t> records;
    std::vector<char> keys;  // key_length bytes an entry
    std::vector<char> images;
    std::vector<uint8_t> state;
    std::vector<uint64_t> served;  // records served since the walk began, a bit each
    bool served_any = false;
    int16_t served_index = -1;  // the index of that walk
    bool filling = false;       // a fill is moving the index: no settling
    std::vector<char> item;     // i4key's item of the entry served last
    std::vector<uint64_t> order;  // record number << 32 | entry, sorted (a fill's scratch)
    std::vector<char> span;      // one read of records lying close together
};

struct TableSide {
    ReadBlock block;
    MemoAhead memo_ahead;
    IndexStretch stretch;
    bool keep_header = false;  // closing leaves the header as it is
};

// An undoable run of appends (d4append_begin .. d4append_end): the journal
// beside the table that saves what the table, memo and index files were
// before it, and the header bytes the undo puts back into the table's image.
struct AppendJournal {
    int16_t table = -1;  // -1: no run in progress
    bool in_place = false;  // d4rewrite_begin: table and memo saved whole
    std::string head;    // the table's first header bytes as they were
    std::vector<int16_t> indexes;
    std::unique_ptr<Journal> file;
};

// New contents for files beside a table (d4replace_begin .. d4replace_end):
// the journal that saves the targets, and the built files that go into them.
struct ReplaceRun {
    int16_t table = -1;  // -1: no run in progress
    std::vector<std::string> targets, built;
    Journal journal;
};

// The journal of record writes that move keys (write_journal.cpp): the
// table whose lock it lives under, the indexes and the record ranges and
// pages already saved.
struct WriteJournal {
    int16_t table = -1;  // -1: none
    bool append = false;  // the table's header and length are saved
    Journal file;
    std::vector<int16_t> indexes;
    // Saved already: record offsets, and index << 32 | page offset (a few
    // per write; vectors keep the library free of exported tree code).
    std::vector<int64_t> ranges;
    std::vector<int64_t> pages;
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

    ErrorSink errors;
    // What the engine keeps of each handle opened by u4open, indexed by
    // handle (entries of closed handles are not open).
    std::vector<FileHandle> file_handles;
    SequentialReader reader;
    SequentialWriter writer;
    FileSearch search;
    int32_t work_area_ids = 0;  // last id given to a shared work area

    IndexCache index_cache;
    PageGeometry page_geometry;
    // The index build's own scan buffer, taken the first time the sort leaves
    // no room in the shared work area, and kept from then on.
    char *index_scan_buffer = nullptr;
    SortState sort;
    int16_t sort_last_plan = -1;  // plan of the last sort set up; -1 before any

    expr::Results parse_results;
    expr::EvalState eval;
    // Name of the memo file of the table at hand (memo open, read and write).
    char memo_name[96] = {};

    Look look;
    std::vector<TableSide> table_sides;  // by table reference number
    // Made on first use: its strings have no constant initialiser under
    // every compiler, and the state must stay constant-initialised.
    std::unique_ptr<AppendJournal> journal;
    // Set while a journal of the caller's (a pack's, a new index's) already
    // saves the indexes being rebuilt, so that the rebuild keeps none of
    // its own.
    bool indexes_journaled = false;
    std::unique_ptr<ReplaceRun> replace;  // made on first use, as the journal
    std::unique_ptr<WriteJournal> write_journal;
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

// The side state of an open table, by reference number.
TableSide &table_side(int16_t reference);

// Tables of the FoxPro family (version bytes 0x30, 0x31, 0x32, 0xF5, 0xFB)
// hold binary fields and keep their memos in .FPT files: the engine reads
// their records but would write them wrongly and read their memos from the
// wrong file.  Reports 210 naming the format and the table and returns true
// for such a table.
bool refuses_foreign_format(const D4TABLE *table, const char *routine);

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
    KV_ASSERT(pool != nullptr && entry >= 0 && entry < pool_count(pool));
    return reinterpret_cast<T *>(pool + static_cast<int32_t>(entry) * pool_width(pool));
}

// A table's open indexes form one list in the index pool whose newest entry
// is the table's index_newest; older entries follow through the previous
// link (the second 16-bit word of every pool entry).  -1 ends the list.
inline int16_t index_prev(int16_t index) {
    return pool_entry<int16_t>(engine().index_pool, index)[1];
}

}  // namespace kv
