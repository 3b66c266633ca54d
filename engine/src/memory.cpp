// The engine's block allocator and the large-block routines.  Every block
// carries a 16-byte prefix (a mark and its size) that h4free_memory checks.
#include <cstdlib>
#include <cstring>

#include "engine_state.h"

namespace {

// Prefix in front of every block; its size keeps the block 16-byte aligned.
struct alignas(16) BlockPrefix {
    uint32_t mark;
    uint32_t size;
};
static_assert(sizeof(BlockPrefix) == 16);

constexpr uint32_t kLiveMark = 0x4B564D42;   // a block handed out
constexpr uint32_t kFreedMark = 0x4B564652;  // a block given back

// Largest block that u4huge_alloc serves.
constexpr int32_t kHugeLimit = 65504;

}  // namespace

extern "C" {

void *h4alloc_try(uint16_t size) {
    size_t total = sizeof(BlockPrefix) + ((size + 15u) & ~size_t{15});
    void *raw = std::aligned_alloc(16, total);
    if (raw == nullptr) return nullptr;
    std::memset(raw, 0, total);
    auto *prefix = static_cast<BlockPrefix *>(raw);
    prefix->mark = kLiveMark;
    prefix->size = size;
    return prefix + 1;
}

void *h4alloc(uint16_t size) {
    void *block = h4alloc_try(size);
    if (block == nullptr) u4error(900, "h4alloc");
    return block;
}

void h4free_memory(void *pointer) {
    if (pointer == nullptr) return;
    BlockPrefix *prefix = static_cast<BlockPrefix *>(pointer) - 1;
    if (prefix->mark != kLiveMark) {
        // Not a live block of ours: releasing it would damage the heap.
        u4error(950, "h4free_memory");
        return;
    }
    prefix->mark = kFreedMark;
    std::free(prefix);
}

void *u4huge_alloc(int32_t size) {
    if (size < 0 || size > kHugeLimit) return nullptr;
    return h4alloc_try(static_cast<uint16_t>(size));
}

void u4huge_free(void *pointer) {
    h4free_memory(pointer);
}

void u4huge_set(void *pointer, int byte_value, int32_t count) {
    if (pointer != nullptr && count > 0) std::memset(pointer, byte_value, count);
}

void u4huge_cpy(void *destination, const void *source, int32_t count) {
    if (destination != nullptr && source != nullptr && count > 0)
        std::memmove(destination, source, count);
}

int u4huge_cmp(const void *a, const void *b, uint16_t count) {
    if (count == 0) return 0;
    return std::memcmp(a, b, count);
}

void *u4huge_norm(void *pointer) {
    return pointer;
}

}  // extern "C"
