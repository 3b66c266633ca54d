// What the file fuzz targets share: a private scratch directory, a silent
// error handler, file helpers, and the seed mode that writes a target's seeds.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kv_fixtures.h"
#include "kvengine.h"

namespace kvfuzz {

inline void quiet(int16_t, const char *, const char *, void *) {}

// The scratch directory of this process; the working directory stays as it is
// (libFuzzer keeps relative corpus paths).
inline std::string &scratch() {
    static std::string dir;
    return dir;
}

inline std::string path(const char *name) {
    return scratch() + "/" + name;
}

inline void write_file(const std::string &file, const void *bytes, size_t size) {
    const uint8_t *from = static_cast<const uint8_t *>(bytes);
    kvfixture::write_file(file, std::vector<uint8_t>(from, from + size));
}

inline std::vector<uint8_t> read_file(const std::string &file) {
    return kvfixture::read_file(file);
}

inline void remove_scratch() {
    d4close_all();
    if (scratch().empty()) return;
    // The scratch directory holds only the few files a target names.
    for (const char *name :
         {"T.DBF", "T.DBT", "T.NTX", "T2.NTX", "SEED.DBF", "SEED.DBT", "SEED.NTX"})
        std::remove(path(name).c_str());
    rmdir(scratch().c_str());
}

// Creates the scratch directory and installs the silent handler.
// The directory comes from $TMPDIR (for example a memory file system, where
// the flushes of pack cost nothing), else /tmp.
inline void setup_scratch() {
    const char *base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/kvfuzz-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) abort();
    scratch() = templ;
    u4error_set_handler(quiet, nullptr);
    atexit(remove_scratch);
}

inline D4FIELD field(const char *name, char type, int width, int decimals = 0) {
    D4FIELD f = {};
    std::strncpy(f.name, name, 10);
    f.type = type;
    f.width = static_cast<int16_t>(width);
    f.decimals = static_cast<int16_t>(decimals);
    return f;
}

// When KV_FUZZ_SEEDS names a directory, the target writes its seed files
// there with the given writer and ends the process instead of fuzzing.
inline void seed_mode(void (*write_seeds)(const std::string &directory)) {
    const char *directory = getenv("KV_FUZZ_SEEDS");
    if (directory == nullptr || *directory == '\0') return;
    mkdir(directory, 0777);
    write_seeds(directory);
    d4close_all();
    exit(0);
}

inline void save_seed(const std::string &directory, const std::string &name,
                      const std::string &from) {
    std::vector<uint8_t> bytes = read_file(from);
    write_file(directory + "/" + name, bytes.data(), bytes.size());
}

}  // namespace kvfuzz
