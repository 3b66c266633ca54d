// Writing an edited record with every registered index open and the record
// locked without waiting, so that another program sharing the table never
// reads half a record and a lock held elsewhere cannot hang the program.
#include "forms/record_write.h"

#include "dictionary/dictionary_file.h"
#include "dictionary/keys.h"
#include "kvengine.h"

namespace kv::app::forms {

namespace {

constexpr size_t kMaxOpenedIndexes = 32;
constexpr int16_t kLockConflict = -2;

void select(const EditTarget &target) {
    d4select(target.table_ref);
    i4select(target.index_ref);
}

void put_values(const std::vector<FieldInput> &values) {
    for (const FieldInput &v : values) {
        const F4REF field = f4ref(dict::pad(v.field, dict::kFieldNameWidth).c_str());
        if (field >= 0) f4r_str(field, v.stored.c_str());
    }
}

}  // namespace

NoLockWait::NoLockWait() : previous_(d4lock_wait(0)) {}

NoLockWait::~NoLockWait() {
    d4lock_wait(previous_);
}

RegisteredIndexes::RegisteredIndexes(FormHost &host, const EditTarget &target) : target_(target) {
    int16_t table = -1, index = -1;
    if (!host.open_pair(dict::Table::index, table, index)) {
        select(target_);
        return;
    }
    std::vector<std::string> names;
    {
        dict::DictionaryFile registered;
        if (registered.attach(dict::Table::index, table, index))
            for (const dict::IndexRow &row :
                 registered.rows<dict::IndexRow>(dict::table_key(target_.table_name)))
                names.push_back(row.name);
    }
    for (const std::string &name : names) {
        if (opened_.size() >= kMaxOpenedIndexes) break;
        const std::string path = host.index_path(name);
        if (i4ref(path.c_str()) >= 0) continue;
        d4select(target_.table_ref);
        const int16_t opened = i4open(path.c_str());
        if (opened >= 0)
            opened_.push_back(opened);
        else
            complete_ = false;  // the engine has named the file and the reason
    }
    host.close_pair(table, index);
    select(target_);
}

RegisteredIndexes::~RegisteredIndexes() {
    for (int16_t index : opened_) {
        i4select(index);
        i4close(index);
    }
    select(target_);
}

std::string current_image() {
    const char *image = f4record();
    const int16_t width = f4record_width();
    return image && width > 0 ? std::string(image, static_cast<size_t>(width)) : std::string();
}

StoreResult store_record(FormHost &host, const EditTarget &target, int32_t &record,
                         const std::vector<FieldInput> &values) {
    RegisteredIndexes indexes(host, target);
    select(target);
    // A record written while one of its registered indexes is missing or
    // unreadable would be absent from that index once the file is back, and
    // nothing would tell: the record stays as it was until the index opens.
    if (!indexes.complete()) return StoreResult::failed;
    int16_t rc = 0;
    std::string before, after;
    {
        NoLockWait no_wait;
        if (record > 0) {
            rc = d4lock(record, 0);
            if (rc == 0) rc = d4go(record);
            if (rc > 0) rc = -1;  // the record is not there any more
            if (rc == 0) {
                before = current_image();
                put_values(values);
                rc = d4write(record);
                if (rc == 0) after = current_image();
            }
        } else {
            D4TABLE *table = d4ptr();
            rc = table == nullptr ? int16_t(-1) : d4changed(table);
            if (rc == 0) {
                const int32_t previous = d4recno();
                d4blank();
                put_values(values);
                rc = d4append();
                if (rc == 0) {
                    record = d4recno();
                    after = current_image();
                    before = after;
                    if (!before.empty()) before[0] = '*';
                } else if (previous > 0) {
                    // The image held the values that were not stored: read
                    // the record it came from again.
                    d4go(previous);
                }
            }
        }
        d4unlock(-1);
    }
    select(target);
    if (rc == kLockConflict) {
        host.tell(kRecordInUse);
        return StoreResult::in_use;
    }
    if (rc < 0) return StoreResult::failed;
    host.record_written(target.table_ref, record, before, after);
    select(target);
    return StoreResult::stored;
}

}  // namespace kv::app::forms
