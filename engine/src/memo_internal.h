// What the memo routines share: the memo file header layout, the memo field
// of a record, and the open, lock and store steps around every memo call.
#pragma once

#include <cstdint>
#include <cstring>

#include "byte_order.h"
#include "engine_state.h"
#include "kvengine.h"

namespace kv::memo {

constexpr int32_t kHeaderBytes = 24;        // what a new memo file holds
constexpr int16_t kBlockSize = 512;         // the only block size written here
constexpr int32_t kWholeFile = 2147483647;  // lock length of a writer
constexpr int32_t kLongestEntry = 32767;    // block-header entry length limit
constexpr uint8_t kEndMarker = 0x1A;
// An end-marker entry ends with the marker twice, as dBase III writes it:
// readers of other programs look for the pair, this engine for the first.
constexpr int32_t kEndMarkerBytes = 2;
constexpr int32_t kEntryHeader = 8;  // 0xFFFF, text offset, entry length

using kv::get16;
using kv::get32;
using kv::put16;
using kv::put32;

// The memo field named by a field reference and its table.
struct Field {
    int16_t table_ref = -1;
    D4TABLE *table = nullptr;
    char *data = nullptr;  // the field in the table's current record image
    int16_t width = 0;
    explicit operator bool() const { return table != nullptr && data != nullptr && width > 0; }
};
Field field_of(F4REF ref);

// Block number held by the memo field of the current record image; 0 for
// blanks (no memo).
int32_t block_of(const Field &field);

// The memo file handle of a table: m4open's when check_header is set, else
// opened without looking at the header (block size 512).  -1 on failure.
int16_t open_memo(int16_t table_ref, bool check_header);

// The entry layout of the table's open memo file, decided once by what
// marks the file and never by the contents of a block, which the free chain
// reuses: block-header entries with the free chain for a dBASE IV table
// (version byte with bit 3 set, as 0x8B, or 4 and up in its low three
// bits), or for a memo header giving a block size other than 512 (dBASE III
// memo files have 512-byte blocks only); else end-marker entries.
bool block_header_layout(const D4TABLE *table);

// Places a block-header entry of the text on the free chain, the blocks of
// the entry at `old_block` (0: none) joining the chain.  Runs under the memo
// file lock.  The entry's block, or -1 (reported) with the file unchanged.
int32_t place_block_header_entry(D4TABLE *table, int32_t old_block, const char *text,
                                 int16_t length);
// Steps of m3write in the end-marker layout under the memo file lock (see
// Writer below).
int16_t write_end_marker(const Field &field, int32_t record, bool exists, const char *text,
                         int16_t length);
// Steps of m4write in the block-header layout under the memo file lock.
int16_t write_block_header(const Field &field, int32_t record, bool exists,
                           const char *text, int16_t length);

// Reads or writes `count` bytes at a byte offset of the memo file.  Reads
// return the count read (short at the end of the file) or -1; writes 0 or
// -1.  Both report their failure with the memo file name as context.
int32_t read_at(D4TABLE *table, int64_t offset, void *buffer, int32_t count, const char *context);
int16_t write_at(D4TABLE *table, int64_t offset, const void *buffer, int32_t count);

// The frame of both writers: the field's table is current and the record
// positioned (or the image blanked, for a record to append) while the whole
// memo file is locked and `write` places the entry and stores the record
// (0 or -1).  `check_header` opens the memo file as m4open does.  Returns
// the length written, -1, or a negative positioning or lock result.
using Writer = int16_t (*)(const Field &field, int32_t record, bool exists, const char *text,
                           int16_t length);
int16_t write_memo(const char *routine, F4REF ref, int32_t record, const char *text, int16_t length,
                   bool check_header, Writer write);

// Reads header bytes 0-3: the next free block (the end-marker writer's) or
// the first free area (the block-header writer's).  0, or -1 after a report.
int16_t read_first_word(D4TABLE *table, const char *name, int32_t &value);

// Reads the text of the entry at `block` of the table's open memo file into
// buffer, NUL-terminated and at most size - 1 characters, under a read lock
// of [entry offset, entry offset + size).  Either layout: a block-header
// entry by its length, an end-marker entry up to its first 0x1A (or the
// bytes there are).  `cut`, when given, tells whether the text was longer.
// Returns the text length, or -1 after a report, or a negative lock result.
int32_t read_entry(D4TABLE *table, int32_t block, char *buffer, int32_t size, bool *cut);

// With the field's table current: for a record within the record count,
// goes to it; otherwise blanks the image (the record will be appended).
// Sets `exists` accordingly.  Returns 0 or the negative d4go result.
int16_t position_for_write(int32_t record, bool &exists);

// Stores the record after its memo field changed: d4write for an existing
// record, d4append for a new one.
int16_t store_record(int32_t record, bool exists);

// Blocks an entry of `bytes` bytes occupies.
inline int32_t blocks_for(int64_t bytes, int32_t block_size) {
    return static_cast<int32_t>((bytes + block_size - 1) / block_size);
}

// A memo operation runs with the field's table current and puts the
// previously current table back when it ends, however it ends.
class Selection {
  public:
    explicit Selection(int16_t table) : previous_(d4select(table)) {}
    ~Selection() { d4select(previous_); }
    Selection(const Selection &) = delete;
    Selection &operator=(const Selection &) = delete;

  private:
    int16_t previous_;
};

}  // namespace kv::memo
