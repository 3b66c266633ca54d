/* The foreign-data wrapper's way into the engine: plain C over the shared
 * table access of the SQL fronts, so that no C++ exception and no engine
 * report ever reaches PostgreSQL's code.  Every routine that can fail
 * returns a negative value (or NULL) and leaves the reason in
 * kvb_error(); the caller raises it as an SQL error.
 *
 * Texts in and out are UTF-8.  Tables stay open for the life of the
 * backend, keyed by their path, indexes and code page. */
#ifndef KVDBF_BRIDGE_H
#define KVDBF_BRIDGE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KvbTable KvbTable;
typedef struct KvbScan KvbScan;

/* The message of the last failure, and whether it was a lock held by
 * another program. */
const char *kvb_error(void);
int kvb_error_busy(void);

/* ---- tables -------------------------------------------------------------- */

/* Opens (or finds open) the table `file` of `dir` with the index files of
 * `indexes` (separated by commas, "" for none), text in `encoding` ("" for
 * the table's own code page). */
KvbTable *kvb_open(const char *dir, const char *file, const char *indexes, const char *encoding);
/* Closes every table (the backend ends). */
void kvb_close_all(void);

int kvb_field_count(KvbTable *table);
/* Field k (from 0): its stored name, type letter, width and decimals. */
void kvb_field(KvbTable *table, int k, const char **name, char *type, int *width, int *decimals);
/* The table belongs to the FoxPro family (read only; I, Y, T, B fields). */
int kvb_foxpro(KvbTable *table);
/* The record count of the header (a negative value on failure). */
int32_t kvb_record_count(KvbTable *table);
/* The name of the table's code page. */
const char *kvb_code_page(KvbTable *table);

int kvb_index_count(KvbTable *table);
/* Index k: its file as named, key expression, the field its key begins
 * with (-1 for none: a field, UPPER(field) or DTOS(field), alone or
 * followed by more) with `upper` set for UPPER(field), that part's type
 * ('C', 'N', 'D'), and `whole` set when the field is the whole key. */
void kvb_index(KvbTable *table, int k, const char **file, const char **expression, char *type,
               int *field, int *upper, int *whole);

/* ---- scans --------------------------------------------------------------- */

/* A scan over the live records: in record order (index -1), or in the order
 * of index `index`, from `low` (NULL: the first key) to `high` (NULL: the
 * last).  A character key is sought as a whole key (equality: low and high
 * the same text).  Records appended after the scan began are not seen.
 * `null_field` >= 0: records whose value of that field is null come after
 * all others (index order with NULLS LAST). */
KvbScan *kvb_scan_begin(KvbTable *table, int index, const char *low, int low_inclusive,
                        const char *high, int high_inclusive, int null_field);
/* The next record: 1 and its number, 0 at the end, negative on failure. */
int kvb_scan_next(KvbScan *scan, int32_t *record);
void kvb_scan_rewind(KvbScan *scan);
void kvb_scan_end(KvbScan *scan);

/* Value kinds of kvb_value. */
enum { KVB_NULL = 0, KVB_TEXT, KVB_NUMBER, KVB_DATE, KVB_LOGICAL, KVB_DATETIME };
/* Field k of the scan's current record: its kind and text (numbers as
 * decimal text, dates CCYY-MM-DD, logicals "t"/"f", date-times
 * CCYY-MM-DD HH:MM:SS).  The text stays valid until the next call. */
int kvb_value(KvbScan *scan, int k, const char **text, size_t *length);

/* ---- writes -------------------------------------------------------------- */

/* Writes hold the table's lock from the first write to the end of the
 * transaction; each change is noted so that it can be undone. */
int kvb_write_begin(KvbTable *table);
/* Appends a record.  values[k] is the text of field k, NULL for a blank
 * field; given[k] = 0 leaves the field blank.  The new record's number in
 * *record. */
int kvb_insert(KvbTable *table, const char *const *values, const int *given, int32_t *record);
/* Replaces the fields with given[k] = 1 of the record.  Inserts, updates
 * and deletions are checked whole and kept pending until kvb_apply writes
 * them (at the end of the statement), so a statement that fails on a row
 * leaves the files untouched. */
int kvb_update(KvbTable *table, int32_t record, const char *const *values, const int *given);
/* Marks the record deleted. */
int kvb_delete(KvbTable *table, int32_t record);
int kvb_apply(KvbTable *table);
/* The number of changes noted so far, and undoing those after a mark. */
size_t kvb_mark(KvbTable *table);
int kvb_undo_to(KvbTable *table, size_t mark);
/* Ends the writes of every table: keeping them, or undoing all of them. */
int kvb_commit_all(void);
int kvb_rollback_all(void);
/* Calls `visit` for every table that is writing. */
void kvb_each_writing(void (*visit)(KvbTable *table, void *user), void *user);

/* ---- directories --------------------------------------------------------- */

/* The tables of a directory (every .dbf file, sorted), separated by "\n";
 * NULL on failure. */
const char *kvb_directory_tables(const char *dir);
/* The index files a Korvane data dictionary in the directory registers for
 * the table (by base name), separated by commas; NULL when the directory
 * has no dictionary. */
const char *kvb_registered_indexes(const char *dir, const char *table_base);

#ifdef __cplusplus
}
#endif

#endif
