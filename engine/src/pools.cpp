// Pools of fixed-width entries addressed by number, with free-chain and
// doubly linked list operations.  A pool block never exceeds 65,504 bytes.
#include <cstring>

#include "engine_state.h"

namespace {

constexpr int32_t kPoolLimit = 65504;
constexpr int32_t kHeaderBytes = 8;
// Every entry starts with its next and previous links.
constexpr int16_t kLinkBytes = 4;

int16_t *header(char *pool) {
    return kv::pool_header(pool);
}
int16_t &first_free(char *pool) {
    return header(pool)[0];
}
int16_t &count(char *pool) {
    return header(pool)[1];
}
int16_t width(char *pool) {
    return header(pool)[2];
}
int16_t growth(char *pool) {
    return header(pool)[3];
}

int16_t *entry_at(char *pool, int16_t entry) {
    return kv::pool_entry<int16_t>(pool, entry);
}
int16_t &next_of(char *pool, int16_t entry) {
    return entry_at(pool, entry)[0];
}
int16_t &prev_of(char *pool, int16_t entry) {
    return entry_at(pool, entry)[1];
}

bool in_pool(char *pool, int16_t entry) {
    return entry >= 0 && entry < count(pool);
}

// A link that leads outside the pool is treated as the end of the list.
int16_t link(char *pool, int16_t value) {
    return in_pool(pool, value) ? value : -1;
}

// Links an entry into the list right after `after` (after >= 0).
void link_after(char *pool, int16_t after, int16_t entry) {
    int16_t former_next = link(pool, next_of(pool, after));
    prev_of(pool, entry) = after;
    next_of(pool, entry) = former_next;
    next_of(pool, after) = entry;
    if (former_next >= 0) prev_of(pool, former_next) = entry;
}

// Links an entry into the list in front of `before` (before >= 0).
void link_before(char *pool, int16_t before, int16_t entry) {
    int16_t former_prev = link(pool, prev_of(pool, before));
    prev_of(pool, entry) = former_prev;
    next_of(pool, entry) = before;
    prev_of(pool, before) = entry;
    if (former_prev >= 0) next_of(pool, former_prev) = entry;
}

// Takes the entry out of its list; returns its former previous entry, else
// its former next entry, else -1.  Both links of the entry become -1.
int16_t unlink(char *pool, int16_t entry) {
    int16_t prev = link(pool, prev_of(pool, entry));
    int16_t next = link(pool, next_of(pool, entry));
    if (prev >= 0) next_of(pool, prev) = next;
    if (next >= 0) prev_of(pool, next) = prev;
    next_of(pool, entry) = -1;
    prev_of(pool, entry) = -1;
    return prev >= 0 ? prev : next;
}

bool valid(char **pool) {
    return pool != nullptr && *pool != nullptr;
}

// Checks an entry number given by a caller; reports 950 when it is outside.
bool checked(char **pool, int16_t entry, const char *routine) {
    if (valid(pool) && in_pool(*pool, entry)) return true;
    u4error(950, routine);
    return false;
}

// Grows a full pool by its growth step, moving it to a new block.
int16_t grow(char **pool) {
    char *old = *pool;
    int32_t old_count = count(old);
    int32_t new_count = old_count + growth(old);
    int32_t w = width(old);
    if (new_count * w + kHeaderBytes > kPoolLimit) {
        u4error(920, "h4create()");
        return -1;
    }
    char *block = static_cast<char *>(h4alloc(static_cast<uint16_t>(new_count * w + kHeaderBytes)));
    if (block == nullptr) return -1;
    std::memcpy(block, old - kHeaderBytes, old_count * w + kHeaderBytes);
    h4free_memory(old - kHeaderBytes);

    char *grown = block + kHeaderBytes;
    // The count first: the new entries are entries of the pool.
    count(grown) = static_cast<int16_t>(new_count);
    for (int32_t k = old_count; k < new_count; ++k)
        next_of(grown, static_cast<int16_t>(k)) = static_cast<int16_t>(k + 1);
    first_free(grown) = static_cast<int16_t>(old_count);
    *pool = grown;
    return 0;
}

}  // namespace

extern "C" {

int16_t h4create(char **pool, int16_t entries, int16_t entry_width, int16_t step) {
    if (pool == nullptr) return -1;
    if (entries < 1) entries = 1;
    // An entry must at least hold its two links.
    if (entry_width < kLinkBytes) entry_width = kLinkBytes;
    if (step < 1) step = 1;

    int32_t size = static_cast<int32_t>(entries) * entry_width + kHeaderBytes;
    if (size > kPoolLimit) {
        u4error(920, "h4create()");
        return -1;
    }
    char *block = static_cast<char *>(h4alloc(static_cast<uint16_t>(size)));
    if (block == nullptr) return -1;

    char *handle = block + kHeaderBytes;
    int16_t *words = header(handle);
    words[0] = 0;
    words[1] = entries;
    words[2] = entry_width;
    words[3] = step;
    for (int16_t k = 0; k < entries; ++k) next_of(handle, k) = static_cast<int16_t>(k + 1);
    *pool = handle;
    return 0;
}

int16_t h4get(char **pool, int16_t after) {
    if (!valid(pool)) return -1;
    if (after >= count(*pool)) {
        u4error(950, "h4get");
        return -1;
    }
    if (first_free(*pool) < 0 || first_free(*pool) >= count(*pool)) {
        if (grow(pool) < 0) return -1;
    }
    char *p = *pool;
    int16_t entry = first_free(p);
    first_free(p) = next_of(p, entry);

    if (after < 0) {
        next_of(p, entry) = -1;
        prev_of(p, entry) = -1;
    } else {
        link_after(p, after, entry);
    }
    std::memset(entry_at(p, entry) + 2, 0, width(p) - kLinkBytes);
    return entry;
}

int16_t h4free(char **pool, int16_t entry) {
    if (!valid(pool) || !in_pool(*pool, entry)) {
        u4error(950, "H4FREE");
        return -2;
    }
    char *p = *pool;
    int16_t neighbour = unlink(p, entry);
    next_of(p, entry) = first_free(p);
    first_free(p) = entry;
    return neighbour;
}

void h4free_chain(char **pool, int16_t entry) {
    if (!valid(pool)) return;
    // Each free returns a neighbour until the list is empty; the count bounds
    // the walk even when the links are damaged.
    for (int32_t steps = count(*pool); entry >= 0 && steps-- > 0;) entry = h4free(pool, entry);
}

int16_t h4remove(char **pool, int16_t entry) {
    if (entry < 0) return -1;
    if (!checked(pool, entry, "h4remove")) return -1;
    return unlink(*pool, entry);
}

int16_t h4add(char **pool, int16_t after, int16_t entry, int16_t before) {
    if (entry < 0 || entry == after) return entry;
    if (!checked(pool, entry, "h4add")) return -1;
    if (after < 0) return entry;
    if (!checked(pool, after, "h4add")) return -1;
    if (before)
        link_before(*pool, after, entry);
    else
        link_after(*pool, after, entry);
    return entry;
}

int16_t h4move(char **pool, int16_t after, int16_t entry, int16_t before) {
    if (entry < 0 || entry == after) return entry;
    if (!checked(pool, entry, "h4move")) return -1;
    if (after >= 0 && !checked(pool, after, "h4move")) return -1;
    unlink(*pool, entry);
    return h4add(pool, after, entry, before);
}

int16_t h4first(char **pool, int16_t entry) {
    if (entry < 0) return -1;
    if (!checked(pool, entry, "h4first")) return -1;
    char *p = *pool;
    for (int32_t steps = count(p); steps-- > 0;) {
        int16_t prev = link(p, prev_of(p, entry));
        if (prev < 0) break;
        entry = prev;
    }
    return entry;
}

}  // extern "C"
