// External sort of fixed-size elements in the shared work area: runs are
// sorted in memory by a pointer table and, when they do not all fit, spooled
// and merged, in several passes when one merge cannot take every run.
#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine_state.h"
#include "file_io.h"
#include "sort_internal.h"

// Exported data of the public interface (the running sort's merge and pointer
// tables), so they live under their own names rather than in EngineState.
U4SPOOL *_SPOOL = nullptr;
uint32_t *_PTR_PTR = nullptr;

namespace {

using kv::kSpoolNameSize;
using kv::ReadAhead;
using kv::Run;

constexpr int16_t kMaxRuns = 300;

// A merge pass that cannot reach the final order writes its merged runs to a
// new spool file through an output buffer of this size.
constexpr size_t kPassOutput = 262144;

// Merge buffers smaller than this are filled from a read-ahead span of their
// run instead of straight from the spool file, so that the number of spool
// reads does not grow with the number of runs.
constexpr int32_t kDirectMergeRead = 4096;
constexpr int32_t kReadAhead = 16384;

// The sort's state lives in the engine state; these are the names this file
// gives it.
kv::SortState &sort = kv::engine_instance.sort;
int16_t &last_plan = kv::engine_instance.sort_last_plan;

uint32_t slot_at(const char *table, int32_t i) {
    uint32_t v;
    std::memcpy(&v, table + 4 * static_cast<size_t>(i), 4);
    return v;
}
void set_slot_at(char *table, int32_t i, uint32_t v) {
    std::memcpy(table + 4 * static_cast<size_t>(i), &v, 4);
}
U4SPOOL spool_entry(int32_t j) {
    U4SPOOL e;
    std::memcpy(&e, sort.merge + sizeof(U4SPOOL) * j, sizeof e);
    return e;
}
void set_spool_entry(int32_t j, const U4SPOOL &e) {
    std::memcpy(sort.merge + sizeof(U4SPOOL) * j, &e, sizeof e);
}
char *slot_address(uint32_t slot) {
    return sort.elements + static_cast<size_t>(slot) * sort.element_size;
}

// Element a precedes element b: smaller key, or the same key in an earlier
// slot.  Slots fill in the order of adding, so the order is stable and total.
bool precedes(uint32_t a, uint32_t b) {
    int c = std::memcmp(slot_address(a), slot_address(b), static_cast<size_t>(sort.key_length));
    return c < 0 || (c == 0 && a < b);
}

// Iterative quicksort of table entries [0, n): median-of-three pivot, the
// larger part pushed and the smaller one sorted next, so the stack needs at
// most one entry per halving of the range.
void quick_sort(char *table, int32_t n) {
    struct Range {
        int32_t lo, hi;
    };
    Range stack[64];
    int top = 0;
    auto swap = [table](int32_t i, int32_t j) {
        uint32_t t = slot_at(table, i);
        set_slot_at(table, i, slot_at(table, j));
        set_slot_at(table, j, t);
    };
    auto less = [table](int32_t i, int32_t j) {
        return precedes(slot_at(table, i), slot_at(table, j));
    };
    int32_t lo = 0, hi = n - 1;
    for (;;) {
        while (hi - lo >= 2) {
            int32_t mid = lo + (hi - lo) / 2;
            if (less(mid, lo)) swap(mid, lo);
            if (less(hi, lo)) swap(hi, lo);
            if (less(hi, mid)) swap(hi, mid);
            if (hi - lo == 2) {  // three elements: the median step sorted them
                lo = hi;
                break;
            }
            // t[lo] <= pivot <= t[hi] bound both scans inside the range.
            swap(mid, hi - 1);
            uint32_t pivot = slot_at(table, hi - 1);
            int32_t i = lo, j = hi - 1;
            for (;;) {
                while (precedes(slot_at(table, ++i), pivot)) {
                }
                while (precedes(pivot, slot_at(table, --j))) {
                }
                if (i >= j) break;
                swap(i, j);
            }
            swap(i, hi - 1);
            if (i - lo > hi - i) {
                stack[top++] = {lo, i - 1};
                lo = i + 1;
            } else {
                stack[top++] = {i + 1, hi};
                hi = i - 1;
            }
        }
        if (hi - lo == 1 && less(hi, lo)) swap(hi, lo);
        if (top == 0) break;
        --top;
        lo = stack[top].lo;
        hi = stack[top].hi;
    }
}

void reset_pointers() {
    for (int32_t i = 0; i <= sort.capacity; ++i)
        set_slot_at(sort.pointers, i, static_cast<uint32_t>(i));
}

// Moves the held elements into the order of the pointer table, following
// each cycle of the permutation once (the scratch slot holds the element
// that starts a cycle).  The pointer table is the identity afterwards.
void rearrange() {
    const size_t size = static_cast<size_t>(sort.element_size);
    char *scratch = slot_address(static_cast<uint32_t>(sort.capacity));
    for (int32_t k = 0; k < sort.held; ++k) {
        if (slot_at(sort.pointers, k) == static_cast<uint32_t>(k)) continue;
        std::memcpy(scratch, slot_address(static_cast<uint32_t>(k)), size);
        int32_t j = k;
        for (;;) {
            int32_t from = static_cast<int32_t>(slot_at(sort.pointers, j));
            set_slot_at(sort.pointers, j, static_cast<uint32_t>(j));
            if (from == k) {
                std::memcpy(slot_address(static_cast<uint32_t>(j)), scratch, size);
                break;
            }
            std::memcpy(slot_address(static_cast<uint32_t>(j)),
                        slot_address(static_cast<uint32_t>(from)), size);
            j = from;
        }
    }
}

// The runs being merged play a tournament (a loser tree): tree[0] is the run
// whose next element comes first, and tree[n], 0 < n < runs, the loser of
// the match at inner node n, whose children are nodes 2n and 2n + 1; run j is
// leaf runs + j.  Run a beats run b when its next element has the smaller
// key, or the same key and a is the earlier run; a used-up run loses to every
// other.  Only the winner's element changes between two matches, so one
// replay along its leaf's path, one comparison per level, restores the order.
uint32_t next_of(int32_t run) {
    uint32_t next;  // the first member of the merge table entry
    std::memcpy(&next, sort.merge + sizeof(U4SPOOL) * static_cast<size_t>(run), sizeof next);
    return next;
}
bool run_before(int32_t a, int32_t b) {
    const bool a_out = sort.used_up[static_cast<size_t>(a)] != 0;
    const bool b_out = sort.used_up[static_cast<size_t>(b)] != 0;
    if (a_out || b_out) return a_out == b_out ? a < b : b_out;
    int c = std::memcmp(sort.elements + next_of(a), sort.elements + next_of(b),
                        static_cast<size_t>(sort.key_length));
    return c < 0 || (c == 0 && a < b);
}
void replay(int32_t run) {
    const size_t runs = sort.tree.size();
    int32_t winner = run;
    for (size_t node = (runs + static_cast<size_t>(run)) / 2; node > 0; node /= 2)
        if (run_before(sort.tree[node], winner)) std::swap(sort.tree[node], winner);
    sort.tree[0] = winner;
}
void start_tournament() {
    const size_t runs = sort.merging.size();
    std::vector<int32_t> winners(2 * runs);
    for (size_t j = 0; j < runs; ++j) winners[runs + j] = static_cast<int32_t>(j);
    sort.tree.assign(runs, -1);
    for (size_t node = runs - 1; node > 0; --node) {
        int32_t a = winners[2 * node], b = winners[2 * node + 1];
        if (!run_before(a, b)) std::swap(a, b);
        winners[node] = a;
        sort.tree[node] = b;
    }
    sort.tree[0] = winners[1];
}

// Positioned reads and writes of the spool files, with 64-bit offsets: the
// runs of a large sort pass 2 GB.  A read returns fewer bytes only where the
// file ends; both report their failure.
int32_t spool_read(int16_t handle, int64_t offset, char *to, int32_t count) {
    int32_t total = 0;
    while (total < count) {
        ssize_t got = ::pread(handle, to + total, static_cast<size_t>(count - total),
                              static_cast<off_t>(offset + total));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            u4error(140, "Temporary Spool File:");
            return -1;
        }
        if (got == 0) break;
        total += static_cast<int32_t>(got);
    }
    return total;
}
int16_t spool_write(int16_t handle, const char *name, int64_t offset, const char *from,
                    int64_t count) {
    int64_t total = 0;
    while (total < count) {
        ssize_t put = ::pwrite(handle, from + total, static_cast<size_t>(count - total),
                               static_cast<off_t>(offset + total));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            u4error(160, name);
            return -1;
        }
        total += put;
    }
    return 0;
}

// Reads up to `want` bytes of merge entry j's run at `offset` within it into
// `to`, through the entry's read-ahead span when there is one.  The byte
// count (fewer only where the spool file ends), or -1 (reported).
int32_t read_run(int32_t j, int64_t offset, int32_t want, char *to) {
    const Run &run = sort.merging[static_cast<size_t>(j)];
    if (sort.ahead_size == 0) return spool_read(sort.handle, run.start + offset, to, want);
    ReadAhead &a = sort.ahead[static_cast<size_t>(j)];
    char *span = sort.ahead_bytes + static_cast<int64_t>(j) * sort.ahead_size;
    if (offset < a.start || offset + want > a.start + a.length) {
        const int32_t size =
            static_cast<int32_t>(std::min<int64_t>(sort.ahead_size, run.length - offset));
        int32_t got = spool_read(sort.handle, run.start + offset, span, size);
        if (got < 0) return -1;
        a = ReadAhead{offset, got};
    }
    const int32_t got = static_cast<int32_t>(std::min<int64_t>(want, a.start + a.length - offset));
    std::memcpy(to, span + (offset - a.start), static_cast<size_t>(got));
    return got;
}

// Gives the merge its read-ahead spans when its buffers are small; without
// the memory for them the merge reads the spool file directly.  The spans
// are mapped rather than taken from the heap, so that their megabytes leave
// the host program's allocator as it was.
void free_read_ahead() {
    if (sort.ahead_bytes != nullptr) ::munmap(sort.ahead_bytes, sort.ahead_mapped);
    sort.ahead_bytes = nullptr;
    sort.ahead_mapped = 0;
    sort.ahead_size = 0;
    sort.ahead.clear();
    sort.ahead.shrink_to_fit();
}
void start_read_ahead() {
    free_read_ahead();
    int64_t longest = 0;
    for (const Run &run : sort.merging) longest = std::max(longest, run.length);
    const int32_t size = static_cast<int32_t>(std::min<int64_t>(kReadAhead, longest));
    // A span always holds a whole merge buffer's read.
    if (sort.merge_buffer >= kDirectMergeRead || sort.merge_buffer > size) return;
    const size_t bytes = static_cast<size_t>(size) * sort.merging.size();
    void *map = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return;
    sort.ahead_bytes = static_cast<char *>(map);
    sort.ahead_mapped = bytes;
    sort.ahead.assign(sort.merging.size(), ReadAhead{});
    sort.ahead_size = size;
}

// Fills merge entry j's buffer from its run.  1 when elements are available,
// 0 when the run is used up, -1 on failure (reported; the caller frees the
// sort).  The run's length is known, so a read that comes up short means a
// damaged spool file.
int16_t refill(int32_t j) {
    const Run &run = sort.merging[static_cast<size_t>(j)];
    int64_t &read = sort.consumed[static_cast<size_t>(j)];
    if (read >= run.length) return 0;
    U4SPOOL e = spool_entry(j);
    const uint32_t buffer = static_cast<uint32_t>(j) * static_cast<uint32_t>(sort.merge_buffer);
    const int32_t want =
        static_cast<int32_t>(std::min<int64_t>(run.length - read, sort.merge_buffer));
    const int32_t got = read_run(j, read, want, sort.elements + buffer);
    if (got < 0) return -1;
    if (got != want) {
        u4error(140, "Temporary Spool File:");
        return -1;
    }
    read += got;
    e.bytes_read = static_cast<int32_t>(std::min<int64_t>(read, INT32_MAX));
    e.next = buffer;
    e.end = buffer + static_cast<uint32_t>(got);
    set_spool_entry(j, e);
    return 1;
}

// Starts merging runs [first, first + count) of the run list: merge buffers
// share the element area evenly, each is filled, and the tournament is
// played.  0, or -1 (reported; the caller frees the sort).
int16_t start_merge(size_t first, size_t count) {
    sort.merging.assign(sort.run_list.begin() + static_cast<std::ptrdiff_t>(first),
                        sort.run_list.begin() + static_cast<std::ptrdiff_t>(first + count));
    sort.consumed.assign(count, 0);
    sort.merge_buffer =
        sort.run_bytes / static_cast<int32_t>(count) / sort.element_size * sort.element_size;
    if (sort.merge_buffer == 0) {
        u4error(900, "Reindexing a File");
        return -1;
    }
    start_read_ahead();
    sort.used_up.assign(count, 0);
    sort.live = 0;
    for (size_t j = 0; j < count; ++j) {
        set_spool_entry(static_cast<int32_t>(j), U4SPOOL{0, 0, 0, static_cast<int32_t>(j)});
        int16_t rc = refill(static_cast<int32_t>(j));
        if (rc < 0) return -1;
        if (rc > 0)
            ++sort.live;
        else
            sort.used_up[j] = 1;
    }
    start_tournament();
    sort.last = -1;
    return 0;
}

// The next element of the merge in order, or null once every run is used
// up.  0, or -1 (reported; the caller frees the sort).
int16_t merge_next(char **element) {
    *element = nullptr;
    if (sort.last >= 0) {
        // The winner is the run returned last; refill it once its buffer is
        // used up, then play its matches again.
        U4SPOOL e = spool_entry(sort.last);
        if (e.next >= e.end) {
            int16_t rc = refill(sort.last);
            if (rc < 0) return -1;
            if (rc == 0) {
                sort.used_up[static_cast<size_t>(sort.last)] = 1;
                --sort.live;
            }
        }
        replay(sort.last);
    }
    if (sort.live == 0) return 0;
    int32_t j = sort.tree[0];
    U4SPOOL e = spool_entry(j);
    *element = sort.elements + e.next;
    e.next += static_cast<uint32_t>(sort.element_size);
    set_spool_entry(j, e);
    sort.last = j;
    return 0;
}

void close_pass_file() {
    if (sort.pass_handle >= 0) u4close(sort.pass_handle);
    sort.pass_handle = -1;
    sort.pass_name[0] = '\0';
}

// One merge pass: the runs are cut into as few groups of consecutive runs as
// one merge takes, sized evenly, and each group is merged into one run of a
// new spool file, which then replaces the old one.  Groups keep the order of
// the runs and a merge lets the earlier run win a tie, so the order stays
// stable.  0, or -1 (reported; the caller frees the sort).
int16_t merge_pass() {
    const size_t total = sort.run_list.size();
    const size_t fan_in = static_cast<size_t>(sort.fan_in);
    const size_t groups = (total + fan_in - 1) / fan_in;
    std::memcpy(sort.pass_name, "T4", 3);
    sort.pass_handle = kv::temp_create_unnamed(sort.pass_name);
    if (sort.pass_handle < 0) {
        sort.pass_name[0] = '\0';
        return -1;
    }
    if (sort.pass_bytes == nullptr) {
        void *map = ::mmap(nullptr, kPassOutput, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED) {
            u4error(900, "Reindexing a File");
            return -1;
        }
        sort.pass_bytes = static_cast<char *>(map);
    }
    const size_t out_capacity = kPassOutput / static_cast<size_t>(sort.element_size) *
                                static_cast<size_t>(sort.element_size);
    std::vector<Run> merged;
    int64_t written = 0;
    size_t first = 0;
    for (size_t g = 0; g < groups; ++g) {
        const size_t count = total / groups + (g < total % groups ? 1 : 0);
        if (start_merge(first, count) < 0) return -1;
        Run out{written, 0};
        size_t held = 0;
        for (;;) {
            char *element = nullptr;
            if (merge_next(&element) < 0) return -1;
            if (element == nullptr || held == out_capacity) {
                if (spool_write(sort.pass_handle, sort.pass_name, written, sort.pass_bytes,
                                static_cast<int64_t>(held)) < 0)
                    return -1;
                written += static_cast<int64_t>(held);
                held = 0;
            }
            if (element == nullptr) break;
            std::memcpy(sort.pass_bytes + held, element, static_cast<size_t>(sort.element_size));
            held += static_cast<size_t>(sort.element_size);
        }
        out.length = written - out.start;
        merged.push_back(out);
        first += count;
    }
    // The new file takes the old one's place.
    u4close(sort.handle);
    sort.handle = sort.pass_handle;
    std::memcpy(sort.name, sort.pass_name, kSpoolNameSize);
    sort.pass_handle = -1;
    sort.pass_name[0] = '\0';
    sort.run_list = std::move(merged);
    return 0;
}

// Sorts the held elements as one run; the final run starts the merge (or,
// when it is the only run, leaves everything in memory).  0 or -1; after a
// failure the sort is freed.
int16_t spool(bool final) {
    ++sort.runs;
    quick_sort(sort.pointers, sort.held);
    if (final && sort.runs == 1) {
        sort.in_memory = true;
        sort.next_out = 0;
        return 0;
    }
    if (!sort.passes && sort.runs > sort.plan) {
        u4error(1010, "Sort");
        u4sort_free();
        return -1;
    }
    if (sort.runs == 1) {
        std::memcpy(sort.name, "T4", 3);
        sort.handle = kv::temp_create_unnamed(sort.name);
        if (sort.handle < 0) {
            sort.name[0] = '\0';
            u4sort_free();
            return -1;
        }
    }
    rearrange();
    const int64_t bytes = static_cast<int64_t>(sort.held) * sort.element_size;
    if (spool_write(sort.handle, sort.name, sort.spooled, sort.elements, bytes) < 0) {
        u4sort_free();
        return -1;
    }
    // Runs lie end to end in the spool file, each a whole number of elements.
    KV_ASSERT(sort.run_list.empty() ||
              sort.run_list.back().start + sort.run_list.back().length == sort.spooled);
    KV_ASSERT(sort.element_size > 0 && bytes % sort.element_size == 0);
    sort.run_list.push_back(Run{sort.spooled, bytes});
    sort.spooled += bytes;
    sort.held = 0;
    if (!final) return 0;

    while (sort.run_list.size() > static_cast<size_t>(sort.fan_in)) {
        if (merge_pass() < 0) {
            u4sort_free();
            return -1;
        }
    }
    if (start_merge(0, sort.run_list.size()) < 0) {
        u4sort_free();
        return -1;
    }
    return 0;
}

// Takes the three blocks of a plan from the work area: the pointer table
// and the element area for `capacity` elements and a merge table of
// `entries`.  False when one of them cannot be had.
bool take_blocks(int64_t capacity, int64_t entries) {
    int64_t pointer_bytes = (capacity + 1) * 4;
    int64_t merge_bytes = entries * static_cast<int64_t>(sizeof(U4SPOOL));
    int64_t element_bytes = (capacity + 1) * sort.element_size;
    if (element_bytes > INT32_MAX || pointer_bytes > INT32_MAX) return false;
    char *pointers = static_cast<char *>(d4buf_alloc(static_cast<int32_t>(pointer_bytes), 1));
    if (pointers == nullptr) return false;
    char *merge = nullptr;
    if (merge_bytes > 0) {
        merge = static_cast<char *>(d4buf_alloc(static_cast<int32_t>(merge_bytes), 1));
        if (merge == nullptr) return false;
    }
    char *elements = static_cast<char *>(d4buf_alloc(static_cast<int32_t>(element_bytes), 1));
    if (elements == nullptr) return false;
    sort.capacity = static_cast<int32_t>(capacity);
    sort.run_bytes = static_cast<int32_t>(capacity * sort.element_size);
    sort.pointers = pointers;
    sort.merge = merge;
    sort.elements = elements;
    return true;
}

// Tries plan p (0 in memory, else p runs merged at once).
bool take_plan(int32_t count, int16_t p) {
    int64_t capacity = (p <= 1) ? count : (static_cast<int64_t>(count) + p - 1) / p;
    if (!take_blocks(capacity, p)) return false;
    sort.plan = p;
    sort.fan_in = p;
    sort.passes = false;
    return true;
}

// The plan for more runs than one merge takes: runs as large as the work
// area allows beside a merge table of up to 300 entries, merged 300 at a
// time (fewer when a run holds fewer elements, so that every merge buffer
// holds one) in as many passes as it takes.  Its number is the planned runs,
// at most 32,767.
bool take_pass_plan(int32_t count) {
    const int64_t available = d4buf_avail();
    const int64_t slot = 4 + sort.element_size;  // pointer and element
    int64_t capacity = (available - kMaxRuns * static_cast<int64_t>(sizeof(U4SPOOL))) / slot - 1;
    if (capacity < kMaxRuns)
        capacity = (available - slot) / (slot + static_cast<int64_t>(sizeof(U4SPOOL)));
    capacity = std::min<int64_t>(capacity, INT32_MAX / slot - 1);
    if (capacity < 2) return false;
    const int64_t fan_in = std::min<int64_t>(kMaxRuns, capacity);
    if (!take_blocks(capacity, fan_in)) return false;
    const int64_t runs =
        std::max<int64_t>(2, (static_cast<int64_t>(count) + capacity - 1) / capacity);
    sort.plan = static_cast<int16_t>(std::min<int64_t>(runs, INT16_MAX));
    sort.fan_in = static_cast<int16_t>(fan_in);
    sort.passes = true;
    return true;
}

}  // namespace

int16_t kv::sort_last_plan() {
    return last_plan;
}

extern "C" {

int16_t u4sort_init(int32_t count, int16_t key_length, int16_t extra_length) {
    u4sort_free();
    if (count < 0) count = 0;
    if (key_length < 0 || extra_length < 0 || key_length + extra_length <= 0) return -2;

    d4buf_save_status(sort.saved);
    sort.key_length = key_length;
    sort.extra_length = extra_length;
    sort.element_size = key_length + extra_length;
    sort.first_get = true;
    sort.in_memory = false;
    sort.handle = -1;
    sort.name[0] = '\0';
    sort.held = 0;
    sort.runs = 0;
    sort.spooled = 0;
    sort.run_list.clear();
    sort.last = -1;

    bool taken = false;
    for (int16_t p = 0; p <= kMaxRuns && !taken; p = (p == 0) ? 2 : p + 1) {
        d4buf_restore_status(sort.saved);
        taken = take_plan(count, p);
    }
    if (!taken) {
        d4buf_restore_status(sort.saved);
        taken = take_pass_plan(count);
    }
    if (!taken) {
        d4buf_restore_status(sort.saved);
        return -2;
    }
    reset_pointers();
    d4buf_sub_set();
    sort.holding = true;
    last_plan = sort.plan;
    _PTR_PTR = reinterpret_cast<uint32_t *>(sort.pointers);
    _SPOOL = reinterpret_cast<U4SPOOL *>(sort.merge);
    return sort.plan;
}

int16_t u4sort_add(const void *key, const void *extra) {
    if (!sort.holding || !sort.first_get) {
        u4error(950, "u4sort_add");
        return -1;
    }
    if (sort.held >= sort.capacity) {
        if (spool(false) < 0) return -1;
    }
    char *slot = slot_address(static_cast<uint32_t>(sort.held));
    std::memcpy(slot, key, static_cast<size_t>(sort.key_length));
    if (sort.extra_length > 0)
        std::memcpy(slot + sort.key_length, extra, static_cast<size_t>(sort.extra_length));
    ++sort.held;
    return 0;
}

int16_t u4sort_get(char **element) {
    if (element == nullptr) return -1;
    *element = nullptr;
    if (!sort.holding) return 0;  // finished or never started
    if (sort.first_get) {
        sort.first_get = false;
        if (spool(true) < 0) return -1;
    }
    if (sort.in_memory) {
        if (sort.next_out < sort.held) {
            *element = slot_address(slot_at(sort.pointers, sort.next_out++));
            return 0;
        }
        u4sort_free();
        return 0;
    }
    if (merge_next(element) < 0) {
        u4sort_free();
        return -1;
    }
    if (*element == nullptr) u4sort_free();
    return 0;
}

int16_t u4sort_free(void) {
    if (sort.handle >= 0) {
        u4close(sort.handle);
        sort.handle = -1;
    }
    sort.name[0] = '\0';
    close_pass_file();
    if (sort.pass_bytes != nullptr) ::munmap(sort.pass_bytes, kPassOutput);
    sort.pass_bytes = nullptr;
    sort.run_list.clear();
    sort.run_list.shrink_to_fit();
    sort.merging.clear();
    sort.consumed.clear();
    if (sort.holding) {
        d4buf_restore_status(sort.saved);
        sort.holding = false;
    }
    sort.tree.clear();
    sort.tree.shrink_to_fit();
    sort.used_up.clear();
    sort.used_up.shrink_to_fit();
    sort.live = 0;
    free_read_ahead();
    sort.elements = sort.pointers = sort.merge = nullptr;
    sort.held = 0;
    _SPOOL = nullptr;
    _PTR_PTR = nullptr;
    return 0;
}

int16_t u4sort_quick(uint32_t *table, int32_t n, int16_t key_length) {
    if (!sort.holding || table == nullptr || n < 0 || key_length < 0 ||
        key_length > sort.key_length)
        return -1;
    char *bytes = reinterpret_cast<char *>(table);
    for (int32_t i = 0; i < n; ++i)
        if (slot_at(bytes, i) > static_cast<uint32_t>(sort.capacity)) return -1;
    int16_t kept = sort.key_length;
    sort.key_length = key_length;
    quick_sort(bytes, n);
    sort.key_length = kept;
    return 0;
}

}  // extern "C"
