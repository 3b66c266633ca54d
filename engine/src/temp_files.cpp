// Temporary work files: two prefix characters and six digits taken from the
// clock, counting on until a name is free.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "file_io.h"
#include "file_paths.h"
#include "kvengine.h"

namespace {

constexpr int kAttempts = 100;
constexpr long kNumbers = 1000000;  // six digits

}  // namespace

extern "C" {

int16_t u4temp_create(char *name_buffer) {
    if (name_buffer == nullptr) return -1;
    long number = static_cast<long>(std::time(nullptr) % kNumbers);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        char digits[24];
        std::snprintf(digits, sizeof digits, "%06ld", number);
        std::memcpy(name_buffer + 2, digits, 7);
        int16_t handle = u4open(name_buffer, 1 + 8);
        if (handle >= 0) return handle;
        // Wraps within six digits so the name always fits the buffer.
        number = (number + 1) % kNumbers;
    }
    u4error(100, "Temporary Working File Create");
    return -1;
}

}  // extern "C"

int16_t kv::temp_create_unnamed(char *name_buffer) {
    int16_t handle = u4temp_create(name_buffer);
    if (handle < 0) return -1;
    if (::unlink(kv::resolve_path(name_buffer, false).c_str()) != 0) {
        // A file that keeps its name would be left behind by a kill.
        u4close(handle);
        u4remove(name_buffer);
        u4error(100, "Temporary Working File Create");
        return -1;
    }
    return handle;
}
