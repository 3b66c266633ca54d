// The kvdbf virtual-table module: SQL over .DBF tables where they lie,
// through the engine.  Scans read in record order (block reads under range
// locks, so a record another program writes is never seen half written) or
// walk an .NTX index for equality, range and LIKE-prefix constraints that
// the index's key matches; writes go through the engine with the table's
// whole-file lock held until the transaction ends.
#ifdef KV_SQLITE_EXTENSION
#include <sqlite3ext.h>
// Declares the pointer to SQLite's routines that calls go through in a loadable build. It is
// filled by SQLITE_EXTENSION_INIT2 in sqlite3_kvsqlite_init, so no SQLite call may run before
// that.
SQLITE_EXTENSION_INIT1
#else
#include <sqlite3.h>
#endif

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kvsqlite.h"
#include "table_access.h"

namespace {

namespace fs = std::filesystem;
using kv::sql::Column;
using kv::sql::ColumnKind;
using kv::sql::Error;
using kv::sql::Input;
using kv::sql::KeyIndex;
using kv::sql::KeyText;

// ---- plans: idxNum = kind | flags << 4 | index << 16 ---------------------------

enum Kind { kFullScan = 0, kRecordEq = 1, kRecordRange = 2, kIndexWalk = 3 };
// The flags sit in bits 4 to 15 of idxNum, between the kind and the index number, and kv_filter
// unpacks them again. An equality walk in key order on index 2 packs as 3 | (1 + 32) << 4 | 2 <<
// 16 = 131603; taking it apart gives kind 3, flags 33 and index 2. A new flag must stay below 4096
// or it runs into the index number.
enum Flag {
    kEq = 1,        // argv: the value
    kLower = 2,     // argv: the lower bound
    kUpper = 4,     // argv: the upper bound
    kLike = 8,      // argv: a LIKE pattern whose prefix bounds an UPPER key
    kDeleted = 16,  // deleted records too (a constraint on _deleted)
    kOrdered = 32,  // an index walk gives SQLite its ORDER BY: rows in key order
};

// An index walk that need not keep key order reads the records of this many
// items at a time in record order, through block reads where they lie close.
constexpr size_t kBatch = 256;

struct Cursor;

// One SQL table over one .DBF file. The cursors of a VTab share a single table position and a
// single position per index; table->owner names the cursor that moved them last, and a cursor that
// is not the owner must find its place again before it steps.
struct VTab : sqlite3_vtab {
    std::shared_ptr<kv::sql::Table> table;
    size_t recno_column = 0;    // hidden: the record number
    size_t deleted_column = 0;  // hidden: 1 for a record marked deleted
    std::vector<size_t> marks;  // undo marks of open savepoints
    int cursors = 0;            // open cursors
};

// One scan. It keeps its own copies of the key, record number and image, because another cursor, a
// memo read or a write may move the shared table between two calls of SQLite.
struct Cursor : sqlite3_vtab_cursor {
    VTab *vtab() const { return static_cast<VTab *>(pVtab); }
    int kind = kFullScan;
    int flags = 0;
    // Points into the table's own list of indexes and is not owned. It is set by kv_filter for
    // index walks only.
    const KeyIndex *index = nullptr;
    // An empty string here means that there is no such bound. The keys are compared only over the
    // length of the bound, so a short bound accepts each key that starts with it.
    std::string eq_key, upper_key, prefix;  // bounds of an index walk
    // Zero means no upper limit, as in a full scan; kv_filter resets it for each new scan.
    int32_t last = 0;                       // upper record number of a range
    int32_t record = 0;
    std::string key;    // the current item's key (index walks)
    std::string image;  // the current record image
    bool eof = true;
    // Batched index walks: the records of the items read, sorted, their
    // images, and the last item read from the index.
    std::vector<int32_t> batch;
    // The images stand back to back, one record width each, in the same order as batch: the image
    // of batch[3] starts at 3 * width.
    std::string batch_images;
    size_t batch_at = 0;
    bool walk_done = false;
    // With walk_record this names the last item read from the index, which is not the current row:
    // the batch was sorted by record number after it was read. fill_batch needs the pair to find
    // its place again when the index was moved meanwhile.
    std::string walk_key;
    int32_t walk_record = 0;
};

// SQLite frees zErrMsg with sqlite3_free, so the text must come from sqlite3_mprintf. The earlier
// message is freed first, and the message goes through "%s" so that a percent sign in a path is
// not read as a format.
void set_error(sqlite3_vtab *vtab, const std::string &message) {
    sqlite3_free(vtab->zErrMsg);
    vtab->zErrMsg = sqlite3_mprintf("%s", message.c_str());
}

// Module arguments: a quoted or bare text; quotes of SQL strings removed.
std::string unquote(std::string text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.erase(0, 1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    // Quotes are removed only when both ends carry the same one; a lone quote character is too
    // short and stays as it is.
    if (text.size() >= 2 && (text.front() == '\'' || text.front() == '"') &&
        text.back() == text.front()) {
        const char q = text.front();
        std::string out;
        for (size_t i = 1; i + 1 < text.size(); ++i) {
            out += text[i];
            // A doubled quote inside the text yields one: 'it''s' becomes it's. The test on i + 2
            // keeps the closing quote from being taken for the second half of a pair.
            if (text[i] == q && i + 2 < text.size() && text[i + 1] == q) ++i;
        }
        return out;
    }
    return text;
}

// Quotes a name for SQL text and doubles the quotes inside it, so a column or file name with
// blanks or quotes remains one identifier: a"b becomes "a""b".
std::string sql_identifier(const std::string &name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// The counterpart of sql_identifier for string literals. What it doubles, unquote in kv_connect
// turns back into single quotes when the module receives its arguments.
std::string sql_string(const std::string &text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

// Turns an SQL value into the form the table layer takes. Blobs fall under the default case and
// are read as text; NULL sets neither a kind nor a value.
Input input_of(sqlite3_value *value) {
    Input in;
    switch (sqlite3_value_type(value)) {
        case SQLITE_INTEGER:
            in.kind = Input::integer;
            in.integer_value = sqlite3_value_int64(value);
            break;
        case SQLITE_FLOAT:
            in.kind = Input::real;
            in.real_value = sqlite3_value_double(value);
            break;
        case SQLITE_NULL:
            break;
        default: {
            in.kind = Input::string;
            // The text is asked for before its byte count, because the conversion to UTF-8 may
            // change the count. The count, not a terminating zero, sets the length, so zero bytes
            // inside the text are kept.
            const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(value));
            in.text.assign(text == nullptr ? "" : text,
                           static_cast<size_t>(sqlite3_value_bytes(value)));
        }
    }
    return in;
}

// ---- connect ------------------------------------------------------------------

int kv_connect(sqlite3 *db, void *, int argc, const char *const *argv, sqlite3_vtab **out,
               char **error) {
    std::string path, encoding;
    std::vector<std::string> indexes;
    // SQLite passes the module, database and table names as the first three arguments; those
    // written in the parentheses start at 3.
    for (int i = 3; i < argc; ++i) {
        std::string arg = argv[i];
        // Text before an equals sign counts as an option only when it is index or encoding. A path
        // such as 'a=b.dbf' matches neither and still goes to the path branch. An argument without
        // an equals sign gets an empty name, so eq + 1 is never used on npos.
        const size_t eq = arg.find('=');
        std::string name = eq == std::string::npos ? "" : unquote(arg.substr(0, eq));
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (name == "index") {
            indexes.push_back(unquote(arg.substr(eq + 1)));
        } else if (name == "encoding") {
            encoding = unquote(arg.substr(eq + 1));
        } else if (path.empty() && i == 3) {
            // The path is accepted only as the first argument; a later one that is not a known
            // option ends in the error below.
            path = unquote(arg);
        } else {
            *error = sqlite3_mprintf(
                "kvdbf: unknown argument %s (kvdbf(path [, index=NAME.NTX ...] [, encoding=CP]))",
                arg.c_str());
            return SQLITE_ERROR;
        }
    }
    if (path.empty()) {
        *error = sqlite3_mprintf("kvdbf: the table's path is missing: kvdbf(path [, index=NAME.NTX "
                                 "...] [, encoding=CP])");
        return SQLITE_ERROR;
    }
    auto vtab = std::make_unique<VTab>();
    // Clears only SQLite's part of the object, since the C++ members behind it must not be
    // overwritten. zErrMsg has to start as null because set_error frees whatever it finds there.
    std::memset(static_cast<sqlite3_vtab *>(vtab.get()), 0, sizeof(sqlite3_vtab));
    try {
        // The unique_ptr still owns the object here, so each error return up to the release below
        // also frees the table.
        vtab->table = kv::sql::Table::open(path, indexes, encoding);
    } catch (const Error &e) {
        *error = sqlite3_mprintf("kvdbf: %s", e.what());
        return SQLITE_ERROR;
    }
    // The file's columns come first and in the table's own order, so an SQL column number is
    // directly an index into columns(). kv_column, kv_update and the planner rely on this.
    std::string schema = "CREATE TABLE x(";
    for (const Column &c : vtab->table->columns())
        schema += sql_identifier(c.name) + " " + c.sql_type() + ", ";
    // Being hidden, the two extra columns do not appear in SELECT * and need no value in a plain
    // INSERT, yet they can be named in a query.
    schema += "\"_recno\" INTEGER HIDDEN, \"_deleted\" INTEGER HIDDEN)";
    vtab->recno_column = vtab->table->columns().size();
    vtab->deleted_column = vtab->recno_column + 1;
    const int rc = sqlite3_declare_vtab(db, schema.c_str());
    if (rc != SQLITE_OK) {
        *error = sqlite3_mprintf("kvdbf: %s", sqlite3_errmsg(db));
        return rc;
    }
    // The tables reach files outside the database: a trigger or view of a
    // database file someone else made may not use them.
    sqlite3_vtab_config(db, SQLITE_VTAB_DIRECTONLY);
    *out = vtab.release();
    return SQLITE_OK;
}

// Serves as both xDisconnect and xDestroy: DROP TABLE lets go of the object just as closing the
// database does, and no step here removes the .DBF file.
int kv_disconnect(sqlite3_vtab *vtab) {
    delete static_cast<VTab *>(vtab);
    return SQLITE_OK;
}

// ---- planning -----------------------------------------------------------------------

bool binary_collation(sqlite3_index_info *info, int i) {
    const char *name = sqlite3_vtab_collation(info, i);
    // A missing collation name is taken as BINARY here and as not NOCASE in the function below, so
    // a constraint never passes both tests.
    return name == nullptr || sqlite3_stricmp(name, "BINARY") == 0;
}

bool nocase_collation(sqlite3_index_info *info, int i) {
    const char *name = sqlite3_vtab_collation(info, i);
    return name != nullptr && sqlite3_stricmp(name, "NOCASE") == 0;
}

// One possible way to run a scan, with its estimate. The planner fills one for record numbers and
// one for each index, then keeps the cheapest.
struct Candidate {
    int kind = kFullScan;
    int flags = 0;
    int index = 0;
    // Positions in info->aConstraint, with -1 for none. For a LIKE constraint eq holds the
    // position too, and the kLike flag tells the two apart.
    int eq = -1, lower = -1, upper = -1;  // constraint numbers
    double cost = 0;
    sqlite3_int64 rows = 0;
};

int kv_best_index(sqlite3_vtab *base, sqlite3_index_info *info) {
    VTab *vtab = static_cast<VTab *>(base);
    // At least 1, so that the estimates of an empty table stay above zero.
    const double count = std::max<double>(vtab->table->record_count(), 1);
    const int recno = static_cast<int>(vtab->recno_column);
    const int deleted = static_cast<int>(vtab->deleted_column);
    bool with_deleted = false;

    Candidate best;
    // The full scan is the plan to beat. For 1000 records it costs 2010, against 130 for a record
    // range with both bounds, 70 for a LIKE prefix and 12 for an index equality.
    best.cost = count * 2 + 10;
    best.rows = static_cast<sqlite3_int64>(count);

    // Record numbers.
    Candidate rec;
    rec.kind = kRecordRange;
    // Index walks, one candidate per index.
    std::vector<Candidate> walks(vtab->table->indexes().size());
    for (size_t k = 0; k < walks.size(); ++k) {
        walks[k].kind = kIndexWalk;
        walks[k].index = static_cast<int>(k);
    }
    // Collects for each candidate the first usable constraint of each sort. Further ones on the
    // same column are not handed to kv_filter; SQLite checks them itself.
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto &c = info->aConstraint[i];
        // An unusable constraint depends on a table that is not yet available in this join order,
        // so its value could not be passed to kv_filter.
        if (!c.usable) continue;
        if (c.iColumn == deleted) {
            // The constraint itself is not used to find rows. It only makes the scan return
            // deleted records too, and SQLite then checks the value of _deleted. Without such a
            // constraint deleted records are left out.
            with_deleted = true;
            continue;
        }
        const int op = c.op;
        const bool eq = op == SQLITE_INDEX_CONSTRAINT_EQ;
        const bool lower = op == SQLITE_INDEX_CONSTRAINT_GT || op == SQLITE_INDEX_CONSTRAINT_GE;
        const bool upper = op == SQLITE_INDEX_CONSTRAINT_LT || op == SQLITE_INDEX_CONSTRAINT_LE;
        // Column -1 is SQLite's rowid. It is the same number as _recno, so constraints on either
        // one feed the same candidate.
        if (c.iColumn == -1 || c.iColumn == recno) {
            if (eq && rec.eq < 0) rec.eq = i;
            if (lower && rec.lower < 0) rec.lower = i;
            if (upper && rec.upper < 0) rec.upper = i;
            continue;
        }
        for (size_t k = 0; k < walks.size(); ++k) {
            const KeyIndex &index = vtab->table->indexes()[k];
            if (index.column != c.iColumn) continue;
            Candidate &w = walks[k];
            // Such an index orders keys by their upper-case form, so bounds with < and > are not
            // taken from it; only equality and LIKE get past this branch.
            if (index.upper && index.part == kv::sql::KeyPart::text) {
                // An UPPER key finds what compares equal ignoring ASCII case:
                // equality under NOCASE and LIKE (case-insensitive) prefixes.
                if (eq && nocase_collation(info, i) && w.eq < 0) w.eq = i;
                // An equality found earlier is kept, as it is narrower than a prefix. Since kLike
                // is set only when the slot was free, the flag always describes the constraint
                // that eq holds.
                if (op == SQLITE_INDEX_CONSTRAINT_LIKE && w.eq < 0) {
                    w.eq = i;
                    w.flags |= kLike;
                }
                continue;
            }
            // An index on the bare column is used only when the comparison is binary; under
            // another collation, equal values could lie at different places in the index.
            if (!binary_collation(info, i)) continue;
            if (eq && w.eq < 0) w.eq = i;
            if (lower && w.lower < 0) w.lower = i;
            if (upper && w.upper < 0) w.upper = i;
        }
    }
    if (rec.eq >= 0) {
        rec.kind = kRecordEq;
        rec.flags = kEq;
        // Equality alone decides the record, so the bounds are dropped here and left to SQLite.
        // Clearing them also keeps the argument numbers below in step with the flags.
        rec.lower = rec.upper = -1;
        rec.cost = 1;
        rec.rows = 1;
    } else if (rec.lower >= 0 || rec.upper >= 0) {
        rec.flags = (rec.lower >= 0 ? kLower : 0) | (rec.upper >= 0 ? kUpper : 0);
        // Guesses, not counts: with 1000 records two bounds cost 1000 / 8 + 5 = 130 and one bound
        // about 338.
        rec.cost = count / (rec.lower >= 0 && rec.upper >= 0 ? 8 : 3) + 5;
        rec.rows = static_cast<sqlite3_int64>(rec.cost);
    }
    // Without a constraint on the record number rec.flags is still 0 and its cost still 0, so the
    // test on flags keeps an empty candidate from winning.
    if (rec.flags != 0 && rec.cost < best.cost) best = rec;
    for (Candidate &w : walks) {
        if (w.eq >= 0 && !(w.flags & kLike)) {
            w.flags = kEq;
            w.lower = w.upper = -1;
            w.cost = 12;
            w.rows = 4;
        } else if (w.eq >= 0) {
            w.lower = w.upper = -1;
            w.cost = count / 20 + 20;
            w.rows = static_cast<sqlite3_int64>(count / 20 + 1);
        } else if (w.lower >= 0 || w.upper >= 0) {
            w.flags = (w.lower >= 0 ? kLower : 0) | (w.upper >= 0 ? kUpper : 0);
            // Dearer than a record range of the same shape, as the index has to be read besides
            // the records: for 1000 records about 187 with two bounds and 420 with one.
            w.cost = count / (w.lower >= 0 && w.upper >= 0 ? 6 : 2.5) + 20;
            w.rows = static_cast<sqlite3_int64>(count / (w.lower >= 0 && w.upper >= 0 ? 8 : 3) + 1);
        } else {
            continue;
        }
        // A tie keeps the earlier plan. On a table with one record or none the full scan costs 12,
        // the same as an index equality, and so stays.
        if (w.cost < best.cost) best = w;
    }

    // The order of an index walk is SQL's order where NULLs cannot occur (a
    // bound excludes them) and keys order as SQL does: numbers and dates.
    if (info->nOrderBy == 1 && !info->aOrderBy[0].desc) {
        const int column = info->aOrderBy[0].iColumn;
        if ((column == -1 || column == recno) &&
            (best.kind == kFullScan || best.kind == kRecordRange || best.kind == kRecordEq))
            info->orderByConsumed = 1;
        if (best.kind == kIndexWalk) {
            const KeyIndex &index = vtab->table->indexes()[static_cast<size_t>(best.index)];
            if (index.column == column &&
                ((best.flags & kEq) ||
                 ((best.flags & (kLower | kUpper)) && index.part != kv::sql::KeyPart::text))) {
                info->orderByConsumed = 1;
                // Tells kv_filter to walk item by item through settle_walk. The batched walk
                // returns rows in record order within a batch and would break the order promised
                // to SQLite.
                best.flags |= kOrdered;
            }
        }
    }

    int argv = 1;
    // The order equality, lower, upper fixes the numbering of the arguments. kv_filter takes them
    // off in the same order, so both places must change together.
    for (int slot : {best.eq, best.lower, best.upper}) {
        if (slot < 0) continue;
        // SQLite counts from 1 here, and 0 means that the value is not passed.
        info->aConstraintUsage[slot].argvIndex = argv++;
        // SQLite checks every constraint again: a key may find more records
        // than the constraint keeps (trailing blanks, case, prefixes).
        info->aConstraintUsage[slot].omit = best.kind == kRecordEq;
    }
    // Set only now, because the choice between candidates copies whole flag words into best.
    if (with_deleted) best.flags |= kDeleted;
    // SQLite hands this number unchanged to kv_filter, the only channel used between planning and
    // running; the text in idxStr merely describes the plan.
    info->idxNum = best.kind | best.flags << 4 | best.index << 16;
    info->estimatedCost = best.cost;
    info->estimatedRows = best.rows;
    if (best.kind == kRecordEq) info->idxFlags = SQLITE_INDEX_SCAN_UNIQUE;
    std::string plan;
    switch (best.kind) {
        case kFullScan:
            plan = "record order";
            break;
        case kRecordEq:
            plan = "record number =";
            break;
        case kRecordRange:
            plan = "record number range";
            break;
        default: {
            const KeyIndex &index = vtab->table->indexes()[static_cast<size_t>(best.index)];
            plan = "index " + fs::path(index.path).filename().string() + " (" + index.expression +
                   ")" + ((best.flags & kEq) ? " =" : (best.flags & kLike) ? " LIKE prefix" : "") +
                   ((best.flags & kLower) ? " >" : "") + ((best.flags & kUpper) ? " <" : "");
        }
    }
    if (with_deleted) plan += ", deleted records too";
    // Allocated by SQLite's allocator and marked below as to be freed, so SQLite releases it after
    // use.
    info->idxStr = sqlite3_mprintf("%s", plan.c_str());
    info->needToFreeIdxStr = 1;
    return SQLITE_OK;
}

// ---- cursors --------------------------------------------------------------------

int kv_open(sqlite3_vtab *base, sqlite3_vtab_cursor **out) {
    auto *cursor = new Cursor();
    // Counted through base, as SQLite sets the cursor's pVtab only after this call returns;
    // cursor->vtab() is not yet valid here.
    ++static_cast<VTab *>(base)->cursors;
    *out = cursor;
    return SQLITE_OK;
}

// Lets go of the record and index locks a read took, unless a write run
// holds the table or another cursor still walks it (its index stays locked,
// so that its place in the index stays valid).
void release_reads(Cursor *cursor) {
    VTab *vtab = cursor->vtab();
    // The position is given up first in any case. A cursor that reads on after this must find its
    // place again.
    if (vtab->table->owner == cursor) vtab->table->owner = nullptr;
    // The calling cursor is still counted, so more than 1 means that another one is open.
    if (vtab->table->writing() || vtab->cursors > 1) return;
    vtab->table->select();
    d4unlock(-1);
    // Fetches and drops whatever the engine reported, so that it does not turn up in the message
    // of a later error.
    kv::sql::take_engine_reports();
}

int kv_close(sqlite3_vtab_cursor *base) {
    auto *cursor = static_cast<Cursor *>(base);
    // Must run before the count goes down and before the delete: it reads the cursor, and its test
    // for other cursors counts this one.
    release_reads(cursor);
    --cursor->vtab()->cursors;
    delete cursor;
    return SQLITE_OK;
}

int lock_error(Cursor *cursor, int16_t rc, const std::string &what) {
    // The reports are taken in both cases, even though the message for a lock does not show them;
    // otherwise they would be left for the next error.
    std::string reports = kv::sql::take_engine_reports();
    // The engine's -2 stands for a lock held elsewhere and becomes SQLITE_BUSY, which a program
    // can answer by trying again. Other negative results become a plain error.
    if (rc == -2) {
        set_error(cursor->pVtab, what + " is locked by another program");
        return SQLITE_BUSY;
    }
    set_error(cursor->pVtab, what + (reports.empty() ? "" : ": " + reports));
    return SQLITE_ERROR;
}

// Takes the current record of the table into the cursor; false when it is
// deleted and deleted records are not asked for.
bool take_record(Cursor *cursor) {
    const kv::sql::Table &table = *cursor->vtab()->table;
    // Relies on the caller having just moved the table to a record without an error; the number
    // and image are copied before anything else can move it.
    cursor->record = d4recno();
    cursor->image.assign(f4record(), static_cast<size_t>(table.record_width()));
    // The first byte of a .DBF record is its deletion mark, an asterisk for a deleted record.
    return (cursor->flags & kDeleted) || cursor->image[0] != '*';
}

// Record order: from the position that `rc` (the result of the call that
// moved the table) reports on to the first wanted record.
int settle_records(Cursor *cursor, int16_t rc) {
    const kv::sql::Table &table = *cursor->vtab()->table;
    const size_t width = static_cast<size_t>(table.record_width());
    for (;;) {
        // A negative result is an error. A positive one means that no record was reached, which
        // leaves slot null, record 0 and so ends the scan.
        if (rc < 0) return lock_error(cursor, rc, "a record of " + table.path());
        // The table's slot, read right after the call that moved it.
        const D4TABLE *slot = rc == 0 ? d4ptr() : nullptr;
        const int32_t record = slot != nullptr ? slot->record_number : 0;
        // The limit also ends a search for one number. With _recno = 7 and record 7 deleted, the
        // skip goes on to record 8, which is above last = 7, and the scan ends without a row.
        if (record <= 0 || (cursor->last > 0 && record > cursor->last)) {
            cursor->eof = true;
            release_reads(cursor);
            return SQLITE_OK;
        }
        const char *image = slot->record;
        if ((cursor->flags & kDeleted) || image[0] != '*') {
            cursor->record = record;
            cursor->image.assign(image, width);
            return SQLITE_OK;
        }
        rc = d4skip(1);
    }
}

uint32_t little32(const char *p) {
    // Read as unsigned bytes, so that values from 0x80 up are not extended with sign bits. The
    // bytes 2C 01 00 00 give 0x12C = 300.
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return uint32_t(u[0]) | uint32_t(u[1]) << 8 | uint32_t(u[2]) << 16 | uint32_t(u[3]) << 24;
}

// Index walk: from the current item on to the first record wanted, or past
// the bounds.
int settle_walk(Cursor *cursor, bool at_item) {
    const kv::sql::Table &table = *cursor->vtab()->table;
    const KeyIndex &index = *cursor->index;
    const size_t length = static_cast<size_t>(index.key_length);
    for (;;) {
        // True on entry means that the current item has not been looked at yet, as after a seek.
        // Later turns of the loop always step first.
        if (!at_item) {
            const int32_t moved = i4skip(index.ref, 1);
            if (moved < 0) return lock_error(cursor, static_cast<int16_t>(moved), index.path);
            if (moved == 0) {
                cursor->eof = true;
                release_reads(cursor);
                return SQLITE_OK;
            }
        }
        at_item = false;
        const char *item = i4key(index.ref);
        if (item == nullptr) return lock_error(cursor, -1, index.path);
        // An item starts with 8 bytes ahead of the key; the record number is in bytes 4 to 7, low
        // byte first.
        const char *key = item + 8;
        // The same bounds as in past_bounds, which serves the batched walk; a change to one
        // belongs in the other as well. Keys come in order, so the first one beyond a bound ends
        // the walk.
        const bool past =
            ((cursor->flags & kEq) && !(cursor->flags & kLike) &&
             std::memcmp(key, cursor->eq_key.data(), cursor->eq_key.size()) != 0) ||
            (!cursor->prefix.empty() &&
             std::memcmp(key, cursor->prefix.data(), cursor->prefix.size()) != 0) ||
            ((cursor->flags & kUpper) && !cursor->upper_key.empty() &&
             std::memcmp(key, cursor->upper_key.data(), cursor->upper_key.size()) > 0);
        if (past) {
            cursor->eof = true;
            release_reads(cursor);
            return SQLITE_OK;
        }
        // Kept along with the record number so that kv_next can find this very item again. The key
        // alone would not do, since several records may share it.
        cursor->key.assign(key, length);
        const int32_t record = static_cast<int32_t>(little32(item + 4));
        const int16_t rc = d4go(record);
        if (rc < 0) return lock_error(cursor, rc, "record " + std::to_string(record) + " of " +
                                                      table.path());
        // A record that cannot be reached, or a deleted one nobody asked for, is passed over and
        // the loop steps to the next item.
        if (rc == 0 && take_record(cursor)) return SQLITE_OK;
    }
}

// True when the key lies beyond the walk's bounds.
bool past_bounds(const Cursor *cursor, const char *key) {
    // The upper test uses > 0, so keys equal to the bound remain even for a strict <; SQLite drops
    // those rows when it checks the constraint again.
    return ((cursor->flags & kEq) && !(cursor->flags & kLike) &&
            std::memcmp(key, cursor->eq_key.data(), cursor->eq_key.size()) != 0) ||
           (!cursor->prefix.empty() &&
            std::memcmp(key, cursor->prefix.data(), cursor->prefix.size()) != 0) ||
           ((cursor->flags & kUpper) && !cursor->upper_key.empty() &&
            std::memcmp(key, cursor->upper_key.data(), cursor->upper_key.size()) > 0);
}

// Reads the next batch of items from the index (from the current item when
// `at_item`) and the images of their records.
int fill_batch(Cursor *cursor, bool at_item) {
    kv::sql::Table &table = *cursor->vtab()->table;
    const KeyIndex &index = *cursor->index;
    const size_t length = static_cast<size_t>(index.key_length);
    cursor->walk_key.reserve(length + 1);
    cursor->batch.clear();
    cursor->batch_images.clear();
    cursor->batch_at = 0;
    table.select();
    // A new walk arrives with at_item true and a fresh position, so only a continued one can have
    // lost its place.
    if (!at_item && table.owner != cursor) {
        // Another cursor moved the index: find the last item read again.
        const int16_t rc = i4go(index.ref, cursor->walk_key.c_str(), cursor->walk_record);
        if (rc < 0) return lock_error(cursor, rc, index.path);
        // These results mean that nothing follows the item looked for, so the walk is over.
        if (rc == 3 || rc == 4) {
            cursor->walk_done = true;
            return SQLITE_OK;
        }
        // With result 0 the old item was found and the loop must step past it. With another result
        // it is gone and the position is already on the following item, which must be read and not
        // skipped.
        at_item = rc != 0;
    }
    // Claims the position before the loop moves it, so that another cursor sees that its own place
    // is lost.
    table.owner = cursor;
    while (cursor->batch.size() < kBatch) {
        if (!at_item) {
            const int32_t moved = i4skip(index.ref, 1);
            if (moved < 0) return lock_error(cursor, static_cast<int16_t>(moved), index.path);
            if (moved == 0) {
                cursor->walk_done = true;
                break;
            }
        }
        at_item = false;
        const char *item = i4key(index.ref);
        if (item == nullptr) return lock_error(cursor, -1, index.path);
        // Checked before the item is stored, so walk_key never holds a key beyond the bounds.
        if (past_bounds(cursor, item + 8)) {
            cursor->walk_done = true;
            break;
        }
        cursor->walk_key.assign(item + 8, length);
        cursor->walk_record = static_cast<int32_t>(little32(item + 4));
        cursor->batch.push_back(cursor->walk_record);
    }
    // The numbers are sorted in a copy and batch is filled anew below, so that it holds only
    // records that were really read and stays in step with batch_images.
    std::vector<int32_t> records = cursor->batch;
    std::sort(records.begin(), records.end());
    cursor->batch.clear();
    // The loop above leaves without an item only when it has set walk_done, so settle_batch ends
    // after this and does not call again for ever.
    if (records.empty()) return SQLITE_OK;
    const size_t width = static_cast<size_t>(table.record_width());
    // Selects record order, so that the d4skip below steps by record number and not along an
    // index.
    i4select(-1);
    // Records that lie close together are read in record order (block reads
    // take them from memory); scattered ones one by one.
    const bool close = records.size() > 2 &&
                       static_cast<size_t>(records.back() - records.front()) < 4 * records.size();
    int16_t rc = close ? d4go(records.front()) : 0;
    for (int32_t record : records) {
        if (close) {
            while (rc == 0 && d4recno() < record) rc = d4skip(1);
            if (rc < 0) return lock_error(cursor, rc, "a record of " + table.path());
            // Stepping went past the wanted number or reached the end, so this record gets no
            // entry. A result other than 0 stays set and passes over the remaining ones too.
            if (rc != 0 || d4recno() != record) continue;
        } else {
            const int16_t got = d4go(record);
            if (got < 0) return lock_error(cursor, got, "record " + std::to_string(record) +
                                                           " of " + table.path());
            if (got != 0) continue;
        }
        cursor->batch.push_back(record);
        cursor->batch_images.append(f4record(), width);
    }
    return SQLITE_OK;
}

// A batched walk: the next wanted record of the batch, reading on as needed.
int settle_batch(Cursor *cursor) {
    const size_t width = static_cast<size_t>(cursor->vtab()->table->record_width());
    for (;;) {
        // Runs on from batch_at, which kv_next has moved past the row last returned. The row is
        // copied out, as the next fill clears the batch.
        while (cursor->batch_at < cursor->batch.size()) {
            const char *image = cursor->batch_images.data() + cursor->batch_at * width;
            if ((cursor->flags & kDeleted) || image[0] != '*') {
                cursor->image.assign(image, width);
                cursor->record = cursor->batch[cursor->batch_at];
                return SQLITE_OK;
            }
            ++cursor->batch_at;
        }
        // Tested only after the batch is used up, since the last batch usually holds rows although
        // its walk is done. A batch left empty by unreachable records just leads to another fill.
        if (cursor->walk_done) {
            cursor->eof = true;
            release_reads(cursor);
            return SQLITE_OK;
        }
        // The walk goes on from the last item read.
        const int rc = fill_batch(cursor, false);
        if (rc != SQLITE_OK) return rc;
    }
}

// A record-number bound of any numeric value, kept within what a record
// number can be (the constraint is checked again by SQLite).
sqlite3_int64 record_bound(sqlite3_value *v) {
    // Keeps the result between -1 and 2147483648, one past the largest record number. The callers
    // can then add 1 without overflow, and a huge bound still compares correctly.
    if (sqlite3_value_numeric_type(v) == SQLITE_INTEGER)
        return std::clamp<sqlite3_int64>(sqlite3_value_int64(v), -1, INT32_MAX + 1LL);
    // The fraction is cut off, which may let in one record too many: for > 7.9 the scan starts at
    // 7, and SQLite drops that row.
    const double d = sqlite3_value_double(v);
    if (!(d > -1)) return -1;  // NaN too
    return d >= INT32_MAX ? INT32_MAX + 1LL : static_cast<sqlite3_int64>(d);
}

// A prefix of a LIKE pattern up to its first wildcard.
std::string like_prefix(const std::string &pattern) {
    // ab%c gives ab and %x gives an empty prefix. Without a wildcard find_first_of returns npos
    // and the whole pattern is the prefix.
    const size_t stop = pattern.find_first_of("%_");
    return pattern.substr(0, stop);
}

int kv_filter(sqlite3_vtab_cursor *base, int idx_num, const char *, int argc,
              sqlite3_value **argv) {
    auto *cursor = static_cast<Cursor *>(base);
    VTab *vtab = cursor->vtab();
    kv::sql::Table &table = *vtab->table;
    // Undoes the packing of kv_best_index: kind in the low 4 bits, flags in the next 12, the index
    // number above them.
    cursor->kind = idx_num & 0xF;
    cursor->flags = idx_num >> 4 & 0xFFF;
    cursor->eof = false;
    cursor->last = 0;
    // SQLite may call kv_filter many times on one cursor, as for the inner table of a join, so
    // bounds of the run before must not remain.
    cursor->eq_key.clear();
    cursor->upper_key.clear();
    cursor->prefix.clear();
    // A read in a transaction sees the rows its statements wrote.
    try {
        table.apply();
    } catch (const Error &e) {
        set_error(cursor->pVtab, e.what());
        return e.busy ? SQLITE_BUSY : SQLITE_ERROR;
    }
    // Set before the first move, as the position is this cursor's own from here on.
    vtab->table->owner = cursor;
    table.select();
    i4select(-1);
    int arg = 0;
    auto next_arg = [&]() -> sqlite3_value * { return arg < argc ? argv[arg++] : nullptr; };
    switch (cursor->kind) {
        case kRecordEq:
        case kRecordRange: {
            // Starts as the whole table and is only ever narrowed by bounds. On an empty table
            // first is 1 and last 0, so the test below ends the scan at once.
            sqlite3_int64 first = 1, last = table.record_count();
            if (cursor->flags & kEq) {
                sqlite3_value *v = next_arg();
                if (sqlite3_value_numeric_type(v) != SQLITE_INTEGER) {
                    cursor->eof = true;
                    return SQLITE_OK;
                }
                // May lie outside the range of record numbers. For 0 or a negative value first is
                // raised to 1 below and passes last; one above INT32_MAX is caught by its own
                // test.
                first = last = sqlite3_value_int64(v);
            }
            if (cursor->flags & kLower) {
                sqlite3_value *v = next_arg();
                const int type = sqlite3_value_numeric_type(v);
                // A comparison with NULL is never true, so no row can match.
                if (type == SQLITE_NULL) return (cursor->eof = true), SQLITE_OK;
                if (type == SQLITE_INTEGER || type == SQLITE_FLOAT)
                    first = std::max<sqlite3_int64>(first, record_bound(v));
            }
            if (cursor->flags & kUpper) {
                sqlite3_value *v = next_arg();
                const int type = sqlite3_value_numeric_type(v);
                if (type == SQLITE_NULL) return (cursor->eof = true), SQLITE_OK;
                if (type == SQLITE_INTEGER || type == SQLITE_FLOAT)
                    last = std::min<sqlite3_int64>(last, record_bound(v) + 1);
            }
            // Lifts a first record number below 1, which would be no valid position for d4go.
            first = std::max<sqlite3_int64>(first, 1);
            if (first > last || first > INT32_MAX) {
                cursor->eof = true;
                return SQLITE_OK;
            }
            cursor->last = static_cast<int32_t>(std::min<sqlite3_int64>(last, INT32_MAX));
            // settle_records judges the result of this move and goes on to the first wanted
            // record, so errors, the end and deleted records are handled in one place.
            return settle_records(cursor, d4go(static_cast<int32_t>(first)));
        }
        case kIndexWalk: {
            cursor->index = &table.indexes()[static_cast<size_t>(idx_num >> 16)];
            const KeyIndex &index = *cursor->index;
            // Stays empty when no bound gives a usable key; the walk then begins at the top of the
            // index.
            std::string start;
            if (cursor->flags & kEq) {
                sqlite3_value *v = next_arg();
                KeyText key;
                if (cursor->flags & kLike) {
                    Input pattern = input_of(v);
                    if (pattern.kind == Input::null) return (cursor->eof = true), SQLITE_OK;
                    pattern.kind = Input::string;
                    pattern.text = like_prefix(pattern.kind == Input::string ? pattern.text : "");
                    if (!pattern.text.empty()) key = table.key_for(index, pattern, false);
                    if (key.usable) cursor->prefix = start = key.key;
                } else {
                    key = table.key_for(index, input_of(v), true);
                    // The value can match no key at all, so the scan is empty without touching the
                    // index.
                    if (!key.matches) return (cursor->eof = true), SQLITE_OK;
                    // When no usable key comes out of the value the equality is dropped and the
                    // walk covers more; SQLite still checks each row against the constraint.
                    if (key.usable) cursor->eq_key = start = key.key;
                    else cursor->flags &= ~kEq;
                }
            }
            if (cursor->flags & kLower) {
                const KeyText key = table.key_for(index, input_of(next_arg()), false);
                if (!key.matches) return (cursor->eof = true), SQLITE_OK;
                // The walk starts at the bound itself even for a strict >, and SQLite removes the
                // equal rows.
                if (key.usable) start = key.key;
            }
            if (cursor->flags & kUpper) {
                const KeyText key = table.key_for(index, input_of(next_arg()), false);
                if (!key.matches) return (cursor->eof = true), SQLITE_OK;
                if (key.usable) cursor->upper_key = key.key;
            }
            table.select();
            const int16_t rc = start.empty() ? i4top(index.ref) : i4seek(index.ref, start.c_str());
            if (rc < 0) return lock_error(cursor, rc, index.path);
            // No item lies at or after the start key, so the scan has no rows.
            if (rc == 3) {
                cursor->eof = true;
                release_reads(cursor);
                return SQLITE_OK;
            }
            // The seek already stands on the first item, so it has to be judged before any step;
            // the same holds for fill_batch below.
            if (cursor->flags & kOrdered) return settle_walk(cursor, true);
            cursor->walk_done = false;
            const int filled = fill_batch(cursor, true);
            return filled != SQLITE_OK ? filled : settle_batch(cursor);
        }
        default: {
            return settle_records(cursor, d4top());
        }
    }
}

int kv_next(sqlite3_vtab_cursor *base) {
    auto *cursor = static_cast<Cursor *>(base);
    VTab *vtab = cursor->vtab();
    kv::sql::Table &table = *vtab->table;
    // Other tables may have been selected in the engine since the last call, and the calls below
    // work on the selected one.
    table.select();
    if (cursor->kind == kIndexWalk && !(cursor->flags & kOrdered)) {
        // The batched walk needs no position in the table for this step; only when the batch runs
        // out does fill_batch check the ownership.
        ++cursor->batch_at;
        return settle_batch(cursor);
    }
    if (cursor->kind == kIndexWalk) {
        const KeyIndex &index = *cursor->index;
        bool at_next = false;
        if (vtab->table->owner != cursor) {
            // Another cursor moved the index: find our item again.  When it
            // is gone (its key changed) the position is already the next one.
            vtab->table->owner = cursor;
            const int16_t rc = i4go(index.ref, cursor->key.c_str(), cursor->record);
            if (rc < 0) return lock_error(cursor, rc, index.path);
            if (rc == 3 || rc == 4) {
                cursor->eof = true;
                release_reads(cursor);
                return SQLITE_OK;
            }
            at_next = rc != 0;
        }
        // When the own item was found at_next is false and the walk steps past it; when the item
        // is gone the position already shows the next one and is used without a step.
        return settle_walk(cursor, at_next);
    }
    // A record number names one row at most, so the second call ends the scan without reading.
    if (cursor->kind == kRecordEq) {
        cursor->eof = true;
        release_reads(cursor);
        return SQLITE_OK;
    }
    int16_t rc;
    if (vtab->table->owner != cursor) {
        vtab->table->owner = cursor;
        i4select(-1);
        // Going to a number past the last record is avoided; the count is asked anew, as records
        // may have been added since the scan began.
        if (cursor->record + 1 > d4reccount()) {
            cursor->eof = true;
            release_reads(cursor);
            return SQLITE_OK;
        }
        // A jump by number replaces the skip, since the table may now stand anywhere. For a cursor
        // at record 12 this reads 13, whatever another cursor did.
        rc = d4go(cursor->record + 1);
    } else {
        rc = d4skip(1);
    }
    return settle_records(cursor, rc);
}

int kv_eof(sqlite3_vtab_cursor *base) {
    return static_cast<Cursor *>(base)->eof;
}

int kv_column(sqlite3_vtab_cursor *base, sqlite3_context *ctx, int n) {
    auto *cursor = static_cast<Cursor *>(base);
    VTab *vtab = cursor->vtab();
    const kv::sql::Table &table = *vtab->table;
    const size_t column = static_cast<size_t>(n);
    // The hidden columns are answered first, because their numbers lie past the end of columns().
    if (column == vtab->recno_column) {
        sqlite3_result_int64(ctx, cursor->record);
        return SQLITE_OK;
    }
    if (column == vtab->deleted_column) {
        sqlite3_result_int(ctx, cursor->image[0] == '*');
        return SQLITE_OK;
    }
    // An UPDATE asks for the columns it does not change only to hand them
    // back: they are left as stored.
    if (sqlite3_vtab_nochange(ctx)) return SQLITE_OK;
    const Column &c = table.columns()[column];
    const char *image = cursor->image.data();
    const char *stored = image + c.field.offset;
    const size_t width = static_cast<size_t>(c.field.width);
    // Common types of these tables are decoded straight from the image for speed of the scan;
    // FoxPro tables and the remaining kinds go through table.value below.
    if (!table.foxpro()) {
        switch (c.kind) {
            case ColumnKind::integer:
            case ColumnKind::real: {
                auto number = table.number(column, image);
                if (!number) {
                    sqlite3_result_null(ctx);
                } else if (c.kind == ColumnKind::integer && *number >= -9.2e18 &&
                           *number <= 9.2e18 && std::memchr(stored, '.', width) == nullptr &&
                           std::memchr(stored, 'e', width) == nullptr &&
                           std::memchr(stored, 'E', width) == nullptr) {
                    // A whole number of up to 18 digits: exact as an integer.
                    int64_t value = 0;
                    // The digits are gathered by hand, since a double holds only about 15 to 17 of
                    // them exactly. The limit of 9.2e18 above keeps the sum within 64 bits. A
                    // field of "  -42" gives 42 and then -42, while "12.50" holds a point and goes
                    // out as a double.
                    bool negative = false;
                    for (size_t i = 0; i < width; ++i) {
                        if (stored[i] == '-') negative = true;
                        else if (stored[i] >= '0' && stored[i] <= '9')
                            value = value * 10 + (stored[i] - '0');
                    }
                    sqlite3_result_int64(ctx, negative ? -value : value);
                } else {
                    sqlite3_result_double(ctx, *number);
                }
                return SQLITE_OK;
            }
            case ColumnKind::logical: {
                // T or Y gives 1 and F or N gives 0 in either case; anything else, such as a
                // blank, is NULL.
                const char l = static_cast<char>(u4toupper(static_cast<unsigned char>(*stored)));
                if (l == 'T' || l == 'Y') sqlite3_result_int(ctx, 1);
                else if (l == 'F' || l == 'N') sqlite3_result_int(ctx, 0);
                else sqlite3_result_null(ctx);
                return SQLITE_OK;
            }
            case ColumnKind::text: {
                // Fields are padded to their full width, so trailing blanks and zero bytes are
                // cut; a field of blanks gives an empty string, not NULL.
                size_t end = width;
                while (end > 0 && (stored[end - 1] == ' ' || stored[end - 1] == '\0')) --end;
                // Plain ASCII text needs no conversion and is handed over directly. One byte from
                // 0x80 up, or a zero byte within the text, sends it through the table's encoding.
                bool ascii = true;
                for (size_t i = 0; i < end && ascii; ++i)
                    ascii = static_cast<unsigned char>(stored[i]) < 0x80 && stored[i] != '\0';
                if (ascii) {
                    // SQLITE_TRANSIENT makes SQLite copy the text at once, as the cursor's image
                    // is overwritten by the next row.
                    sqlite3_result_text(ctx, stored, static_cast<int>(end), SQLITE_TRANSIENT);
                } else {
                    const std::string utf8 = table.text().to_utf8(std::string_view(stored, end));
                    sqlite3_result_text(ctx, utf8.data(), static_cast<int>(utf8.size()),
                                        SQLITE_TRANSIENT);
                }
                return SQLITE_OK;
            }
            default:
                break;
        }
    }
    try {
        kv::sql::Value value = table.value(column, image, cursor->record);
        vtab->table->owner = nullptr;  // a memo read moves the table
        switch (value.kind) {
            case kv::sql::Value::null:
                sqlite3_result_null(ctx);
                break;
            case kv::sql::Value::number:
                // Passed on as text, so that no digit is lost by a conversion to a double.
                if (c.kind == ColumnKind::decimal) {
                    sqlite3_result_text(ctx, value.text.data(), static_cast<int>(value.text.size()),
                                        SQLITE_TRANSIENT);
                } else if (value.integral() && c.kind == ColumnKind::integer) {
                    sqlite3_result_int64(ctx, std::strtoll(value.text.c_str(), nullptr, 10));
                } else {
                    sqlite3_result_double(ctx, std::strtod(value.text.c_str(), nullptr));
                }
                break;
            case kv::sql::Value::logical:
                sqlite3_result_int(ctx, value.is_true());
                break;
            case kv::sql::Value::date: {
                const std::string iso = kv::sql::iso_date(value.text);
                sqlite3_result_text(ctx, iso.data(), static_cast<int>(iso.size()),
                                    SQLITE_TRANSIENT);
                break;
            }
            default:
                sqlite3_result_text(ctx, value.text.data(), static_cast<int>(value.text.size()),
                                    SQLITE_TRANSIENT);
        }
    } catch (const Error &e) {
        set_error(cursor->pVtab, e.what());
        return e.busy ? SQLITE_BUSY : SQLITE_ERROR;
    }
    return SQLITE_OK;
}

// The row id is the record number, which is why kv_best_index treats column -1 like _recno and
// kv_update can address records by argv[0].
int kv_rowid(sqlite3_vtab_cursor *base, sqlite3_int64 *rowid) {
    *rowid = static_cast<Cursor *>(base)->record;
    return SQLITE_OK;
}

// ---- writes and transactions ----------------------------------------------------------

int fail_with(sqlite3_vtab *base, const Error &e) {
    // The message is stored where SQLite looks for it after a failed method, and a lock conflict
    // is kept apart from other errors through e.busy.
    set_error(base, e.what());
    return e.busy ? SQLITE_BUSY : SQLITE_ERROR;
}


// Serves DELETE, INSERT and UPDATE. SQLite passes the old row id, the new one and then the columns
// in declared order, so column i is at argv[2 + i] and the two hidden ones follow the file's
// fields.
int kv_update(sqlite3_vtab *base, int argc, sqlite3_value **argv, sqlite3_int64 *rowid) {
    VTab *vtab = static_cast<VTab *>(base);
    kv::sql::Table &table = *vtab->table;
    // Writing may move the table, so a cursor that reads on afterwards must find its place again.
    vtab->table->owner = nullptr;
    const size_t fields = table.columns().size();
    try {
        // A single argument is SQLite's form of a DELETE.
        if (argc == 1) {
            const sqlite3_int64 record = sqlite3_value_int64(argv[0]);
            table.remove(static_cast<int32_t>(record));
            return SQLITE_OK;
        }
        std::vector<std::optional<Input>> values(fields);
        for (size_t i = 0; i < fields; ++i) {
            sqlite3_value *v = argv[2 + i];
            // The value stays without content, which marks the field as unchanged. This is the
            // other half of the early return in kv_column.
            if (sqlite3_value_nochange(v)) continue;
            values[i] = input_of(v);
        }
        sqlite3_value *deleted = argv[2 + vtab->deleted_column];
        // No old row id means an INSERT. Neither the new row id nor _recno may then be given,
        // since the table assigns the number.
        if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
            if (sqlite3_value_type(argv[1]) != SQLITE_NULL ||
                sqlite3_value_type(argv[2 + vtab->recno_column]) != SQLITE_NULL) {
                set_error(base, "the record number of a new row is given by the table");
                return SQLITE_ERROR;
            }
            const bool mark = sqlite3_value_type(deleted) != SQLITE_NULL &&
                              sqlite3_value_int(deleted) != 0;
            *rowid = table.insert(values, mark);
            return SQLITE_OK;
        }
        // A record's number is its place in the file, so an UPDATE may neither change the row id
        // nor set _recno to another value. Setting it to the number it already has is allowed.
        const sqlite3_int64 record = sqlite3_value_int64(argv[0]);
        if (sqlite3_value_int64(argv[1]) != record ||
            (!sqlite3_value_nochange(argv[2 + vtab->recno_column]) &&
             sqlite3_value_int64(argv[2 + vtab->recno_column]) != record)) {
            set_error(base, "the record number of a row cannot change");
            return SQLITE_ERROR;
        }
        // Empty when _deleted was not part of the UPDATE. Setting it to NULL or 0 gives false,
        // another integer gives true.
        std::optional<bool> mark;
        if (!sqlite3_value_nochange(deleted))
            mark = sqlite3_value_type(deleted) != SQLITE_NULL && sqlite3_value_int(deleted) != 0;
        table.update(static_cast<int32_t>(record), values, mark);
        return SQLITE_OK;
    } catch (const Error &e) {
        return fail_with(base, e);
    }
}

int kv_begin(sqlite3_vtab *base) {
    // Marks of an earlier transaction would point into an undo list that no longer applies. No
    // lock is asked for here.
    static_cast<VTab *>(base)->marks.clear();
    return SQLITE_OK;
}

// The pending rows are written when the transaction is about to commit.
int kv_sync(sqlite3_vtab *base) {
    try {
        // Done in the first phase of the commit, where an error still makes SQLite roll the
        // transaction back.
        static_cast<VTab *>(base)->table->apply();
    } catch (const Error &e) {
        return fail_with(base, e);
    }
    return SQLITE_OK;
}

int kv_commit(sqlite3_vtab *base) {
    VTab *vtab = static_cast<VTab *>(base);
    vtab->marks.clear();
    try {
        vtab->table->commit();
    } catch (const Error &e) {
        return fail_with(base, e);
    }
    return SQLITE_OK;
}

int kv_rollback(sqlite3_vtab *base) {
    VTab *vtab = static_cast<VTab *>(base);
    // The savepoints end with the transaction, so their marks go before the table undoes its
    // changes.
    vtab->marks.clear();
    vtab->table->rollback();
    return SQLITE_OK;
}

// Savepoints (SQLite opens one around each statement of a transaction that
// writes): the rows of a statement are written when the next one begins or
// when it is released, and forgotten or undone when it is rolled back.
int kv_savepoint(sqlite3_vtab *base, int n) {
    VTab *vtab = static_cast<VTab *>(base);
    try {
        // Pending rows belong to the time before the savepoint and must be written before the mark
        // is taken, or a rollback to it would take them along.
        vtab->table->apply();
    } catch (const Error &e) {
        return fail_with(base, e);
    }
    const size_t level = static_cast<size_t>(std::max(n, 0));
    const size_t mark = vtab->table->mark();
    // Levels may be skipped when this table joins late: with marks {0} and level 3 at mark 4 the
    // list becomes {0, 4, 4, 4}, as nothing was written here in between.
    if (vtab->marks.size() <= level) vtab->marks.resize(level + 1, mark);
    vtab->marks[level] = mark;
    // Marks of deeper levels are stale once a level is opened again: {0, 5, 9} with level 1 at
    // mark 12 becomes {0, 12}.
    vtab->marks.resize(level + 1);
    return SQLITE_OK;
}

int kv_release(sqlite3_vtab *base, int n) {
    VTab *vtab = static_cast<VTab *>(base);
    try {
        vtab->table->apply();
    } catch (const Error &e) {
        return fail_with(base, e);
    }
    // Releasing level n ends it and all deeper ones, so only the marks 0 to n - 1 remain; the
    // written rows stay and belong to the enclosing level.
    vtab->marks.resize(std::min(vtab->marks.size(), static_cast<size_t>(std::max(n, 0))));
    return SQLITE_OK;
}

int kv_rollback_to(sqlite3_vtab *base, int n) {
    VTab *vtab = static_cast<VTab *>(base);
    const size_t level = static_cast<size_t>(std::max(n, 0));
    // Rows still pending came after the newest mark, because each savepoint writes out what is
    // pending first. They are dropped before the written ones are undone.
    vtab->table->discard();
    if (level < vtab->marks.size()) {
        vtab->table->undo_to(vtab->marks[level]);
        // The mark of the level itself is kept: after ROLLBACK TO the savepoint is still open and
        // may be rolled back to again.
        vtab->marks.resize(level + 1);
    }
    return SQLITE_OK;
}

// Nothing in VTab depends on the table's SQL name, so ALTER TABLE RENAME has nothing to do, but
// the method must succeed for SQLite to allow it.
int kv_rename(sqlite3_vtab *, const char *) {
    return SQLITE_OK;
}

// The entries are positional and must follow the order of sqlite3_module. The version has to be at
// least 2 for SQLite to call the savepoint methods. As xCreate and xConnect are the same function,
// SQLite also accepts kvdbf as a table name by itself; that brings no path and ends in the error
// for a missing one.
sqlite3_module g_module = {
    /* iVersion */ 3,
    /* xCreate */ kv_connect,
    /* xConnect */ kv_connect,
    kv_best_index,
    kv_disconnect,
    /* xDestroy */ kv_disconnect,
    kv_open,
    kv_close,
    kv_filter,
    kv_next,
    kv_eof,
    kv_column,
    kv_rowid,
    kv_update,
    kv_begin,
    kv_sync,
    kv_commit,
    kv_rollback,
    /* xFindFunction */ nullptr,
    kv_rename,
    kv_savepoint,
    kv_release,
    kv_rollback_to,
    /* xShadowName */ nullptr,
#if SQLITE_VERSION_NUMBER >= 3044000
    /* xIntegrity */ nullptr,
#endif
};

// ---- kvdbf_attach(dir [, encoding]) ---------------------------------------------------

// A name for the table in SQL: the file's base name in lower case.
std::string table_name_of(const std::string &file) {
    std::string base = fs::path(file).stem().string();
    std::transform(base.begin(), base.end(), base.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return base;
}

void kv_attach(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
    sqlite3 *db = sqlite3_context_db_handle(ctx);
    const auto *dir_text = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
    // Covers both a NULL argument and an empty string.
    if (dir_text == nullptr || *dir_text == '\0') {
        sqlite3_result_error(ctx, "kvdbf_attach: the directory is missing", -1);
        return;
    }
    const std::string dir = dir_text;
    std::string encoding;
    if (argc > 1 && sqlite3_value_type(argv[1]) != SQLITE_NULL)
        encoding = reinterpret_cast<const char *>(sqlite3_value_text(argv[1]));
    int attached = 0;
    try {
        // Only a directory recognised as a data directory has a list of registered indexes; tables
        // elsewhere are attached without any.
        const auto registered = kv::sql::is_data_directory(dir)
                                    ? kv::sql::registered_indexes(dir)
                                    : std::map<std::string, std::vector<std::string>>{};
        for (const std::string &file : kv::sql::directory_tables(dir)) {
            const std::string path = (fs::path(dir) / file).string();
            // Created in the temp schema, so the tables vanish with the connection and no
            // definition is written to the database file.
            std::string statement = "CREATE VIRTUAL TABLE temp." +
                                    sql_identifier(table_name_of(file)) + " USING kvdbf(" +
                                    sql_string(path);
            // The list of indexes is searched by the base name in upper case, unlike the SQL name,
            // which is in lower case.
            std::string base = fs::path(file).stem().string();
            std::transform(base.begin(), base.end(), base.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
            if (auto found = registered.find(base); found != registered.end())
                for (const std::string &index : found->second)
                    statement += ", index=" + sql_string(index);
            if (!encoding.empty()) statement += ", encoding=" + sql_string(encoding);
            statement += ")";
            char *error = nullptr;
            // Runs kv_connect for the file. The first failure stops the loop and becomes the error
            // of the SQL function, with the file's name in it.
            if (sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
                std::string message = "kvdbf_attach: " + file + ": " +
                                      (error != nullptr ? error : "cannot attach");
                // The text was copied into message above, so SQLite's buffer can be freed before
                // the error is reported.
                sqlite3_free(error);
                sqlite3_result_error(ctx, message.c_str(), -1);
                return;
            }
            ++attached;
        }
    } catch (const Error &e) {
        sqlite3_result_error(ctx, (std::string("kvdbf_attach: ") + e.what()).c_str(), -1);
        return;
    }
    // The result of the SQL function is the number of tables attached, 0 for a directory without
    // any.
    sqlite3_result_int(ctx, attached);
}

}  // namespace

extern "C" int kvsqlite_register(sqlite3 *db) {
    // Reads wait for a record another program is writing (as the engine's
    // lock wait setting says); locks for writes are taken without waiting.
    kv::sql::capture_engine_reports();
    int rc = sqlite3_create_module_v2(db, "kvdbf", &g_module, nullptr, nullptr);
    if (rc != SQLITE_OK) return rc;
    // SQLite keeps functions apart by their argument count, so the form with and the form without
    // an encoding are registered separately. SQLITE_DIRECTONLY keeps both out of triggers and
    // views.
    for (int args : {1, 2}) {
        rc = sqlite3_create_function_v2(db, "kvdbf_attach", args, SQLITE_UTF8 | SQLITE_DIRECTONLY,
                                        nullptr, kv_attach, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
}

#ifdef KV_SQLITE_EXTENSION
// SQLite looks for an entry point made from the library's file name, so this name fits a library
// called kvsqlite. The visibility attribute exports it even when the build hides symbols by
// default.
extern "C" __attribute__((visibility("default"))) int sqlite3_kvsqlite_init(
    sqlite3 *db, char **, const sqlite3_api_routines *api) {
    // Must come first: it stores the table of routines through which kvsqlite_register reaches
    // SQLite.
    SQLITE_EXTENSION_INIT2(api);
    return kvsqlite_register(db);
}
#endif
