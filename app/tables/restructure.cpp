// The restructure: copy rules, the copy into a file built beside the table,
// the indexes built over it, and the new contents written into the table's
// and the indexes' own files under the engine's journal (d4replace_begin).
//
// The memo file is never rewritten.  The new file's memo fields take over
// the old records' block numbers, so the table's own memo file serves the
// new file as it served the old one; only when the table had no memo file
// and the new structure has memo fields does it get the new, empty one.
#include "tables/restructure.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <random>

#include "code_page.h"
#include "core/app_state.h"
#include "core/new_files.h"
#include "core/text.h"
#include "file_name.h"

namespace kv::app {

namespace {

bool blank(std::string_view text) {
    return text.find_first_not_of(' ') == std::string_view::npos;
}

std::string join(const std::string &dir, const std::string &file) {
    return (dir.empty() ? std::string(".") : dir) + "/" + file;
}

// The file of the directory that the name finds under the engine's rule,
// or the name itself when there is none.
std::string on_disk(const std::string &dir, const std::string &file) {
    return kv::text::name_on_disk(join(dir, file));
}

bool exists(const std::string &path) {
    return ::access(path.c_str(), F_OK) == 0;
}

// A base name of 8 characters under which no file with any of the
// extensions exists.  Nothing is made under it here: the journal of the
// change notes the names first, so that whatever is built under them goes
// when the change does not complete.
std::string fresh_temporary_name(const std::string &dir, std::initializer_list<const char *> extensions) {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device seed;
    std::mt19937 random(seed() ^ static_cast<unsigned>(::getpid()));
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = "KVR";
        for (int i = 0; i < 5; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
        bool taken = false;
        for (const char *extension : extensions)
            taken = taken || exists(on_disk(dir, name + extension));
        if (!taken) return name;
    }
    return {};
}

bool has_memo(const std::vector<D4FIELD> &fields) {
    return std::any_of(fields.begin(), fields.end(), [](const D4FIELD &f) { return f.type == 'M'; });
}

// The new file is built and filled; false with the reason on a failure.
struct Mapping {
    F4REF from = -1, to = -1;
    int old_decimals = 0;
    char type = 'C';
    int width = 0, decimals = 0;
    std::string name;
};

// The unique flag of an index file's header (the word at byte 278, or the
// signature 262 at byte 0); false for a missing or short file.
bool index_is_unique(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned char head[280] = {};
    const bool read = ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head);
    ::close(fd);
    if (!read) return false;
    return (head[0] | head[1] << 8) == 262 || (head[278] | head[279] << 8) != 0;
}

std::string describe_engine_failure(const char *what) {
    return std::string(what) + " failed (error " + std::to_string(u4error_last()) + ")";
}

}  // namespace

FieldCopy copy_field(const std::string &old_text, int old_decimals, char new_type, int new_width,
                     int new_decimals) {
    FieldCopy out;
    out.text.assign(static_cast<size_t>(std::max(0, new_width)), ' ');
    if (new_type != 'N' && new_type != 'F') {
        const size_t n = std::min(old_text.size(), out.text.size());
        out.text.replace(0, n, old_text, 0, n);
        return out;
    }
    if (blank(old_text)) return out;  // a blank number stays blank
    std::string text = old_text;
    size_t room = out.text.size();
    if (new_decimals < old_decimals) {
        size_t cut = static_cast<size_t>(old_decimals - new_decimals) + (new_decimals == 0 ? 1 : 0);
        text.resize(text.size() > cut ? text.size() - cut : 0);
    } else if (new_decimals > old_decimals) {
        const size_t tail = static_cast<size_t>(new_decimals) + 2;
        if (tail <= out.text.size()) {
            std::string zeros = "0." + std::string(static_cast<size_t>(new_decimals), '0');
            out.text.replace(out.text.size() - tail, tail, zeros);
        }
        const size_t shift =
            static_cast<size_t>(new_decimals - old_decimals) + (old_decimals == 0 ? 1 : 0);
        room = room > shift ? room - shift : 0;
    }
    if (text.size() > room) {
        const size_t cut = text.size() - room;
        if (!blank(std::string_view(text).substr(0, cut))) out.fits = false;
        text.erase(0, cut);
    }
    out.text.replace(room - text.size(), text.size(), text);
    return out;
}

namespace {

// Byte 29 of the old table into the new file; a table without one (and
// without a .cpg) is marked with the code page the program reads it in.
bool keep_code_page(const std::string &old_dbf, const std::string &new_dbf) {
    uint8_t driver = 0;
    const int old_fd = ::open(old_dbf.c_str(), O_RDONLY | O_CLOEXEC);
    if (old_fd < 0 || ::pread(old_fd, &driver, 1, 29) != 1) driver = 0;
    if (old_fd >= 0) ::close(old_fd);
    if (driver == 0) {
        if (!kv::text::code_page_of_cpg(old_dbf).empty()) return true;
        driver = kv::text::driver_of_code_page(app().codepage);
        if (driver == 0) return true;
    }
    const int fd = ::open(new_dbf.c_str(), O_WRONLY | O_CLOEXEC);
    const bool written = fd >= 0 && ::pwrite(fd, &driver, 1, 29) == 1;
    if (fd >= 0) ::close(fd);
    return written;
}

// Builds each registered index of a table made anew and checks it.
void rebuild_indexes(const std::string &table_path, const std::string &dir,
                     const std::vector<std::pair<std::string, std::string>> &indexes,
                     RestructureResult &r) {
    const int16_t table = d4use(table_path.c_str());
    if (table < 0) return;
    for (const auto &[index, expression] : indexes) {
        const std::string path = on_disk(dir, trim_right(index) + ".NTX");
        d4select(table);
        const bool unique = index_is_unique(path);
        const int16_t i = i4index(path.c_str(), expression.c_str(), unique ? 1 : 0, 0);
        bool ok = i >= 0;
        if (ok) {
            d4select(table);
            ok = i4check(i) == 0;
        }
        if (i >= 0) i4close(i);
        if (!ok) r.unindexed.push_back(trim_right(index));
    }
    d4select(table);
    d4close();
}

}  // namespace

RestructureResult restructure_table(const std::string &dir, const std::string &name,
                                    const std::vector<D4FIELD> &fields,
                                    const std::vector<std::pair<std::string, std::string>> &indexes,
                                    bool create_anew) {
    RestructureResult r;
    const std::string base = trim_right(name);
    const std::string table_path = on_disk(dir, base + ".DBF");
    const std::string memo_path = on_disk(dir, base + ".DBT");
    const int16_t count = static_cast<int16_t>(fields.size());

    if (create_anew) {
        // A table that exists is made again in its own file by the engine.
        if (d4create(table_path.c_str(), count, fields.data(), 0) < 0) {
            r.problem = describe_engine_failure("Creating the table");
            return r;
        }
        d4close();
        std::string why;
        if (!mark_new_table(table_path, app().codepage, &why)) {
            r.problem = "The new table cannot be marked with its code page: " + why;
            return r;
        }
        rebuild_indexes(table_path, dir, indexes, r);
        r.ok = true;
        return r;
    }

    const int16_t old_table = d4use(table_path.c_str());
    if (old_table < 0) {
        r.problem = "The table cannot be opened.";
        return r;
    }
    // The table's layout changes: no other program may have it open (it
    // would go on in the old layout), nor change it while it is copied.
    if (d4lock_alone(1) != 0 || d4lock_all(0, 1) != 0) {
        d4select(old_table);
        d4close();
        r.problem = "Another program is using the table.";
        return r;
    }
    const bool old_memo = exists(memo_path);
    const bool new_memo = has_memo(fields);

    // What is built, and where it goes: the table first, a new memo file
    // when the table had none, then each registered index.
    const std::string temp = fresh_temporary_name(dir, {".DBF", ".DBT"});
    std::vector<std::string> index_temps;
    for (int attempt = 0; !temp.empty() && index_temps.size() < indexes.size() && attempt < 200;
         ++attempt) {
        const std::string index_temp = fresh_temporary_name(dir, {".NTX"});
        if (!index_temp.empty() && index_temp != temp &&
            std::find(index_temps.begin(), index_temps.end(), index_temp) == index_temps.end())
            index_temps.push_back(index_temp);
    }
    if (temp.empty() || index_temps.size() != indexes.size()) {
        d4select(old_table);
        d4close();
        r.problem = "No temporary file can be made in the data directory.";
        return r;
    }
    const std::string temp_dbf = on_disk(dir, temp + ".DBF");
    const std::string temp_dbt = on_disk(dir, temp + ".DBT");
    std::vector<std::string> targets{table_path}, built{temp_dbf};
    std::vector<bool> has_target{true};
    if (new_memo) {
        // The table's own memo file serves the new layout as it is; only a
        // table without one gets the new, empty memo file.
        targets.push_back(old_memo ? std::string() : memo_path);
        built.push_back(temp_dbt);
        has_target.push_back(!old_memo);
    }
    std::vector<std::string> index_paths;
    for (size_t i = 0; i < indexes.size(); ++i) {
        index_paths.push_back(on_disk(dir, trim_right(indexes[i].first) + ".NTX"));
        targets.push_back(index_paths.back());
        built.push_back(on_disk(dir, index_temps[i] + ".NTX"));
        has_target.push_back(true);
    }
    std::vector<const char *> target_names, built_names;
    for (size_t i = 0; i < targets.size(); ++i) {
        target_names.push_back(has_target[i] ? targets[i].c_str() : nullptr);
        built_names.push_back(built[i].c_str());
    }
    d4select(old_table);
    if (d4replace_begin(static_cast<int16_t>(targets.size()), target_names.data(),
                        built_names.data()) != 0) {
        d4select(old_table);
        d4close();
        r.problem = describe_engine_failure("Saving the table before the change");
        return r;
    }
    // From here a failure or a kill leaves the table, its memo file and its
    // indexes as they were, and the files built so far removed.
    auto give_up = [&](int16_t new_table, const std::string &why) {
        if (new_table >= 0) {
            d4select(new_table);
            d4close();
        }
        d4select(old_table);
        d4replace_end(1);
        r.problem = why;
        return r;
    };
    const int16_t new_table = d4create(temp_dbf.c_str(), count, fields.data(), 0);
    if (new_table < 0) return give_up(-1, "The new file cannot be created.");
    // The new structure keeps the table's code page: its driver byte, or
    // (when the table names none) the code page its texts were read in.
    // A .cpg beside the table stays where it is.
    if (!keep_code_page(table_path, temp_dbf))
        return give_up(new_table, "The new file cannot be marked with the table's code page.");

    // Fields matched by name, without regard to case.
    std::vector<Mapping> map;
    std::vector<Mapping> old_fields;
    d4select(old_table);
    for (int16_t j = 1, n = f4num_fields(); j <= n; ++j) {
        Mapping m;
        m.from = f4j_ref(j);
        m.name = trim_right(f4name(m.from));
        m.old_decimals = f4decimals(m.from);
        old_fields.push_back(m);
    }
    d4select(new_table);
    for (int16_t k = 1, n = f4num_fields(); k <= n; ++k) {
        const F4REF to = f4j_ref(k);
        const std::string new_name = trim_right(f4name(to));
        for (const Mapping &old : old_fields) {
            if (strcasecmp(old.name.c_str(), new_name.c_str()) != 0) continue;
            Mapping m = old;
            m.to = to;
            m.type = f4type(to);
            m.width = f4width(to);
            m.decimals = f4decimals(to);
            map.push_back(m);
            break;
        }
    }

    d4select(new_table);
    if (d4lock_all(0, 1) != 0) return give_up(new_table, "The new file cannot be locked.");
    d4select(old_table);
    const int32_t records = d4reccount();
    std::vector<std::string> values(map.size());
    for (int32_t record = 1; record <= records; ++record) {
        d4select(old_table);
        if (d4go(record) != 0)
            return give_up(new_table, "Record " + std::to_string(record) + " cannot be read.");
        for (size_t i = 0; i < map.size(); ++i) {
            const char *p = f4ptr(map[i].from);
            values[i].assign(p, static_cast<size_t>(f4width(map[i].from)));
        }
        d4select(new_table);
        d4blank();
        for (size_t i = 0; i < map.size(); ++i) {
            const Mapping &m = map[i];
            // A memo that the old table has lives on in the same memo
            // file: its block number is carried over as it is.
            if (m.type == 'M' && !old_memo) continue;
            const FieldCopy c = copy_field(values[i], m.old_decimals, m.type, m.width, m.decimals);
            if (!c.fits)
                return give_up(new_table, "Record " + std::to_string(record) + ": the value " +
                                              trim_right(values[i]) + " of " + m.name +
                                              " does not fit its new width.");
            std::memcpy(f4ptr(m.to), c.text.data(), c.text.size());
        }
        if (d4append() != 0)
            return give_up(new_table,
                           "Writing the new file failed at record " + std::to_string(record) + ".");
    }
    d4select(new_table);
    d4unlock(-1);
    if (d4close() != 0) return give_up(-1, "The new file cannot be written.");

    // The indexes are built over the new file beside it, so that they go
    // into place together with it.  An index file keeps its unique flag (its
    // key may have widened with its fields); a missing one is built from the
    // registered expression.  One that cannot be built stays as it was and
    // is named to the user.
    const int16_t built_table = d4use(temp_dbf.c_str());
    if (built_table < 0) return give_up(-1, "The new file cannot be opened.");
    for (size_t i = 0; i < indexes.size(); ++i) {
        const std::string &path = built[built.size() - indexes.size() + i];
        d4select(built_table);
        const bool unique = index_is_unique(index_paths[i]);
        const int16_t index = i4index(path.c_str(), indexes[i].second.c_str(), unique ? 1 : 0, 0);
        bool ok = index >= 0;
        if (ok) {
            d4select(built_table);
            ok = i4check(index) == 0;
        }
        if (index >= 0) i4close(index);
        if (!ok) {
            ::unlink(path.c_str());
            r.unindexed.push_back(trim_right(indexes[i].first));
        }
    }
    d4select(built_table);
    if (d4close() != 0) return give_up(-1, "The new file cannot be written.");

    // Everything is built: the files take their new contents in place.
    d4select(old_table);
    if (d4replace_end(0) != 0) {
        r.problem = describe_engine_failure("Writing the new structure into the table");
        r.unindexed.clear();
        return r;
    }
    if (!new_memo && old_memo) ::unlink(memo_path.c_str());
    if (new_memo && !old_memo) m4renamed(table_path.c_str());
    r.ok = true;
    return r;
}

}  // namespace kv::app
