/* kvengine: table, memo, index and expression engine for xBase files.
 *
 * The manual of the engine's public interface.  Every routine returns a
 * signed status: 0 for success, a small positive code for a soft outcome
 * (see the positioning results below) and a negative value for failure.  A
 * failure is reported once, where it is detected, through u4error, and then
 * passed up as a negative result.
 *
 * The engine is single-threaded and keeps exactly one current table and,
 * per table, one selected index.  Tables are named by reference numbers
 * (slot numbers of the table pool, from 0; negative means none).  Routines
 * that return pointers return pointers into the engine's own buffers; they
 * stay valid until the next call of the same kind.
 *
 * Positioning result codes: 0 on a record, 1 beginning reached, 2 key not
 * found (positioned on the next greater key), 3 end reached, -1 failure
 * already reported, -2 lock conflict while not waiting, -3 record missing
 * from the selected index.
 */
#ifndef KVENGINE_H
#define KVENGINE_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define KV_API __attribute__((visibility("default")))
#else
#define KV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ==== Shared types ======================================================= */

/* Field reference: table reference number in the high 16 bits, field
 * number from 0 in the low 16 bits; -1 for none. */
typedef int32_t F4REF;

/* Field descriptor in memory, one per field in field order.  d4fields()
 * returns an array of these and d4create() takes the same form as input
 * (the offset is ignored there). */
typedef struct D4FIELD {
    char name[11];    /* upper case, NUL padded; byte 10 always NUL        */
    char type;        /* 'C', 'N', 'F', 'D', 'L' or 'M'                     */
    int16_t width;    /* character fields: 16-bit width from bytes 16-17   */
    int16_t decimals; /* 0 for character fields                            */
    int16_t offset;   /* first byte within the record; first field is 1    */
} D4FIELD;

/* Copy of the first 10 bytes of a table file header. */
typedef struct D4HEADER {
    uint8_t version;       /* 0x03, or 0x83 with memo fields              */
    uint8_t year;          /* year of last update - 1900                  */
    uint8_t month;         /* 1 to 12                                     */
    uint8_t day;           /* 1 to 31                                     */
    int32_t record_count;  /* -1 until counted                            */
    int16_t header_length; /* 32 * fields + 33                            */
} D4HEADER;

/* State of one open table: an entry of the table pool.  The first two
 * members are the pool links. */
typedef struct D4TABLE {
    int16_t next;            /* pool link: next slot, -1 for none          */
    int16_t prev;            /* pool link: previous slot, -1 for none      */
    char name[80];           /* upper-cased full file name, NUL-terminated */
    int16_t handle;          /* file handle                                */
    int32_t locked_record;   /* 0 when no single record is locked          */
    int16_t file_lock;       /* -1 none, 0 append lock, 1 whole file       */
    int32_t record_number;   /* current record number                      */
    int16_t bof;             /* beginning-of-file flag                     */
    int16_t eof;             /* end-of-file flag                           */
    int16_t memo_handle;     /* -1 when the memo file is not open          */
    int16_t memo_block_size; /* bytes per memo block                       */
    int16_t record_width;    /* record length including the deletion flag  */
    char *record_area;       /* comparison copy, current image, NUL        */
    char *record;            /* current record image (second image)        */
    int16_t changed;         /* record changed flag                        */
    int16_t num_fields;      /* number of field descriptors                */
    D4FIELD *fields;         /* field descriptors in field order           */
    int16_t index_newest;    /* head of this table's index chain, -1       */
    int16_t index_selected;  /* index ordering positioning, -1 for none    */
    D4HEADER header;         /* copy of the header's first 10 bytes        */
} D4TABLE;

/* ==== Engine frame and error reporting =================================== */
/* (engine state, reference numbers, current table, u4error) */

/* Initialises the pools (table, index and block slots), the expression work
 * area and the shared work area.  0, or -1 when already initialised or an
 * allocation failed.  The library's load routine calls
 * d4initialize(16, 16, 50, 2560, 64512). */
KV_API int16_t d4initialize(int16_t table_slots, int16_t index_slots, int16_t block_slots,
                            int16_t work_size, int32_t buffer_size);
KV_API int16_t d4init(void); /* d4initialize(10, 10, 12, 3000, 64512) */
/* d4initialize with a buffer area of 64,512 bytes. */
KV_API int16_t d4init_memory(int16_t table_slots, int16_t index_slots, int16_t block_slots,
                             int16_t work_size);
/* Makes the table current when the number names an open table; returns the
 * previous current table.  d4select(-1) reads the current table. */
KV_API int16_t d4select(int16_t reference);
KV_API D4TABLE *d4ptr(void);            /* current table's slot, or NULL */
KV_API int16_t d4ref(const char *name); /* open table of that name, or -1 */
KV_API char *d4name(void);              /* current table's stored file name */

/* Records the number as the last error number and hands
 * "Error Number: %d\n<text>" to the error handler.  Returns 0. */
KV_API int16_t u4error(int16_t number, const char *context);
/* The host's error box.  Without a handler the text goes to stderr. */
typedef void (*U4ERROR_HANDLER)(int16_t number, const char *text, const char *context, void *user);
KV_API void u4error_set_handler(U4ERROR_HANDLER handler, void *user);
KV_API int16_t u4error_last(void); /* last error number; -1 before initialisation */
/* Text of an engine error number from the string table ("" when none). */
KV_API const char *u4error_text(int16_t number);

/* ==== h4: memory pools and lists ========================================= */

/* A pool is one block of fixed-width entries addressed by entry number.  The
 * pool handle is the address of entry 0; the four 16-bit header words (first
 * free, entry count, width, growth) lie just before it.  Every entry starts
 * with its next and previous links.  Handles are passed by address because
 * growing the pool moves it. */
/* Creates a pool of `count` entries of `width` bytes that grows by `growth`
 * entries (values below 1 count as 1): 0, or -1 after a report 920 (the
 * block would pass 65,504 bytes) or 900. */
KV_API int16_t h4create(char **pool, int16_t count, int16_t width, int16_t growth);
/* Takes a free entry (growing the pool when it is full; 920 or 900 when it
 * cannot), links it after `after` (a negative `after`: a list of its own),
 * zero-fills its data and returns its number; -1 on failure (950 for an
 * `after` outside the pool). */
KV_API int16_t h4get(char **pool, int16_t after);
/* Unlinks the entry and gives it back (the last freed is the next taken):
 * its former previous entry, else its former next, else -1; -2 after a
 * report 950 for an entry outside the pool. */
KV_API int16_t h4free(char **pool, int16_t entry);
/* Frees every entry of the list that holds `entry`. */
KV_API void h4free_chain(char **pool, int16_t entry);
/* Unlinks the entry without freeing it (its links become -1): its former
 * previous entry, else its former next, else -1; -1 for a negative entry or
 * after a report 950 for one outside the pool. */
KV_API int16_t h4remove(char **pool, int16_t entry);
/* Links an unlinked entry after `after` (before it when `before` is
 * non-zero, taking its place in the list); a negative `after` leaves the
 * entry a list of its own, an entry equal to `after` or negative changes
 * nothing.  Returns `entry`, or -1 after a report 950. */
KV_API int16_t h4add(char **pool, int16_t after, int16_t entry, int16_t before);
/* h4remove, then h4add; nothing when `after` equals `entry`.  Returns
 * `entry`, or -1 after a report 950. */
KV_API int16_t h4move(char **pool, int16_t after, int16_t entry, int16_t before);
/* First entry of the list that holds `entry`; -1 for a negative entry or
 * after a report 950. */
KV_API int16_t h4first(char **pool, int16_t entry);
KV_API void *h4alloc(uint16_t size);     /* zero-filled; reports 900 */
KV_API void *h4alloc_try(uint16_t size); /* zero-filled; no report  */
/* Releases a block of h4alloc/h4alloc_try (NULL is ignored); a pointer
 * that is not one (or
 * whose guard was overwritten) is reported as 950 and not released. */
KV_API void h4free_memory(void *pointer);

/* Blocks with 32-bit sizes: up to 65,504 bytes through h4alloc_try, NULL
 * above; fill, copy and compare (as memcmp) with 32-bit (compare: 16-bit)
 * counts.  u4huge_norm returns its pointer unchanged. */
KV_API void *u4huge_alloc(int32_t size);
KV_API void u4huge_free(void *pointer);
KV_API void u4huge_set(void *pointer, int byte_value, int32_t count);
KV_API void u4huge_cpy(void *destination, const void *source, int32_t count);
KV_API int u4huge_cmp(const void *a, const void *b, uint16_t count);
KV_API void *u4huge_norm(void *pointer);

/* ==== u4: file services and utilities ==================================== */

/* Open modes: 0 and 4 open an existing file for shared use, 1 creates a new
 * file (fails when it exists), 2 creates it afresh, 3/5/6/7 open an existing
 * file; +8 makes the call quiet.  The name is found on disk in any letter
 * case (u4name_on_disk).  Returns the file handle, or -1 after a report
 * naming the file and the system's reason: 120 for modes 0 and 4, else 100
 * (no report when quiet). */
KV_API int16_t u4open(const char *name, int16_t mode);
/* 0, or -1 (a negative handle, or the system refused; no report). */
KV_API int16_t u4close(int16_t handle);
/* Deletes the file: 0, or -1 (no report; callers may ignore it). */
KV_API int16_t u4remove(const char *name);
/* Byte-range locks: 0, -2 on a conflict when not waiting, -1 after 400. */
KV_API int16_t u4lock(int16_t handle, int32_t offset, int32_t length, int16_t wait);
KV_API int16_t u4unlock(int16_t handle, int32_t offset, int32_t length);
/* File position and length (32-bit; u4seek returns the new position,
 * u4set_length 0), or -1 on failure, never reported: a negative handle or
 * offset, a file longer than 2 GB. */
KV_API int32_t u4seek(int16_t handle, int32_t offset);
KV_API int32_t u4filelength(int16_t handle);
KV_API int16_t u4set_length(int16_t handle, int32_t length);
/* Large blocks at the current position, in pieces of at most 65,520 bytes.
 * u4huge_read returns the bytes read (fewer at the end of the file), or -1
 * after a report 140; u4huge_write 0, or -1 after a report 160 naming the
 * file and the reason (a short write counts as a full disk). */
KV_API int32_t u4huge_read(int16_t handle, void *pointer, int32_t count);
KV_API int16_t u4huge_write(int16_t handle, const void *pointer, int32_t count);
/* The one sequential reader and the one sequential writer: `size` bytes of
 * the caller's buffer starting at file offset `start`.  The reader fills
 * the buffer in aligned pieces and u4read copies `count` bytes on; the
 * writer collects and writes full buffers, and u4write_flush writes what is
 * left.  0, or -1 after a report: 150 (the start cannot be reached), 140 (a
 * read failed or the file ended first), 160 (a write failed). */
KV_API int16_t u4read_init(int16_t handle, char *buffer, uint16_t size, int32_t start);
KV_API int16_t u4read(void *destination, uint16_t count);
KV_API int16_t u4write_init(int16_t handle, char *buffer, uint16_t size, int32_t start);
KV_API int16_t u4write(const void *source, uint16_t count);
KV_API int16_t u4write_flush(void);
/* Names.  u4name_full upper-cases the name (trailing blanks dropped) and
 * adds the default extension when its last component has none; the
 * destination holds name + extension + 2 bytes.  u4name_part copies the
 * name without its directory (keep_path 0; then at most 8 characters of
 * base name) and without its extension (keep_extension 0).  u4name_char: 1
 * for a character a file name may hold (letters, digits, ".", ":", "\",
 * "_"), else 0. */
KV_API void u4name_full(char *destination, const char *name, const char *extension);
KV_API void u4name_part(char *destination, const char *name, int16_t keep_path,
                        int16_t keep_extension);
KV_API int16_t u4name_char(int character);
/* The one rule that finds a file named in any letter case, used by the
 * engine for every file it opens and by every program that looks a file up:
 * the name's exact spelling when that exists; else, component by component,
 * the directory entry equal to it when ASCII letter case is ignored, the
 * first in byte order when several are (so "CUST.DBF" before "cust.dbf");
 * a component without a match keeps its spelling, as do the ones after it.
 * `\` counts as a separator.  Writes the path to `destination` (`size`
 * bytes) and returns its length, or -1 when it does not fit.  `several`
 * (may be NULL) is set to 1 when some component had no exact match but more
 * than one case-insensitive one, else 0. */
KV_API int32_t u4name_on_disk(const char *name, char *destination, int32_t size,
                              int16_t *several);
/* Creates a new file named by the buffer's two prefix characters and six
 * digits from the clock (counting on until a name is free; the buffer holds
 * the name afterwards): its handle, or -1 after a report 100. */
KV_API int16_t u4temp_create(char *name_buffer);
/* Directory search for ordinary files matching a wildcard pattern, in any
 * letter case; one search at a time.  Each call copies the next name (up to
 * 12 characters, 14 bytes with NULs) and returns 0, or the system's error
 * number when there is no (further) match. */
KV_API int16_t u4file_first(const char *pattern, char *destination);
KV_API int16_t u4file_next(char *destination);
/* ASCII case conversion, in place for texts (which are returned); values
 * from 256 up are returned unchanged. */
KV_API char *u4upper(char *text);
KV_API char *u4lower(char *text);
KV_API int u4toupper(int character);
KV_API int u4tolower(int character);
KV_API int16_t u4ptr_equal(const void *a, const void *b); /* 1 when equal, else 0 */

/* ==== d4: tables, records, locking, creation ============================= */

/* Open and close.
 * d4use opens the table (default extension .DBF, any letter case on disk)
 *   for shared use and makes it current; a table already open (also under
 *   another name of the same file) is selected instead.  A journal left by
 *   a killed pack, zap or run of appends is applied first.  Returns the
 *   reference number, or -1 after a report: 120 (cannot be opened, with the
 *   system's reason), 200 (a damaged header), 260 (a field type or width
 *   the engine does not keep), 900, 160 (a journal that cannot be applied),
 *   950 (no free table slot).
 * d4use_excl opens as d4use and then waits for the whole-file lock; -1
 *   when either fails (after a failed lock the table stays open and
 *   current).
 * d4close writes back a changed record, closes the table's indexes and
 *   memo file, and after a change by this handle writes the header's date
 *   and the record count from the file length under the append lock.  0,
 *   or -1 when a step failed (the table is closed all the same); 240
 *   without a current table.  The newest open table becomes current.
 * d4close_all closes tables until none is open: 0, or -1 at the first
 *   failure (the tables not yet reached stay open).
 * d4fields: the current table's field descriptors, NULL after a report 240. */
KV_API int16_t d4use(const char *name);
KV_API int16_t d4use_excl(const char *name);
KV_API int16_t d4close(void);
KV_API int16_t d4close_all(void);
KV_API D4FIELD *d4fields(void);

/* Positioning, reading and writing (record numbers from 1).  The
 * positioning routines of the current table share one set of results:
 *   0   positioned on a record, its image read;
 *   1   d4go: record <= 0 (the image is blanked); d4skip: stopped at the
 *       first record (bof set);
 *   3   past the last record (eof set, image blank, record number count+1);
 *   -2  the record (or file) is locked by another program and the lock
 *       wait flag is off (d4lock_wait);
 *   -1  an error, already reported through u4error (no current table 240,
 *       a seek 150 or read failure naming the file, a short read 140).
 * Each writes back a changed record first; a failed write-back gives -1.
 * With an index selected, d4skip, d4top and d4bottom move in key order.
 * Under read lock code 1 (d4lock_code) a read locks the record it reads. */
KV_API int16_t d4go(int32_t record);
/* Reports 140 (a record that cannot be read whole) for the current table
 * and returns -1. */
KV_API int16_t d4go_error(int32_t record);
/* d4go without the write-back and the bof/eof reset: 0, -2 or -1. */
KV_API int16_t d4read(int32_t record);
/* Moves the file position to the record's first byte: 0, or -1 after a
 * report 150 (a record number below 1 or past a 32-bit offset). */
KV_API int16_t d4lseek(int32_t record);
/* Moves `count` records on (backwards when negative) in the active order;
 * results as above. */
KV_API int16_t d4skip(int32_t count);
/* First and last record (of the selected index's order when one is
 * selected): 0, or 3 for an empty table (bof and eof set), -2, -1. */
KV_API int16_t d4top(void);
KV_API int16_t d4bottom(void);
/* Writes the image as record `record` (0 or less appends, as d4append),
 * under the record's lock (taken when not covered; the lock wait flag
 * decides whether it waits), keeping every open index of the table: 0, -2
 * (the record is locked by another program), or -1 after a report (240,
 * 150, 160 naming the file, 210 for a table of a format the engine only
 * reads, an index's own failure). */
KV_API int16_t d4write(int32_t record);
/* Go to the record, set its deletion flag ("*" or blank) and write it: the
 * d4go result when it is not 0; else 0, or -1 when the write fails (d4recall
 * passes the write's negative result, -2 included, unchanged). */
KV_API int16_t d4delete(int32_t record);
KV_API int16_t d4recall(int32_t record);
/* 1 when the image's deletion flag is "*", else 0; -1 after a report 240. */
KV_API int16_t d4deleted(void);
/* Fills the whole image, deletion flag included, with blanks (240 without a
 * current table). */
KV_API void d4blank(void);
/* Writes the table's image back when its changed flag is set (and clears
 * the flag; an image without a position, reported as 950, is appended): 0,
 * or -1 (240 for a NULL table, or the write's failure). */
KV_API int16_t d4changed(D4TABLE *table);
/* The current record number (0 when not positive or without a table). */
KV_API int32_t d4recno(void);
/* The record count; -1 without a current table (no report). */
KV_API int32_t d4reccount(void);
/* The beginning- and end-of-file flags: 1 or 0; -1 after a report 240. */
KV_API int16_t d4bof(void);
KV_API int16_t d4eof(void);

/* Key seeks on the seek index (selected, else newest) of the current
 * table; the table is positioned on the record the index points at:
 *   0   a key equal to the whole search key;
 *   1   a key that begins with a shorter search key;
 *   2   no such key: on the next greater key;
 *   3   no greater key: past the end (eof set; bof too when the table is at
 *       record 1);
 *   -2  a lock is held by another program (lock wait flag off);
 *   -1  an error, already reported (no table 240, no index, ...).
 * d4seek takes the key as stored (a double for numeric indexes),
 * d4seek_double a number or date (3 for an index of another type),
 * d4seek_str text (a numeric index converts it), d4seek_key the key text
 * for the given index. */
KV_API int16_t d4seek(const void *key);
KV_API int16_t d4seek_double(double value);
KV_API int16_t d4seek_str(const char *text);
KV_API int16_t d4seek_key(int16_t index, const char *key);

/* Locking of the current table: record -1 the whole file, 0 the append
 * lock, r > 0 record r (one record lock at a time: locking another
 * releases the one held).
 * d4lock: 0 locked (or already covered by a lock held); -2 held by another
 *   program and `wait` is 0; -1 an error, reported (400 for a record whose
 *   lock byte has no 32-bit offset, no table 240).
 * d4unlock: writes back a changed record, then releases what `record`
 *   names (-1: every lock, index locks included); 0, or -1 when a
 *   write-back or an unlock failed (the lock of a record whose write-back
 *   failed is kept).
 * d4locked: 1 when the lock is held (the whole-file lock covers all), 0
 *   otherwise or without a current table.
 * d4lock_all: the whole file and every open index of the table: 0, -2, -1
 *   as d4lock. */
KV_API int16_t d4lock(int32_t record, int16_t wait);
KV_API int16_t d4unlock(int32_t record);
KV_API int16_t d4locked(int32_t record);
KV_API int16_t d4lock_all(int16_t wait, int16_t free_blocks);
/* The current table to itself: with `alone` non-zero, 0 when no other
 * handle (of this or another program) has the table open, else -1 after a
 * report 400 naming it; from then on no other handle can open it (an open
 * waits, or fails without the lock wait flag) until d4lock_alone(0) or the
 * close.  Pack, zap and a create over an existing table take it themselves. */
KV_API int16_t d4lock_alone(int16_t alone);
/* The lock wait flag (1: locks wait for other programs; 0: they return -2)
 * and the read lock code (-1: a read locks the whole file, 1: the record it
 * reads, 0 and 2: no lock): each returns the previous value and leaves it
 * unchanged for a value outside those. */
KV_API int16_t d4lock_wait(int16_t flag);
KV_API int16_t d4lock_code(int16_t code);

/* Write-back of changed records (d4changed for each table named); 0 or -1.
 * d4flush: the table `reference` (240 when it is not open), or every open
 *   table, newest first, for a negative reference.
 * d4buf_clear_base: that table (-1 for a negative reference); _all: every
 *   table; _after: every table opened after `reference`.
 * d4buf_clear_lend: every table, newest first: the reference of the last
 *   one handled (the oldest), -2 when none is open, -1 on failure.
 * d4buf_total(0, 0, 1): the current table (the close's last write-back);
 *   other arguments do nothing.  d4buf_calc resets the work area.  The
 *   others do nothing and return 0. */
KV_API int16_t d4flush(int16_t reference);
KV_API int16_t d4buf_clear_base(int16_t reference);
KV_API int16_t d4buf_clear_all(void);
KV_API int16_t d4buf_clear_after(int16_t reference);
KV_API int16_t d4buf_clear_lend(int16_t flag);
KV_API int16_t d4buf_total(int32_t a, int16_t b, int16_t c);
KV_API int16_t d4buf_calc(void);
KV_API int16_t d4buf_return(void);
KV_API int16_t d4buf_read_pos(void);
KV_API int16_t d4buf_write_pos(void);
KV_API int16_t d4buf_flush(void);
KV_API int16_t d4buf_clear(void);

/* The shared work area: one block with a mark-and-release allocator.
 * d4buf_init writes back every changed record, drops the old area and
 * allocates `size` bytes, else `step` bytes less at a time down to
 * `minimum`: the size had, 0 for a size of 0, -2 when nothing at or above
 * the minimum could be had, -1 when the write-back failed.
 * d4buf_reset frees everything (available = mark = total); d4buf_avail: the
 * bytes free; d4buf_sub_set sets the mark at the bytes free, and
 * d4buf_avail_set gives back everything taken since.
 * d4buf_alloc takes size * count bytes (count 2 and more: the start padded
 * to the next multiple of 16, a full 16 when already on one): the address,
 * or NULL with nothing taken when they do not fit. */
KV_API int32_t d4buf_init(int32_t size, int32_t minimum, int32_t step);
KV_API void d4buf_reset(void);
KV_API int32_t d4buf_avail(void);
KV_API void d4buf_sub_set(void);
KV_API void d4buf_avail_set(void);
KV_API void *d4buf_alloc(int32_t size, int16_t count);
/* The status is four 32-bit values (total, available, mark, area id) in a
 * caller's 16-byte buffer. */
KV_API void d4buf_save_status(void *buffer);
KV_API void d4buf_restore_status(const void *buffer);

/* Creation, append, pack and zap.  d4create makes the file under the name
 * as given ("cust" gives cust.dbf, an added extension following the name's
 * case) or replaces a file that differs only in case; the table is known by
 * its upper-cased name.  With `keep_existing` non-zero an existing table
 * is not replaced; replacing one needs it to itself (d4lock_alone).  A memo
 * file is made beside it when a field has type M.  Returns the new table's
 * reference number (current), or -1 after a report: 100 ("Field
 * Definitions", "Too Many Fields", "File Name", or the file that exists or
 * cannot be made), 160 (a write failed), 400 (the table is open elsewhere).
 * d4append writes the image as a new last record under the append lock,
 * keys into every open index, then the end mark and the header's record
 * count: 0, -1 (160, 150, 210, an index's failure) or a negative lock
 * result.  d4append_blank writes back a changed record, blanks the image
 * and appends it. */
KV_API int16_t d4create(const char *name, int16_t field_count, const D4FIELD *fields,
                        int16_t keep_existing);
KV_API int16_t d4append(void);
KV_API int16_t d4append_blank(void);
/* Appends `count` record images (record length bytes each, deletion flag
 * first) behind the last record in one write under the append lock (taken
 * when not held, kept afterwards); the new records' own locks are held while
 * they are written.  With `keys` non-zero their keys go into every open index
 * first, as d4append does; with 0 the open indexes are left alone and must be
 * rebuilt (i4reindex) before they are used.  The table is then on the last
 * new record.  0, -1, or a negative lock result. */
KV_API int16_t d4append_records(const char *images, int32_t count, int16_t keys);
/* An undoable run of appends on the current table.  d4append_begin takes the
 * append lock (with `whole` non-zero the whole file) and every open index's
 * lock, and saves in a journal beside the table ("NAME.DBF.kvj") the table
 * file's length and header, its memo file's length and first block, and each
 * open index file whole; a run that is killed is put back by the next handle
 * that opens or locks the table.  d4append_end(0) writes what the indexes
 * hold in memory, flushes the files and removes the journal; when that fails
 * the run is undone and -1 returned, so nothing of it stays.
 * d4append_end(1) puts the table, memo and index files back as they were,
 * byte for byte, and closing the table then leaves its header as it is.  The
 * locks stay held.  0, -1, or a negative lock result from d4append_begin. */
KV_API int16_t d4append_begin(int16_t whole);
KV_API int16_t d4append_end(int16_t undo);
/* The same undoable run for changes in place: under the whole-file lock the
 * journal saves the table file and its memo file whole (and every open index),
 * so that records rewritten where they lie, their memos and header bytes are
 * put back by d4append_end(1), or by the next handle after a kill;
 * d4append_end(0) keeps them.  0, -1, or a negative lock result. */
KV_API int16_t d4rewrite_begin(void);
/* Files beside the current table given new contents where they lie (the
 * table's layout changed: a restructure).  The table must be held alone
 * (d4lock_alone), locked whole and have no index open.  d4replace_begin
 * saves in a journal beside the table each of the `count` files targets[i]
 * whole (one that does not exist as absent) and notes each built[i] (a name
 * of the same directory that does not exist yet, ending in .DBF, .DBT or
 * .NTX) as a file to remove; the caller then builds them (a null target: a
 * file built on the way, only removed at the end).  d4replace_end(0) copies
 * each built file's contents into its target (the target keeps its inode,
 * so another program's descriptor sees the new contents; a built file that
 * was not made leaves its target as it is, except the first, which must be
 * there), flushes them, removes the journal and the built files;
 * d4replace_end(1) puts every target back and removes the built files.  A
 * run killed at any point is undone the same way by the next handle that
 * opens or locks the table.  Either way the current table is closed: its
 * handle knew the old layout.  0 or -1. */
KV_API int16_t d4replace_begin(int16_t count, const char *const *targets,
                               const char *const *built);
KV_API int16_t d4replace_end(int16_t undo);
/* d4pack removes the records marked "*", d4zap the records first..last, in
 * the table's own file (another program holding it open keeps seeing the
 * table) under the whole-file lock, and rebuild the open indexes in theirs.
 * A journal beside the table saves what they change; after a kill the next
 * handle that opens or locks the table puts table and indexes back.  Both
 * need the table to themselves (d4lock_alone).  0, -1 after a report (140,
 * 160 naming the file, 400, 330 for an index that cannot be rebuilt), or a
 * negative lock result. */
KV_API int16_t d4pack(void);
KV_API int16_t d4zap(int32_t first, int32_t last);
/* The common ending of pack and zap: cuts the file behind `record_count`
 * records, writes the end mark and the header's count and date, and rebuilds
 * the open indexes.  0, or -1 after a report (240 for a NULL table, 160). */
KV_API int16_t d4adjust(D4TABLE *table, int32_t record_count);

/* ==== f4 and c4: fields and number conversion ============================ */

/* References and accessors.  A reference is invalid when its table is
 * negative (or not open) or its field number outside the table's fields.
 * f4ref: the current table's field of that name (letter case ignored, cut
 *   at the first blank, 10 characters), or -1 after a report 270; -1 without
 *   a current table.
 * f4j_ref: the j-th field from 1, or -1 (no report).
 * f4num_fields: the number of fields, -1 after a report 240.
 * f4name: the field's descriptor (its first member is the name); f4type:
 *   the type letter; f4width, f4decimals; f4ptr: the field's first byte in
 *   its table's current image.  An invalid reference gives NULL, 0 or -1.
 * f4record: the current image (deletion flag first), f4record_width: its
 *   length; NULL or -1 without a current table. */
KV_API F4REF f4ref(const char *name);
KV_API F4REF f4j_ref(int16_t j);
KV_API int16_t f4num_fields(void);
KV_API char *f4name(F4REF ref); /* the descriptor; its first member is the name */
KV_API char f4type(F4REF ref);
KV_API int16_t f4width(F4REF ref);
KV_API int16_t f4decimals(F4REF ref);
KV_API char *f4ptr(F4REF ref);
KV_API char *f4record(void);
KV_API int16_t f4record_width(void);

/* Readers (the reference must be valid).
 * f4char: the first character.  f4str: the field's text, at most 256
 *   characters, NUL-terminated.  f4ncpy: copies min(width, size) bytes and
 *   a NUL only when fewer than `size` were copied; returns the bytes copied.
 * f4int, f4long: the text read as a decimal integer (c4atoi, c4atol).
 * f4double, f4value: a date field's day number (the blank date 1.0E100),
 *   else the text read as a number (c4atod).
 * f4true: 1 for "T", "t", "Y" or "y" as the first character, else 0. */
KV_API char f4char(F4REF ref);
KV_API char *f4str(F4REF ref); /* static 257-byte buffer */
KV_API int16_t f4ncpy(F4REF ref, char *buffer, int16_t size);
KV_API int16_t f4int(F4REF ref);
KV_API int32_t f4long(F4REF ref);
KV_API double f4double(F4REF ref);
KV_API double f4value(F4REF ref);
KV_API int16_t f4true(F4REF ref);

/* Writers (the reference must be valid).  All but f4replace mark the
 * current record changed, unless the table stands past its end.
 * f4r_char: the first byte.  f4r_str: the text, cut to the width and padded
 *   with blanks.  f4r_double: a date field gets "CCYYMMDD" of the day
 *   number, other fields c4dtoa(value, width, decimals).  f4r_int and
 *   f4r_long: f4r_double of the integer.
 * f4replace stores by type: C the text (blanked, then copied); D an
 *   8-character valid date text (else the field stays blank: -2); N and F a
 *   double (-3 when it did not fit: asterisks); L a 16-bit integer as "Y" or
 *   "N".  0, -4 for a NULL value, -5 for another type (field unchanged). */
KV_API void f4r_char(F4REF ref, char character);
KV_API void f4r_str(F4REF ref, const char *text);
KV_API void f4r_double(F4REF ref, double value);
KV_API void f4r_int(F4REF ref, int16_t value);
KV_API void f4r_long(F4REF ref, int32_t value);
KV_API int16_t f4replace(F4REF ref, const void *value);

/* Number and text conversion.
 * c4atod: the first min(length, 49) characters as a decimal number (leading
 *   blanks, sign, digits, point, exponent; stops at the first character that
 *   does not fit; no digits gives 0).  c4atol, c4atoi: the first
 *   min(length, 127) as an integer (c4atoi keeps the low 16 bits).
 * c4ltoa: the value in exactly |width| characters, no NUL: right-aligned
 *   with leading blanks (a negative width: leading zeros), asterisks when it
 *   does not fit (the sign included).
 * c4dtoa: the value rounded to `decimals` (0 to 15: no point below 1) in
 *   |width| characters (at most 128), right-aligned, "0" before the point of
 *   values below 1; asterisks when it does not fit.
 * c4encode: copies the target picture and puts each source character where
 *   its picture letter (source picture) stands in the target picture:
 *   "19950321", "CCYYMMDD" -> "MM/DD/YY" gives "03/21/95".
 * c4clip: numeric key form in place: leading blanks and "-" become "0",
 *   and with a "-" every character c becomes 92 - c; returns 0.
 * c4trim_n: ends the text at its first NUL (the last byte when it has none)
 *   and drops trailing blanks. */
KV_API double c4atod(const char *text, int16_t length);
KV_API int16_t c4atoi(const char *text, int16_t length);
KV_API int32_t c4atol(const char *text, int16_t length);
KV_API void c4ltoa(int32_t value, char *buffer, int16_t width);
KV_API char *c4dtoa(double value, int16_t width, int16_t decimals); /* static 129 bytes */
KV_API void c4encode(char *destination, const char *source, const char *target_picture,
                     const char *source_picture);
KV_API int16_t c4clip(char *text, int16_t length);
KV_API void c4trim_n(char *buffer, int16_t size);

/* ==== c4: dates and pictures ============================================= */

/* Day numbers count days as xBase does; the blank date is 1.0E100.
 * c4julian: the day of the year (1 to 366), or -1 for an invalid date (a
 *   negative year, a month outside 1-12, a day outside the month).
 * c4dt_julian reads 8 characters "CCYYMMDD": 0 and the day number; -2 for
 *   the blank date (blanks, or a year before 1000; stores 1.0E100); -1 for
 *   an invalid date (stores nothing).
 * c4dt_str writes "CCYYMMDD" of the day number (8 blanks and a NUL for the
 *   blank date; asterisks for a year that does not fit four digits).
 * c4dt_format fills the picture (C, Y, M, D; three or more M spell the
 *   month) with the date; c4dt_unformat reads a text laid out as the picture
 *   back into "CCYYMMDD" (missing parts: century 19, year 01, month and day
 *   01; blanks stay the blank date).  Both return the static conversion
 *   buffer, NUL-terminated. */
KV_API int16_t c4julian(int16_t year, int16_t month, int16_t day);
KV_API int16_t c4dt_julian(const char *text, double *day_number);
KV_API void c4dt_str(char *text, const double *day_number);
KV_API char *c4dt_format(const char *date_text, const char *picture);
KV_API char *c4dt_unformat(const char *text, const char *picture);

/* ==== m3 / m4: memo files ================================================ */

/* A memo field holds, as 10 characters of decimal text, the block of the
 * table's memo file (the table's name with ".DBT") where its entry starts;
 * blanks mean no memo.  Block 0 is the 24-byte header: next free block
 * (or the first free area), the table's base name at 8, 258 at 18, the
 * block size 512 at 20.  Entries are either end-marker entries (the text
 * and 0x1A) or block-header entries (0xFFFF, text offset 8, entry length =
 * text length + 8, then the text).  Memo calls address a memo by a field
 * reference and a record number of the current table, and leave the table
 * that was current before them current again.  Readers lock the bytes they
 * read, writers the whole file. */

/* Statistics of a memo file filled by m4check. */
typedef struct M4DATA {
    int32_t free_areas;         /* areas on the free chain                     */
    int32_t free_blocks;        /* blocks in those areas                       */
    int32_t touching_areas;     /* areas ending where the next area begins     */
    int32_t unaccounted_blocks; /* file blocks - used - free - 1 (the header)  */
    int32_t used_blocks;        /* blocks held by the records' entries         */
} M4DATA;
KV_API extern M4DATA _MDATA;

/* Memo file name of an open table, upper case, in a static buffer. */
KV_API char *m4name(int16_t table);
/* Opens the table's memo file once, checking that its header names the
 * table (620 otherwise); the handle, or -1. */
KV_API int16_t m4open(int16_t table);
/* The entry layout of the table's memo file, for writers that keep to it:
 * 1 when its first entry (block 1) is a block-header entry, or, with no
 * entry yet, when the table's version byte is a dBASE IV one (bit 3 set,
 * as in 0x8B, or 4 and up in the low three bits);
 * 0 for end-marker entries; -1 when the memo file cannot be opened. */
KV_API int16_t m4layout(int16_t table);
/* 1 when the memo field of the current record names a memo, else 0. */
KV_API int16_t m3exist(F4REF field);
KV_API int16_t m4exist(F4REF field);
/* Reads the record's memo as a NUL-terminated text of at most size - 1
 * characters; the text length, 0 without a memo, -1 (or a negative lock
 * result).  m3read opens the memo file without the header check. */
KV_API int16_t m3read(F4REF field, int32_t record, char *buffer, int16_t size);
KV_API int16_t m4read(F4REF field, int32_t record, char *buffer, int16_t size);
/* Stores the text as the record's memo and writes the record (a record
 * beyond the record count is appended); returns length, -1 or a negative
 * lock result.  m3write writes end-marker entries, in place when the old
 * entry has room, else at the next free block.  m4write writes block-header
 * entries into the first free area large enough; an empty text removes the
 * memo. */
KV_API int16_t m3write(F4REF field, int32_t record, const char *text, int16_t length);
KV_API int16_t m4write(F4REF field, int32_t record, const char *text, int16_t length);
/* Writes the text as a new end-marker entry and puts its block number into
 * the memo field of the current record image, without writing the record;
 * an empty text blanks the field.  A record appended afterwards points at a
 * memo already on disk, so a kill between the two never leaves a record
 * without its memo.  Returns length, -1 or a negative lock result. */
KV_API int16_t m3place(F4REF field, const char *text, int16_t length);
/* Places `count` texts as new entries in the memo file of the field's
 * table, as m3place does one, under one lock of the memo file: end-marker
 * entries one behind the other in one write, block-header entries each in
 * the first free area large enough.  The block number of text i goes into
 * fields[i], the memo field (the field's width) of a record image the
 * caller holds; an empty text blanks it.  0, -1 (reported, nothing placed
 * that any record points at) or a negative lock result. */
KV_API int16_t m3place_texts(F4REF field, int32_t count, const char *const *texts,
                             const int16_t *lengths, char *const *fields);
/* Walks the free chain and every record's memo; &_MDATA, or NULL. */
KV_API M4DATA *m4check(F4REF field);
/* Gives the memo file of a table (by file name) the full header of this
 * engine: next free block from the file length, base name, 258, 512. */
KV_API int16_t m4convert(const char *table_name);
/* Writes a renamed table's new base name into its memo file's header. */
KV_API int16_t m4renamed(const char *table_name);
KV_API int16_t m3edit(void); /* 0, nothing else */
KV_API int16_t m4edit(void); /* 0, nothing else */

/* ==== i4 / b4: indexes and index pages =================================== */

/* Index pages: the page cache of one index and the path of pages from the
 * root down to the current page (all take the index first).  Damage found
 * in a page (a count or offset outside the file) is reported as 950 naming
 * the file; a read failure as 140, a write failure as 160.
 * b4get: a page buffer linked as the new path top: its number, or -1.
 * b4write: writes the buffer's page and clears its dirty mark: 0 or -1.
 * b4down: one level down (into the root when the path is empty, else into
 *   the child of the current item), positioned on the page's first item
 *   (direction < 0) or its last: the buffer number; -1 when there is no
 *   child (a leaf, or no current item), -2 after a read error or damage,
 *   -3 when no buffer could be had.
 * b4up: the path top's parent becomes the top: its buffer number, -1 at the
 *   root (nothing moves), -2 when the path is empty.
 * b4leaf: 1 when the current page is a leaf, else 0.
 * b4search: positions the current page (the root when the path is empty)
 *   at the first item whose key is at or after `key`: 0 equal over the whole
 *   key length, 1 equal over a shorter search key, 2 a greater key, 3 past
 *   the page's last item, -1 when the root cannot be loaded.
 * b4skip: moves the current position up to n items within the page: the
 *   number moved (32-bit); -n without a current page.
 * b4insert: puts a whole item at a position of the current page; b4add:
 *   at the current position, splitting full pages up to the root: 0 or -1.
 * b4remove: takes out the current item: the page's new count, plus 1 when
 *   the item had a child (0: the page is now an empty leaf); -1 after 950.
 * b4free_block: the path top's page onto the free list, its buffer dropped:
 *   0 or -1.
 * i4free: writes every dirty page of the index and drops all its buffers:
 *   0 or -1.
 * i4key: the current item (child offset, record number, key), or NULL
 *   without a current page or outside it. */
KV_API int16_t b4get(int16_t index);
KV_API int16_t b4write(int16_t index, int16_t buffer);
KV_API int16_t b4down(int16_t index, int16_t direction);
KV_API int16_t b4up(int16_t index);
KV_API int16_t b4leaf(int16_t index);
KV_API int16_t b4search(int16_t index, const char *key);
KV_API int32_t b4skip(int16_t index, int32_t n);
KV_API int16_t b4insert(int16_t index, const char *item, int16_t position);
KV_API int16_t b4add(int16_t index, const char *item);
KV_API int16_t b4remove(int16_t index);
KV_API int16_t b4free_block(int16_t index);
KV_API int16_t i4free(int16_t index);
KV_API char *i4key(int16_t index); /* current item: child offset, record number, key */

/* Open, select, seek and skip.
 * i4open opens an index file (default extension .NTX) of the current table
 *   (an index already open, also through a link, is returned as it is); a
 *   journal left by a killed build is applied first.  The index number, or
 *   -1 after a report: 120 (the file cannot be opened), 320 (not an index
 *   file), 350 (a logical key), 360 (the key's length differs from the
 *   header's), 160 (a journal that cannot be applied), or the key
 *   expression's own error; -1 without a current table.
 * i4ref: the open index of that name (any table), or -1.
 * i4close: writes what is dirty and closes the index: 0, or -1 after a
 *   report 310 (no such index) or a write error.
 * i4select: makes the index the current table's selected index and returns
 *   the one selected before; a negative argument, or an index of another
 *   table, leaves the table without one.  i4unselect unlocks the selected
 *   index and unselects it.  i4seek_ref: the selected index, else the
 *   newest; -1 without a table or an index.
 * i4type: the key type ('C', 'N' or 'D'); i4name: the file name;
 *   i4keycmp: unsigned comparison of two keys over the key length.
 * i4eval: the key of the current record (text blank-filled to the key
 *   length, numbers in key form), or NULL when the key cannot be evaluated.
 * i4seek: positions the index at the first key at or after `key`: 0 equal
 *   over the whole key length, 1 equal over a shorter search key, 2 on the
 *   next greater key, 3 past the last key, -1 (read error) or a negative
 *   lock result.
 * i4go: positions on the item with this key and record number: 0 found; 1
 *   the key exists without that record number (positioned where it would be
 *   inserted); 4 every item of the key has a smaller record number and the
 *   last of them is the index's last item (positioned behind it); 2 or 3
 *   the key does not exist, as i4seek; -1.
 * i4top, i4bottom: the first or last key: 0, 3 for an empty index, -1, or a
 *   negative lock result.
 * i4skip: n keys on (back when negative): n when every step was made, the
 *   steps made when an end came first (0 for an empty index), -n on failure.
 * i4lock takes the index's lock (a journal of a killed build is applied; a
 *   file another program rebuilt over another key fails with 330, one that
 *   is no index with 320; a file changed by another program drops the
 *   cache): 0 (also when already held), -2 held elsewhere and not waiting,
 *   -1 after a report.
 * i4unlock writes the dirty pages and the header and releases the lock
 *   (every index of the current table for a negative argument): 0, or -1
 *   after a report 160.
 * i4filter sets the filter routine of i4seek_ref()'s index (it keeps out of
 *   builds and key upkeep the records for which it returns non-zero): that
 *   index, or -1.  i4filter_check: the routine's result, 0 without one. */
typedef int16_t (*I4FILTER)(void);
KV_API int16_t i4open(const char *name);
KV_API int16_t i4ref(const char *name);
KV_API int16_t i4close(int16_t index);
KV_API int16_t i4select(int16_t index);
KV_API int16_t i4unselect(void);
KV_API int16_t i4seek_ref(void);
KV_API char i4type(int16_t index);
KV_API char *i4name(int16_t index);
KV_API int i4keycmp(int16_t index, const char *a, const char *b);
KV_API char *i4eval(int16_t index);
KV_API int16_t c4dtok(int16_t index, double number, char *out);
KV_API int16_t i4seek(int16_t index, const char *key);
KV_API int16_t i4go(int16_t index, const char *key, int32_t record);
KV_API int16_t i4top(int16_t index);
KV_API int16_t i4bottom(int16_t index);
KV_API int32_t i4skip(int16_t index, int32_t n);
KV_API int16_t i4lock(int16_t index, int16_t wait);
KV_API int16_t i4unlock(int16_t index);
KV_API int16_t i4filter(I4FILTER routine);
KV_API int16_t i4filter_check(int16_t index);

/* Key maintenance and check.
 * i4add: 0 added; 1 the index is unique and has the key (nothing added); 2
 *   the key with this record number is there (nothing added); the filter
 *   routine's non-zero result (nothing added); negative on failure (950 for
 *   damage found on the way).
 * i4remove: 0 removed; 1 no item with this key and record number; negative
 *   on failure (950). */
KV_API int16_t i4add(int16_t index, const char *key, int32_t record);
KV_API int16_t i4remove(int16_t index, const char *key, int32_t record);
/* 0 when the index matches its table; the first record without an item;
 * -1 to -6 for failures and damage.  Tables of any size are checked (the
 * bitmap of records seen comes from the heap). */
KV_API int32_t i4check(int16_t index);

/* Building: i4reindex(-1) rebuilds every index of the current table.  Every
 * build writes the index's own file under its lock and the table's whole-file
 * lock, with a journal beside it ("NAME.NTX.kvj") that the next handle to
 * open or lock the index applies when the build was killed. */
KV_API int16_t i4reindex(int16_t index);
/* Creates the index file `name` (default extension .NTX; a path may name
 * any folder, the index need not lie beside its table) over the key
 * expression for the current table and builds it from every record; the
 * filter routine, when given, keeps out the records for which it returns a
 * positive value, and stays with the index: the key upkeep of later writes
 * (i4add) asks it too, until i4filter sets another.  A negative value from
 * it stops the build, which fails and leaves the file as it was (none for a
 * new one).  unique non-zero: each key once, with its lowest record number.  safety non-zero: an open index or existing file of that name is
 * not replaced (100).  Returns the new index, selected, or a negative
 * value.  Key lengths run from 1 to 338 (370 otherwise); keys too long for
 * two keys a page fail with 320. */
KV_API int16_t i4index(const char *name, const char *expression, int16_t unique, int16_t safety);
KV_API int16_t i4index_filter(const char *name, const char *expression, int16_t unique,
                              int16_t safety, I4FILTER filter);

/* ==== u4sort: external sort ============================================== */

/* One sort at a time sorts fixed-size elements (key bytes, then extra bytes
 * carried along) in the shared work area, stably: equal keys come out in the
 * order they were added.  Keys compare as unsigned bytes.  When the elements
 * do not fit, runs are spooled to a temporary file "T4nnnnnn" in the current
 * directory and merged; the file is removed when the sort ends. */

/* Merge state of one spooled run.  Offsets count from the start of the
 * sort's element area, where the run's merge buffer lies. */
typedef struct U4SPOOL {
    uint32_t next;      /* the run's next element in its merge buffer */
    uint32_t end;       /* behind the valid bytes of the merge buffer */
    int32_t bytes_read; /* bytes of the run read from the spool file  */
    int32_t run;        /* the run's index, from 0                    */
} U4SPOOL;

/* The merge table (one entry per run, in run order) and the pointer table
 * (capacity + 1 slot numbers of the element area) of the sort in progress;
 * NULL when there is none.  Neither is aligned: copy entries out. */
KV_API extern U4SPOOL *_SPOOL;
KV_API extern uint32_t *_PTR_PTR;

/* Starts a sort of `count` elements.  Returns the plan: 0 when everything
 * is held in memory, else the number of runs (2 to 300, the fewest that fit
 * the shared work area, merged at once).  When not even 300 runs fit, the
 * runs are as large as the work area allows and are merged 300 at a time in
 * passes through further spool files; the plan is then their number (at
 * most 32,767).  -2 when not even runs of two elements fit. */
KV_API int16_t u4sort_init(int32_t count, int16_t key_length, int16_t extra_length);
/* Copies one element (key_length bytes of key, extra_length of extra);
 * 0, or -1 (1010 when more elements arrive than a plan of at most 300 runs
 * can take; a plan merged in passes takes any number). */
KV_API int16_t u4sort_add(const void *key, const void *extra);
/* Stores a pointer to the next element in ascending order, or NULL after
 * the last one (the sort then ends by itself).  The element stays valid
 * until the next call.  0 or -1. */
KV_API int16_t u4sort_get(char **element);
/* Ends the sort: removes the spool file and gives the memory back to the
 * shared work area exactly as u4sort_init found it.  Safe to repeat. */
KV_API int16_t u4sort_free(void);
/* Sorts the first n entries of a pointer table of the sort in progress
 * (_PTR_PTR) by the referenced keys, ties by slot number.  0, or -1 when
 * no sort is in progress or an entry names no slot. */
KV_API int16_t u4sort_quick(uint32_t *table, int32_t n, int16_t key_length);

/* ==== e4: expressions ==================================================== */

/* Expressions are compiled against the current table into a block that the
 * caller owns (free it with h4free_memory) and then run over the current
 * records of the open tables.  Results lie in the one expression work area,
 * NUL-terminated, and stay valid until the next parse or evaluation.
 * Result types: 'C' text, 'N' double, 'n' numeric field text, 'D' date
 * text "CCYYMMDD", 'd' day number (double; blank date 1.0E100), 'L' 16-bit
 * logical. */

/* Compiles the text; stores the new block and returns its length in bytes,
 * or -1 after reporting (500 to 595, 540, 950; 270 for an unknown field).
 * Sets the result type of the whole expression (see e4type). */
KV_API int16_t e4parse(const char *text, char **compiled);
/* Runs the program: the raw result, or NULL after a report. */
KV_API char *e4vary(const char *compiled);
/* e4vary with an 'n' result read as a double ('N') and a 'd' result
 * written as "CCYYMMDD" ('D'). */
KV_API char *e4exec(const char *compiled);
/* e4vary in index-key text form: numbers as 17 characters (14 digits, the
 * point, 2 decimals; negatives complemented as 92 - c, type 'n'), numeric
 * field text with blanks and signs as '0', day numbers as "CCYYMMDD". */
KV_API char *e4string(const char *compiled);
/* Parses, runs (as e4exec) and frees: the result or NULL. */
KV_API char *e4eval(const char *text);
KV_API char e4type(void);      /* type letter of the last parse or evaluation */
KV_API int16_t e4length(void); /* length of the last result in bytes         */

/* ==== Drawing exports, INDEXEXPRESS, KVEXIT ============================== */

/* The three-dimensional look of dialog controls.  The engine draws through
 * a host interface that the program installs: windows, controls and drawing
 * contexts are opaque handles that only the host resolves, and the six
 * drawing objects of the look are small numbers (G4_FACE_BRUSH ...).  The
 * objects exist from the library's load until KVEXIT; after KVEXIT, or
 * before a host is installed, the drawing routines draw nothing. */
typedef uintptr_t G4HANDLE; /* window, control or drawing context; 0 none  */
typedef uint32_t G4COLOR;   /* red in the low byte: 0x00BBGGRR             */
#define G4RGB(r, g, b) ((G4COLOR)((uint32_t)(r) | ((uint32_t)(g) << 8) | ((uint32_t)(b) << 16)))

typedef struct G4RECT {
    int16_t left, top, right, bottom; /* right and bottom lie just outside */
} G4RECT;

enum G4OBJECT {
    G4_FACE_BRUSH = 1,   /* solid, button face colour   */
    G4_WHITE_BRUSH = 2,  /* solid, white                */
    G4_WHITE_PEN = 3,    /* width 1, white              */
    G4_BLACK_PEN = 4,    /* width 1, black              */
    G4_SHADOW_BRUSH = 5, /* solid, button shadow colour */
    G4_SHADOW_PEN = 6    /* width 1, button shadow      */
};
enum G4SYSCOLOR { G4_COLOR_BTNFACE = 15, G4_COLOR_BTNSHADOW = 16 };
#define G4_GROUPBOX_STYLE 7 /* low three style bits of a group box */

/* What the host supplies.  Every member must be set.  Rectangles of
 * controls are in the client coordinates of their dialog. */
typedef struct G4HOST {
    void *user;
    G4COLOR (*system_color)(void *user, int16_t which);
    G4HANDLE (*dialog_item)(void *user, G4HANDLE dialog, int16_t id); /* 0: none */
    void (*client_rect)(void *user, G4HANDLE window, G4RECT *rect);   /* from (0, 0) */
    void (*item_rect)(void *user, G4HANDLE dialog, G4HANDLE control, G4RECT *rect);
    void (*client_origin)(void *user, G4HANDLE window, int16_t *x, int16_t *y); /* screen */
    /* Class name ("edit", "button", "static", "listbox", "combobox", ...)
     * and window text, NUL-terminated within size bytes. */
    void (*class_name)(void *user, G4HANDLE control, char *buffer, int16_t size);
    int32_t (*style)(void *user, G4HANDLE control);
    void (*window_text)(void *user, G4HANDLE control, char *buffer, int16_t size);
    void (*hide)(void *user, G4HANDLE control);
    void (*update)(void *user, G4HANDLE window); /* repaint what is invalid, now */
    G4HANDLE (*get_dc)(void *user, G4HANDLE window);
    int16_t (*release_dc)(void *user, G4HANDLE window, G4HANDLE dc);   /* 1 released */
    G4COLOR (*set_back_color)(void *user, G4HANDLE dc, G4COLOR color); /* old colour */
    void (*set_brush_origin)(void *user, G4HANDLE dc, int16_t x, int16_t y);
    /* A pen line from (x1, y1) to (x2, y2), the end point left out. */
    void (*line)(void *user, G4HANDLE dc, int16_t x1, int16_t y1, int16_t x2, int16_t y2,
                 G4COLOR color);
    void (*frame_rect)(void *user, G4HANDLE dc, const G4RECT *rect, G4COLOR color);
    void (*fill_rect)(void *user, G4HANDLE dc, const G4RECT *rect, G4COLOR color);
    /* Single-line text in the font of the control font_of (0: the context's
     * own), on the context's background colour. */
    void (*draw_text)(void *user, G4HANDLE dc, G4HANDLE font_of, const G4RECT *rect,
                      const char *text);
    void (*text_extent)(void *user, G4HANDLE dc, G4HANDLE font_of, const char *text, int16_t *cx,
                        int16_t *cy);
    int16_t (*average_char_width)(void *user, G4HANDLE dc);
} G4HOST;

/* Installs the host (copied; NULL removes it) and takes the system colours
 * of the face and shadow objects from it. */
KV_API void g4host_set(const G4HOST *host);
/* The 3D flag: 1 when the look is drawn (set at load), 0 for plain frames. */
KV_API int16_t g4flag(void);
KV_API void g4flag_set(int16_t flag);
/* Colour of a drawing object; 0 for an unknown number or after KVEXIT. */
KV_API G4COLOR g4object_color(int16_t object);

/* The brush object a dialog paints its controls' background with. */
KV_API int16_t CONTROL3DCOLOR(G4HANDLE window, G4HANDLE dc);
/* Frames the client area: style 0 etched, 1 raised outside, recessed inside. */
KV_API void DRAW3DFRAME(G4HANDLE window, int16_t style);
/* Border around control id: type 0 raised, 1 recessed, 2 etched; width
 * rings.  A group box is replaced by a drawn frame with its caption.
 * Returns the result of releasing the drawing context (0 without one). */
KV_API int16_t DRAW3DBORDER(G4HANDLE window, int16_t control_id, int16_t type, int16_t width);
/* Black drop shadow below and right of control id. */
KV_API void DRAW3DSHADOW(G4HANDLE window, int16_t control_id);
/* Deletes the six drawing objects; 1, or 0 when they were already gone. */
KV_API int16_t KVEXIT(void);
/* Copy of an open index's key expression text in a static 256-byte buffer
 * that the next call overwrites ("" for a number naming no open index). */
KV_API char *INDEXEXPRESS(int16_t index);

#ifdef __cplusplus
}
#endif

#endif /* KVENGINE_H */
