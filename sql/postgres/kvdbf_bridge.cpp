// The C face of the shared table access for the foreign-data wrapper:
// every call catches what the C++ side throws and keeps the message, so
// that only a return code crosses into PostgreSQL's C code.
#include "kvdbf_bridge.h"

#include <algorithm>
#include <strings.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "table_access.h"

namespace {

using kv::sql::Error;

// Failure state shared by all calls: guarded clears both at its start and fills them when the body
// throws, so they describe the latest guarded call and must be read before the next one.
std::string g_error;
bool g_busy = false;
std::string g_out;  // the result text of the directory calls

struct Cache {
    // Owns every open table. The KvbTable pointers handed to the C side point at these entries and
    // end with them, in kvb_close_all or when kvb_registered_indexes drops one.
    std::map<std::string, std::unique_ptr<KvbTable>> tables;
};

// Never destroyed by the exit handlers, which may run after the table
// access's own registry is gone: kvb_close_all closes the tables before.
Cache &cache() {
    static Cache *c = new Cache;
    return *c;
}

// Empty items are skipped and blanks before an item dropped, so "a.ntx, b.ntx,," gives two names
// and an empty text gives none.
std::vector<std::string> split(const std::string &text, char separator) {
    std::vector<std::string> out;
    std::string item;
    for (char c : text) {
        if (c == separator) {
            if (!item.empty()) out.push_back(item);
            item.clear();
        } else if (!(c == ' ' && item.empty())) {
            item += c;
        }
    }
    while (!item.empty() && item.back() == ' ') item.pop_back();
    if (!item.empty()) out.push_back(item);
    return out;
}

uint32_t little32(const char *p) {
    // The bytes are read as unsigned; a signed char from 0x80 up would spread its sign over the
    // higher bits. Bytes 2A 01 00 00 give 298.
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return uint32_t(u[0]) | uint32_t(u[1]) << 8 | uint32_t(u[2]) << 16 | uint32_t(u[3]) << 24;
}

// Runs `body`; a thrown failure becomes -1 with its message kept.
template <typename Body>
int guarded(Body &&body) {
    try {
        g_error.clear();
        g_busy = false;
        // The body's own result is passed through, so a body must not return a negative number for
        // anything but a failure.
        return body();
    } catch (const Error &e) {
        g_error = e.what();
        g_busy = e.busy;
    } catch (const std::exception &e) {
        g_error = e.what();
    } catch (...) {
        g_error = "an unknown failure in the table access";
    }
    // Reached only after a catch. What the engine reported is added in brackets, unless the
    // message already contains it.
    const std::string reports = kv::sql::take_engine_reports();
    if (!reports.empty() && g_error.find(reports) == std::string::npos)
        g_error += " (" + reports + ")";
    return -1;
}

}  // namespace

struct KvbTable {
    std::shared_ptr<kv::sql::Table> table;
    std::vector<std::string> index_files;
};

// One scan in progress, in record order when `index` is negative and in index order otherwise. It
// points to the table without owning it, so a scan has to be ended before its table is closed.
struct KvbScan {
    KvbTable *table;
    int index;
    std::string low, high;
    bool has_low, has_high, low_inclusive, high_inclusive;
    // A negative value turns the null check off. Otherwise records with null in this column are
    // left out in record order, but returned after all others in index order.
    int null_field;
    // Record order: the last record returned and the count at the start.
    int32_t last = 0, limit = 0;
    // Index order: the records in key order, read from the index at the
    // first call, and the null records held back.
    bool collected = false;
    std::vector<int32_t> records;
    size_t at = 0;
    std::vector<int32_t> deferred;
    size_t deferred_at = 0;
    bool in_deferred = false;
    std::vector<std::string> texts;  // of kvb_value
};

extern "C" {

const char *kvb_error(void) {
    // The pointer is into g_error, so the message has to be copied before another guarded call
    // clears it.
    return g_error.c_str();
}

int kvb_error_busy(void) {
    return g_busy ? 1 : 0;
}

KvbTable *kvb_open(const char *dir, const char *file, const char *indexes, const char *encoding) {
    // The NUL bytes keep the four parts apart, since no C string can contain one: "ab" with "c"
    // and "a" with "bc" make different keys. The same file opened with another index list or
    // encoding is an entry of its own.
    std::string key = std::string(dir) + '\0' + file + '\0' + indexes + '\0' + encoding;
    auto found = cache().tables.find(key);
    // A cached table is returned without passing through guarded, so g_error keeps whatever it
    // held; the result alone tells success.
    if (found != cache().tables.end()) return found->second.get();
    KvbTable *made = nullptr;
    const int rc = guarded([&] {
        kv::sql::capture_engine_reports();
        std::string path = dir;
        if (!path.empty() && path.back() != '/') path += '/';
        path += file;
        auto entry = std::make_unique<KvbTable>();
        entry->index_files = split(indexes, ',');
        entry->table = kv::sql::Table::open(path, entry->index_files, encoding);
        made = entry.get();
        // Entered only after the open has succeeded, so a failed open leaves nothing behind and
        // the next call tries again.
        cache().tables.emplace(key, std::move(entry));
        return 0;
    });
    return rc < 0 ? nullptr : made;
}

void kvb_close_all(void) {
    guarded([] {
        // Ends every KvbTable the C side may still hold. kvb_scan_end reads the scan's table, so
        // scans must be ended before this.
        cache().tables.clear();
        return 0;
    });
}

int kvb_field_count(KvbTable *t) {
    return static_cast<int>(t->table->columns().size());
}

void kvb_field(KvbTable *t, int k, const char **name, char *type, int *width, int *decimals) {
    // k is not checked; it has to be from 0 to kvb_field_count - 1.
    const kv::sql::Column &c = t->table->columns()[static_cast<size_t>(k)];
    *name = c.name.c_str();
    *type = c.field.type;
    *width = c.field.width;
    *decimals = c.field.decimals;
}

int kvb_foxpro(KvbTable *t) {
    return t->table->foxpro() ? 1 : 0;
}

int32_t kvb_record_count(KvbTable *t) {
    int32_t count = -1;
    guarded([&] {
        count = t->table->record_count();
        // The engine's negative count is turned into an exception so that guarded keeps a message;
        // the caller then gets the negative count along with it.
        if (count < 0) throw Error("cannot count the records of " + t->table->path());
        return 0;
    });
    return count;
}

const char *kvb_code_page(KvbTable *t) {
    return t->table->text().name().c_str();
}

int kvb_index_count(KvbTable *t) {
    return static_cast<int>(t->table->indexes().size());
}

void kvb_index(KvbTable *t, int k, const char **file, const char **expression, char *type,
               int *field, int *upper, int *whole) {
    // `whole` becomes 1 only when the key is one column and nothing more. An eight-byte key on an
    // eight-byte column gives 1; with a second column of 20 bytes behind it, 8 against 28 gives 0.
    const kv::sql::KeyIndex &i = t->table->indexes()[static_cast<size_t>(k)];
    *file = i.path.c_str();
    *expression = i.expression.c_str();
    // The type of the key's leading part, which the bounds are made for.
    *type = i.part == kv::sql::KeyPart::number ? 'N' : i.part == kv::sql::KeyPart::date ? 'D' : 'C';
    *field = i.column;
    *upper = i.upper ? 1 : 0;
    *whole = i.column >= 0 && i.part_length == i.key_length ? 1 : 0;
}

KvbScan *kvb_scan_begin(KvbTable *t, int index, const char *low, int low_inclusive,
                        const char *high, int high_inclusive, int null_field) {
    auto scan = std::make_unique<KvbScan>();
    scan->table = t;
    scan->index = index;
    // A null bound means that end is open, which an empty string does not. The texts are copied,
    // so the caller's strings need not outlive this call.
    scan->has_low = low != nullptr;
    scan->has_high = high != nullptr;
    if (low) scan->low = low;
    if (high) scan->high = high;
    scan->low_inclusive = low_inclusive != 0;
    scan->high_inclusive = high_inclusive != 0;
    scan->null_field = null_field;
    const int rc = guarded([&] {
        // The count is fixed here, so records the statement itself appends are not met by the scan
        // that is feeding it.
        scan->limit = t->table->record_count();
        if (scan->limit < 0) throw Error("cannot count the records of " + t->table->path());
        return 0;
    });
    // On failure the scan is freed here and the caller gets null; otherwise the caller owns it and
    // gives it back through kvb_scan_end.
    return rc < 0 ? nullptr : scan.release();
}

void kvb_scan_rewind(KvbScan *scan) {
    // With `last` at 0 the next call goes to its record by number instead of skipping on from
    // wherever the table stands. The bounds are kept, but the keys are read from the index again.
    scan->last = 0;
    scan->collected = false;
    scan->records.clear();
    scan->deferred.clear();
    scan->at = scan->deferred_at = 0;
    scan->in_deferred = false;
    guarded([&] {
        // Counted anew, so records appended since the scan began come into reach.
        scan->limit = scan->table->table->record_count();
        return 0;
    });
}

void kvb_scan_end(KvbScan *scan) {
    // Ownership is given up before the memory is freed. A later scan could get the same address
    // and would then be taken for the one that placed the table.
    if (scan && scan->table->table->owner == scan) scan->table->table->owner = nullptr;
    delete scan;
}

namespace {

// The key of a bound for the scan's index, or false when none can be made
// (the bound is then left to PostgreSQL's check).
bool bound_key(KvbScan *s, const std::string &utf8, bool whole, std::string &key, bool &matches) {
    // Valid only for a scan with an index, as s->index is used as a subscript.
    const kv::sql::KeyIndex &index = s->table->table->indexes()[static_cast<size_t>(s->index)];
    kv::sql::Input input;
    // A number is parsed from the bound's text; dates and strings go to key_for as text. `whole`
    // is true only when collect looks for one exact value.
    if (index.part == kv::sql::KeyPart::number) {
        input.kind = kv::sql::Input::real;
        input.real_value = std::strtod(utf8.c_str(), nullptr);
    } else {
        input.kind = kv::sql::Input::string;
        input.text = utf8;
    }
    kv::sql::KeyText made = s->table->table->key_for(index, input, whole);
    // Two separate answers: `matches` false makes collect end with no records, while an unusable
    // key merely drops this bound and makes the scan read more of the index.
    matches = made.matches;
    key = made.key;
    return made.usable;
}

// Reads the record numbers in key order between the bounds from the index
// alone, so that the scan's order survives other scans and the writes of
// the statement.
void collect(KvbScan *s) {
    kv::sql::Table &table = *s->table->table;
    const kv::sql::KeyIndex &index = table.indexes()[static_cast<size_t>(s->index)];
    // Both ends inclusive and the same text is a search for one value; key_for is told so through
    // `whole`.
    const bool equality = s->has_low && s->has_high && s->low == s->high && s->low_inclusive &&
                          s->high_inclusive;
    std::string low, high;
    bool low_ok = false, high_ok = false, matches = true;
    if (s->has_low) low_ok = bound_key(s, s->low, equality, low, matches);
    // Returning with the list empty is a complete answer: kvb_scan_next still marks the scan as
    // collected and finds no records.
    if (!matches) return;
    if (s->has_high) {
        high_ok = bound_key(s, s->high, equality, high, matches);
        if (!matches) return;
    }
    table.select();
    // Without a usable low key the walk starts at the first key of the index. A result of 3 means
    // there is no key at or behind the start.
    int16_t rc = low_ok ? i4seek(index.ref, low.c_str()) : i4top(index.ref);
    if (rc == -2) throw Error(table.path() + ": the index " + index.path +
                              " is locked by another program", true);
    if (rc < 0) throw Error("cannot read the index " + index.path);
    // Bounds may be shorter than the key (a prefix, or the leading field of
    // a longer key): keys are compared over the bound's length.
    const size_t length = static_cast<size_t>(index.key_length);
    auto compare = [&](const char *key, const std::string &bound) {
        // With the bound "AB" only two bytes are compared, so the key "ABC" counts as equal to it,
        // and an inclusive high bound "AB" still takes that key.
        return std::memcmp(key, bound.data(), std::min(length, bound.size()));
    };
    if (rc != 3) {
        for (;;) {
            const char *item = i4key(index.ref);
            if (item == nullptr) break;
            const char *key = item + 8;
            // The item holds the record number in its bytes 4 to 7, low byte first, and the key
            // from byte 8 on.
            const int32_t record = static_cast<int32_t>(little32(item + 4));
            bool take = true;
            // Keys equal to an exclusive low bound are passed over rather than ending the walk,
            // because the wanted keys come after them.
            if (low_ok && !s->low_inclusive && compare(key, low) == 0) take = false;
            if (high_ok) {
                const int c = compare(key, high);
                // Keys come in ascending order, so the first one beyond the high bound ends the
                // walk.
                if (c > 0 || (c == 0 && !s->high_inclusive)) break;
            }
            // The index may already hold records appended after the scan began; the limit keeps
            // them out, as it does in record order.
            if (take && record >= 1 && record <= s->limit) s->records.push_back(record);
            const int32_t moved = i4skip(index.ref, 1);
            if (moved < 0) throw Error("cannot read the index " + index.path);
            // i4skip returns how far it moved, so 0 is the end of the index.
            if (moved == 0) break;
        }
    }
    i4unlock(index.ref);
}

bool is_null_value(KvbScan *s) {
    const kv::sql::Table &table = *s->table->table;
    // The calls to f4record and d4recno work on the selected table and its current record, so the
    // table must be selected, and go or d4skip must have placed it already.
    table.select();
    return table.value(static_cast<size_t>(s->null_field), f4record(), d4recno()).kind ==
           kv::sql::Value::null;
}

// Positions the table on the record; false when it is deleted.
bool go(KvbScan *s, int32_t record) {
    kv::sql::Table &table = *s->table->table;
    table.select();
    const int16_t rc = d4go(record);
    if (rc == -2) throw Error("record " + std::to_string(record) + " of " + table.path() +
                              " is locked by another program", true);
    if (rc != 0) throw Error("cannot read record " + std::to_string(record) + " of " +
                             table.path());
    // Set once the move has succeeded, and for a deleted record too: the table stands on it either
    // way, and the next call may skip on from there.
    s->table->table->owner = s;
    return d4deleted() != 1;
}

}  // namespace

int kvb_scan_next(KvbScan *s, int32_t *record) {
    // Gives 1 with *record set, 0 at the end and -1 on failure; *record is not written in the last
    // two cases.
    return guarded([&] {
        kv::sql::Table &table = *s->table->table;
        if (s->index < 0) {
            for (;;) {
                const int32_t next = s->last + 1;
                if (next > s->limit) return 0;
                bool live;
                // While this scan was the last to place the table, a plain skip is enough. If
                // another scan of the same table has moved it, go places it by number, so two
                // interleaved scans do not lose their places.
                if (table.owner == s && s->last > 0) {
                    table.select();
                    // Takes the index out of use, so that d4skip moves in record order and not in
                    // key order.
                    i4select(-1);
                    const int16_t rc = d4skip(1);
                    if (rc == 3) return 0;
                    if (rc == -2) throw Error("record " + std::to_string(next) + " of " +
                                              table.path() + " is locked by another program",
                                              true);
                    if (rc != 0) throw Error("cannot read record " + std::to_string(next) +
                                             " of " + table.path());
                    live = d4deleted() != 1;
                } else {
                    live = go(s, next);
                }
                // Noted before the deleted and null checks, so a record passed over is not tried
                // again.
                s->last = next;
                if (!live) continue;
                if (s->null_field >= 0 && is_null_value(s)) continue;
                *record = next;
                return 1;
            }
        }
        if (!s->collected) {
            collect(s);
            s->collected = true;
        }
        while (!s->in_deferred && s->at < s->records.size()) {
            const int32_t r = s->records[s->at++];
            // The list holds only numbers, so each record is read now, and one deleted since the
            // keys were collected is left out.
            if (!go(s, r)) continue;
            if (s->null_field >= 0 && is_null_value(s)) {
                // Held back until the list is used up: with 5, 2, 9 in key order and null in
                // record 5, the scan returns 2, 9, 5.
                s->deferred.push_back(r);
                continue;
            }
            *record = r;
            return 1;
        }
        s->in_deferred = true;
        while (s->deferred_at < s->deferred.size()) {
            const int32_t r = s->deferred[s->deferred_at++];
            if (!go(s, r)) continue;
            *record = r;
            return 1;
        }
        return 0;
    });
}

int kvb_value(KvbScan *s, int k, const char **text, size_t *length) {
    // For a null value KVB_NULL is returned and *text and *length stay unwritten, so the caller
    // must look at the kind first.
    int kind = KVB_NULL;
    const int rc = guarded([&] {
        const kv::sql::Table &table = *s->table->table;
        table.select();
        kv::sql::Value v = table.value(static_cast<size_t>(k), f4record(), d4recno());
        if (s->texts.size() <= static_cast<size_t>(k)) s->texts.resize(static_cast<size_t>(k) + 1);
        // The text is kept in the scan, one slot for each column. Copy it before the next
        // kvb_value or kvb_scan_end, as either may end the pointer.
        std::string &out = s->texts[static_cast<size_t>(k)];
        switch (v.kind) {
            case kv::sql::Value::null:
                return 0;
            case kv::sql::Value::string:
                kind = KVB_TEXT;
                out = std::move(v.text);
                break;
            case kv::sql::Value::number:
                kind = KVB_NUMBER;
                out = std::move(v.text);
                break;
            case kv::sql::Value::date:
                kind = KVB_DATE;
                out = kv::sql::iso_date(v.text);
                break;
            case kv::sql::Value::logical:
                kind = KVB_LOGICAL;
                out = v.is_true() ? "t" : "f";
                break;
            case kv::sql::Value::datetime:
                kind = KVB_DATETIME;
                out = std::move(v.text);
                // Index 10 is the character behind a ten-character date: a text such as
                // 1999-12-31T08:30:00 becomes 1999-12-31 08:30:00. Shorter texts are left alone.
                if (out.size() > 10) out[10] = ' ';
                break;
        }
        *text = out.c_str();
        *length = out.size();
        return 0;
    });
    return rc < 0 ? rc : kind;
}

namespace {

// Each column has three cases: not given stays an empty optional, given with a null pointer
// becomes an Input as constructed, and given with text becomes a string. Both arrays need one
// entry for each column of the table.
std::vector<std::optional<kv::sql::Input>> inputs(KvbTable *t, const char *const *values,
                                                  const int *given) {
    std::vector<std::optional<kv::sql::Input>> out(t->table->columns().size());
    for (size_t k = 0; k < out.size(); ++k) {
        if (!given[k]) continue;
        kv::sql::Input input;
        if (values[k] != nullptr) {
            input.kind = kv::sql::Input::string;
            input.text = values[k];
        }
        out[k] = input;
    }
    return out;
}

}  // namespace

int kvb_write_begin(KvbTable *t) {
    return guarded([&] {
        t->table->begin_writes();
        return 0;
    });
}

int kvb_insert(KvbTable *t, const char *const *values, const int *given, int32_t *record) {
    return guarded([&] {
        *record = t->table->insert(inputs(t, values, given), false);
        return 0;
    });
}

int kvb_update(KvbTable *t, int32_t record, const char *const *values, const int *given) {
    return guarded([&] {
        t->table->update(record, inputs(t, values, given), std::nullopt);
        return 0;
    });
}

int kvb_delete(KvbTable *t, int32_t record) {
    return guarded([&] {
        t->table->remove(record);
        return 0;
    });
}

int kvb_apply(KvbTable *t) {
    return guarded([&] {
        t->table->apply();
        return 0;
    });
}

size_t kvb_mark(KvbTable *t) {
    // The mark is only useful to kvb_undo_to on the same table. This call does not go through
    // guarded, so it leaves the kept message alone.
    return t->table->mark();
}

int kvb_undo_to(KvbTable *t, size_t mark) {
    return guarded([&] {
        t->table->undo_to(mark);
        return 0;
    });
}

int kvb_commit_all(void) {
    int failed = 0;
    // The loop goes on after a failure, so the remaining tables still get their commit; the result
    // is -1 if one or more failed.
    for (auto &[key, entry] : cache().tables)
        if (guarded([&] {
                entry->table->commit();
                return 0;
            }) < 0)
            failed = -1;
    return failed;
}

int kvb_rollback_all(void) {
    int failed = 0;
    // As with the commit, one table's failure does not keep the others from being rolled back.
    for (auto &[key, entry] : cache().tables)
        if (guarded([&] {
                entry->table->rollback();
                return 0;
            }) < 0)
            failed = -1;
    return failed;
}

void kvb_each_writing(void (*visit)(KvbTable *, void *), void *user) {
    // `visit` runs while the map is being walked, so it must not open or close tables.
    for (auto &[key, entry] : cache().tables)
        if (entry->table->writing()) visit(entry.get(), user);
}

const char *kvb_directory_tables(const char *dir) {
    const int rc = guarded([&] {
        g_out.clear();
        // Each name ends with a line feed, so a directory without tables gives an empty string,
        // while null means failure. The text lasts until the next of the two directory calls.
        for (const std::string &name : kv::sql::directory_tables(dir)) g_out += name + "\n";
        return 0;
    });
    return rc < 0 ? nullptr : g_out.c_str();
}

const char *kvb_registered_indexes(const char *dir, const char *table_base) {
    bool dictionary = false;
    const int rc = guarded([&] {
        g_out.clear();
        dictionary = kv::sql::is_data_directory(dir);
        // A directory without a dictionary also gives null in the end, but with an empty
        // kvb_error, which sets it apart from a failure.
        if (!dictionary) return 0;
        // The dictionary is read through a table of its own: a kvindex this
        // backend has open (and is not writing) is closed first.
        for (auto at = cache().tables.begin(); at != cache().tables.end();) {
            // Dropping an entry ends its KvbTable, so a pointer the caller still holds to that
            // kvindex is dead after this call.
            const std::string &path = at->second->table->path();
            const std::string base = path.substr(path.find_last_of('/') + 1);
            if (path.compare(0, std::strlen(dir), dir) == 0 && strcasecmp(base.c_str(), "kvindex.dbf") == 0 &&
                !at->second->table->writing())
                at = cache().tables.erase(at);
            else
                ++at;
        }
        const auto registered = kv::sql::registered_indexes(dir);
        // The name must match the registered one exactly. The paths are joined by commas, the form
        // kvb_open takes for its index list, and a table with none registered gives an empty
        // string.
        auto found = registered.find(table_base);
        if (found != registered.end())
            for (const std::string &path : found->second)
                g_out += (g_out.empty() ? "" : ",") + path;
        return 0;
    });
    return rc < 0 || !dictionary ? nullptr : g_out.c_str();
}

}  // extern "C"
