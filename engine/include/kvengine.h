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
    int16_t next;               /* pool link: next slot, -1 for none          */
    int16_t prev;               /* pool link: previous slot, -1 for none      */
    char name[80];              /* upper-cased full file name, NUL-terminated */
    int16_t handle;             /* file handle                                */
    int32_t locked_record;      /* 0 when no single record is locked          */
    int16_t file_lock;          /* -1 none, 0 append lock, 1 whole file       */
    int32_t record_number;      /* current record number                      */
    int16_t bof;                /* beginning-of-file flag                     */
    int16_t eof;                /* end-of-file flag                           */
    int16_t memo_handle;        /* -1 when the memo file is not open          */
    int16_t memo_block_size;    /* bytes per memo block                       */
    int16_t record_width;       /* record length including the deletion flag  */
    char *record_area;          /* comparison copy, current image, NUL        */
    char *record;               /* current record image (second image)        */
    int16_t changed;            /* record changed flag                        */
    int16_t num_fields;         /* number of field descriptors                */
    D4FIELD *fields;            /* field descriptors in field order           */
    int16_t index_newest;       /* head of this table's index chain, -1       */
    int16_t index_selected;     /* index ordering positioning, -1 for none    */
    D4HEADER header;            /* copy of the header's first 10 bytes        */
} D4TABLE;

/* ==== Engine frame and error reporting =================================== */
/* (engine state, reference numbers, current table, u4error) */

/* Initialises the pools (table, index and block slots), the expression work
 * area and the shared work area.  0, or -1 when already initialised or an
 * allocation failed.  The library's load routine calls
 * d4initialize(16, 16, 50, 2560, 64512). */
KV_API int16_t d4initialize(int16_t table_slots, int16_t index_slots, int16_t block_slots,
                            int16_t work_size, int32_t buffer_size);
KV_API int16_t d4init(void);        /* d4initialize(10, 10, 12, 3000, 64512) */
KV_API int16_t d4init_memory(int16_t table_slots, int16_t index_slots, int16_t block_slots,
                             int16_t work_size);
/* Makes the table current when the number names an open table; returns the
 * previous current table.  d4select(-1) reads the current table. */
KV_API int16_t d4select(int16_t reference);
KV_API D4TABLE *d4ptr(void);        /* current table's slot, or NULL */
KV_API int16_t d4ref(const char *name); /* open table of that name, or -1 */
KV_API char *d4name(void);          /* current table's stored file name */

/* Records the number as the last error number and hands
 * "Error Number: %d\n<text>" to the error handler.  Returns 0. */
KV_API int16_t u4error(int16_t number, const char *context);
/* The host's error box.  Without a handler the text goes to stderr. */
typedef void (*U4ERROR_HANDLER)(int16_t number, const char *text, const char *context,
                                void *user);
KV_API void u4error_set_handler(U4ERROR_HANDLER handler, void *user);
KV_API int16_t u4error_last(void);  /* last error number; -1 before initialisation */
/* Text of an engine error number from the string table ("" when none). */
KV_API const char *u4error_text(int16_t number);
/* @@frame@@ */

/* ==== h4: memory pools and lists ========================================= */

/* A pool is one block of fixed-width entries addressed by entry number.  The
 * pool handle is the address of entry 0; the four 16-bit header words (first
 * free, entry count, width, growth) lie just before it.  Every entry starts
 * with its next and previous links.  Handles are passed by address because
 * growing the pool moves it. */
KV_API int16_t h4create(char **pool, int16_t count, int16_t width, int16_t growth);
KV_API int16_t h4get(char **pool, int16_t after);
KV_API int16_t h4free(char **pool, int16_t entry);
KV_API void h4free_chain(char **pool, int16_t entry);
KV_API int16_t h4remove(char **pool, int16_t entry);
KV_API int16_t h4add(char **pool, int16_t after, int16_t entry, int16_t before);
KV_API int16_t h4move(char **pool, int16_t after, int16_t entry, int16_t before);
KV_API int16_t h4first(char **pool, int16_t entry);
KV_API void *h4alloc(uint16_t size);     /* zero-filled; reports 900 */
KV_API void *h4alloc_try(uint16_t size); /* zero-filled; no report  */
KV_API void h4free_memory(void *pointer);

KV_API void *u4huge_alloc(int32_t size); /* NULL above 65,504 bytes */
KV_API void u4huge_free(void *pointer);
KV_API void u4huge_set(void *pointer, int byte_value, int32_t count);
KV_API void u4huge_cpy(void *destination, const void *source, int32_t count);
KV_API int u4huge_cmp(const void *a, const void *b, uint16_t count);
KV_API void *u4huge_norm(void *pointer);
/* @@pools@@ */

/* ==== u4: file services and utilities ==================================== */

/* Open modes: 0 and 4 open an existing file, 1 creates a new file (fails
 * when it exists), 2 creates it afresh, 3/5/6/7 open an existing file; +8
 * makes the call quiet.  Returns the file handle or -1. */
KV_API int16_t u4open(const char *name, int16_t mode);
KV_API int16_t u4close(int16_t handle);
KV_API int16_t u4remove(const char *name);
/* Byte-range locks: 0, -2 on a conflict when not waiting, -1 after 400. */
KV_API int16_t u4lock(int16_t handle, int32_t offset, int32_t length, int16_t wait);
KV_API int16_t u4unlock(int16_t handle, int32_t offset, int32_t length);
/* File position and length (32-bit); -1 on failure (not reported). */
KV_API int32_t u4seek(int16_t handle, int32_t offset);
KV_API int32_t u4filelength(int16_t handle);
KV_API int16_t u4set_length(int16_t handle, int32_t length);
/* Large blocks at the current position, in pieces of at most 65,520 bytes. */
KV_API int32_t u4huge_read(int16_t handle, void *pointer, int32_t count);
KV_API int16_t u4huge_write(int16_t handle, const void *pointer, int32_t count);
/* The one sequential reader and the one sequential writer. */
KV_API int16_t u4read_init(int16_t handle, char *buffer, uint16_t size, int32_t start);
KV_API int16_t u4read(void *destination, uint16_t count);
KV_API int16_t u4write_init(int16_t handle, char *buffer, uint16_t size, int32_t start);
KV_API int16_t u4write(const void *source, uint16_t count);
KV_API int16_t u4write_flush(void);
/* Names.  The destination of u4name_full holds name + extension + 2 bytes. */
KV_API void u4name_full(char *destination, const char *name, const char *extension);
KV_API void u4name_part(char *destination, const char *name, int16_t keep_path,
                        int16_t keep_extension);
KV_API int16_t u4name_char(int character);
/* Buffer: two prefix characters and room for six digits and a NUL. */
KV_API int16_t u4temp_create(char *name_buffer);
KV_API int16_t u4file_first(const char *pattern, char *destination);
KV_API int16_t u4file_next(char *destination);
KV_API char *u4upper(char *text);
KV_API char *u4lower(char *text);
KV_API int u4toupper(int character);
KV_API int u4tolower(int character);
KV_API int16_t u4ptr_equal(const void *a, const void *b);
/* @@files@@ */

/* ==== d4: tables, records, locking, creation ============================= */

/* Open and close. */
KV_API int16_t d4use(const char *name);
KV_API int16_t d4use_excl(const char *name);
KV_API int16_t d4close(void);
KV_API int16_t d4close_all(void);
KV_API D4FIELD *d4fields(void);

/* Positioning, reading and writing (record numbers from 1). */
KV_API int16_t d4go(int32_t record);
KV_API int16_t d4go_error(int32_t record);
KV_API int16_t d4read(int32_t record);
KV_API int16_t d4lseek(int32_t record);
KV_API int16_t d4skip(int32_t count);
KV_API int16_t d4top(void);
KV_API int16_t d4bottom(void);
KV_API int16_t d4write(int32_t record);
KV_API int16_t d4delete(int32_t record);
KV_API int16_t d4recall(int32_t record);
KV_API int16_t d4deleted(void);
KV_API void d4blank(void);
KV_API int16_t d4changed(D4TABLE *table);
KV_API int32_t d4recno(void);
KV_API int32_t d4reccount(void);
KV_API int16_t d4bof(void);
KV_API int16_t d4eof(void);

/* Key seeks on the seek index (selected, else newest). */
KV_API int16_t d4seek(const void *key);
KV_API int16_t d4seek_double(double value);
KV_API int16_t d4seek_str(const char *text);
KV_API int16_t d4seek_key(int16_t index, const char *key);

/* Locking: record -1 the whole file, 0 the append lock, r > 0 record r. */
KV_API int16_t d4lock(int32_t record, int16_t wait);
KV_API int16_t d4unlock(int32_t record);
KV_API int16_t d4locked(int32_t record);
KV_API int16_t d4lock_all(int16_t wait, int16_t free_blocks);
KV_API int16_t d4lock_wait(int16_t flag);
KV_API int16_t d4lock_code(int16_t code);

/* Write-back of changed records. */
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

/* The shared work area: one block with a mark-and-release allocator. */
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

/* Creation, append, pack and zap. */
KV_API int16_t d4create(const char *name, int16_t field_count, const D4FIELD *fields,
                        int16_t keep_existing);
KV_API int16_t d4append(void);
KV_API int16_t d4append_blank(void);
KV_API int16_t d4pack(void);
KV_API int16_t d4zap(int32_t first, int32_t last);
KV_API int16_t d4adjust(D4TABLE *table, int32_t record_count);
/* @@tables@@ */

/* ==== f4 and c4: fields and number conversion ============================ */

/* References and accessors. */
KV_API F4REF f4ref(const char *name);
KV_API F4REF f4j_ref(int16_t j);
KV_API int16_t f4num_fields(void);
KV_API char *f4name(F4REF ref);      /* the descriptor; its first member is the name */
KV_API char f4type(F4REF ref);
KV_API int16_t f4width(F4REF ref);
KV_API int16_t f4decimals(F4REF ref);
KV_API char *f4ptr(F4REF ref);
KV_API char *f4record(void);
KV_API int16_t f4record_width(void);

/* Readers. */
KV_API char f4char(F4REF ref);
KV_API char *f4str(F4REF ref);       /* static 257-byte buffer */
KV_API int16_t f4ncpy(F4REF ref, char *buffer, int16_t size);
KV_API int16_t f4int(F4REF ref);
KV_API int32_t f4long(F4REF ref);
KV_API double f4double(F4REF ref);
KV_API double f4value(F4REF ref);
KV_API int16_t f4true(F4REF ref);

/* Writers. */
KV_API void f4r_char(F4REF ref, char character);
KV_API void f4r_str(F4REF ref, const char *text);
KV_API void f4r_double(F4REF ref, double value);
KV_API void f4r_int(F4REF ref, int16_t value);
KV_API void f4r_long(F4REF ref, int32_t value);
KV_API int16_t f4replace(F4REF ref, const void *value);

/* Number and text conversion. */
KV_API double c4atod(const char *text, int16_t length);
KV_API int16_t c4atoi(const char *text, int16_t length);
KV_API int32_t c4atol(const char *text, int16_t length);
KV_API void c4ltoa(int32_t value, char *buffer, int16_t width);
KV_API char *c4dtoa(double value, int16_t width, int16_t decimals); /* static 129 bytes */
KV_API void c4encode(char *destination, const char *source, const char *target_picture,
                     const char *source_picture);
KV_API int16_t c4clip(char *text, int16_t length);
KV_API void c4trim_n(char *buffer, int16_t size);
/* @@fields@@ */

/* ==== c4: dates and pictures ============================================= */

/* Day numbers count days as xBase does; the blank date is 1.0E100. */
KV_API int16_t c4julian(int16_t year, int16_t month, int16_t day);
KV_API int16_t c4dt_julian(const char *text, double *day_number);
KV_API void c4dt_str(char *text, const double *day_number);
KV_API char *c4dt_format(const char *date_text, const char *picture);
KV_API char *c4dt_unformat(const char *text, const char *picture);
/* @@dates@@ */

/* ==== m3 / m4: memo files ================================================ */

/* @@memo@@ */

/* ==== i4 / b4: indexes and index pages =================================== */

/* Index pages (the page cache of one index; all take the index first). */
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

/* Open, select, seek and skip. */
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

/* Key maintenance and check. */
KV_API int16_t i4add(int16_t index, const char *key, int32_t record);
KV_API int16_t i4remove(int16_t index, const char *key, int32_t record);
KV_API int32_t i4check(int16_t index);

/* Building: i4reindex(-1) rebuilds every index of the current table. */
KV_API int16_t i4reindex(int16_t index);
/* @@index@@ */

/* ==== u4sort: external sort ============================================== */

/* @@sort@@ */

/* ==== e4: expressions ==================================================== */

/* @@expr@@ */

/* ==== Drawing exports, INDEXEXPRESS, KVEXIT ============================== */

/* @@ui@@ */

#ifdef __cplusplus
}
#endif

#endif /* KVENGINE_H */
