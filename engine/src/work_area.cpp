// The shared work area: one large block handed out from its low end with a
// mark-and-release allocator, for pack, zap, index building and the sort.
#include <cstring>

#include "engine_state.h"

extern "C" {

int32_t d4buf_init(int32_t size, int32_t minimum, int32_t step) {
    kv::WorkArea &w = kv::engine().work;
    if (w.address != nullptr) {
        if (d4buf_clear_all() < 0) return -1;
        u4huge_free(w.address);
    }
    w = kv::WorkArea{};
    if (minimum > size || step <= 0) {
        minimum = size;
        step = 1;
    }
    if (size == 0) return 0;
    // Sizes of 0 or less allocate nothing, so the search ends there as well.
    for (int32_t s = size; s >= minimum && s > 0; s -= step) {
        char *block = static_cast<char *>(u4huge_alloc(s));
        if (block != nullptr) {
            w.address = block;
            w.total = w.available = w.mark = s;
            // Successive areas get new ids, so that a saved status names
            // the area it came from.
            w.id = ++kv::engine().work_area_ids;
            return s;
        }
    }
    return -2;
}

void d4buf_reset(void) {
    kv::WorkArea &w = kv::engine().work;
    w.available = w.total;
    w.mark = w.total;
}

int32_t d4buf_avail(void) {
    return kv::engine().work.available;
}

void d4buf_sub_set(void) {
    kv::WorkArea &w = kv::engine().work;
    w.mark = w.available;
}

void d4buf_avail_set(void) {
    kv::WorkArea &w = kv::engine().work;
    w.available = w.mark;
}

void *d4buf_alloc(int32_t size, int16_t count) {
    kv::WorkArea &w = kv::engine().work;
    if (w.address == nullptr || size < 0 || count < 0) return nullptr;
    int32_t used = w.total - w.available;
    int64_t pad = count >= 2 ? 16 - used % 16 : 0;
    int64_t take = pad + static_cast<int64_t>(size) * count;
    if (take > w.available) return nullptr;
    w.available -= static_cast<int32_t>(take);
    return w.address + used + pad;
}

void d4buf_save_status(void *buffer) {
    if (buffer == nullptr) return;
    const kv::WorkArea &w = kv::engine().work;
    int32_t status[4] = {w.total, w.available, w.mark, w.id};
    std::memcpy(buffer, status, sizeof status);
}

void d4buf_restore_status(const void *buffer) {
    if (buffer == nullptr) return;
    kv::WorkArea &w = kv::engine().work;
    int32_t status[4];
    std::memcpy(status, buffer, sizeof status);
    // Only a status of this very area, with counts inside it, is taken back.
    if (status[3] != w.id || status[0] != w.total) return;
    if (status[1] < 0 || status[1] > w.total || status[2] < 0 || status[2] > w.total) return;
    w.available = status[1];
    w.mark = status[2];
}

}  // extern "C"
