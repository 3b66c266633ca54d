// The external sort's working state (held in the engine state) and what the
// sort tells beyond its interface: the plan it chose last, which tests and
// benchmarks report next to the work that ran.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kv {

constexpr size_t kSpoolNameSize = 16;  // "T4", six digits, NUL and room to spare

// A span of one spooled run read with one system read.  The merge buffer of
// the run is filled from it exactly as a read of the spool file at the same
// place would fill it.
struct ReadAhead {
    int64_t start = 0;   // offset within the run of the span's first byte
    int32_t length = 0;  // bytes held
};

// A sorted run in the spool file.
struct Run {
    int64_t start = 0;   // offset of its first byte
    int64_t length = 0;  // bytes, a whole number of elements
};

// The one sort of the engine.  While `holding` is set the element area, the
// pointer table and the merge table lie in the shared work area above the
// status saved in `saved`, and the spool file (if any) exists.
struct SortState {
    bool holding = false;
    int16_t key_length = 0;
    int16_t extra_length = 0;
    int32_t element_size = 0;
    int16_t plan = 0;           // planned runs; 0 everything in memory
    bool passes = false;        // more runs than one merge takes: merged in passes
    int16_t fan_in = 0;         // runs one merge takes (entries of the merge table)
    int32_t capacity = 0;       // elements per run
    int32_t run_bytes = 0;      // capacity * element_size
    char *elements = nullptr;   // capacity + 1 slots; the last is scratch
    char *pointers = nullptr;   // capacity + 1 slot numbers (32-bit, unaligned)
    char *merge = nullptr;      // plan entries of U4SPOOL (unaligned)
    int32_t held = 0;           // elements in memory
    int32_t runs = 0;           // runs spooled (counted before writing)
    int64_t spooled = 0;        // bytes written to the spool file by the runs
    std::vector<Run> run_list;  // the runs of the spool file, in order
    // The merge in progress takes the runs of `merging`; merge table entry j
    // holds run merging[j], whose bytes read so far `consumed[j]` counts in
    // full (the entry's own count is 32-bit).
    std::vector<Run> merging;
    std::vector<int64_t> consumed;
    int32_t merge_buffer = 0;  // bytes of one run's merge buffer
    int16_t handle = -1;
    char name[kSpoolNameSize] = "T4";
    // While a pass writes its merged runs: the new spool file.
    int16_t pass_handle = -1;
    char pass_name[kSpoolNameSize] = "";
    char saved[16] = {};
    bool first_get = true;
    bool in_memory = false;  // the final run was the only one: no merge
    int32_t next_out = 0;    // in memory: next pointer table entry to return
    int32_t last = -1;       // merge entry whose element was returned last
    // The merge's tournament (below): one node per run, whether each run is
    // used up, and how many are not.
    std::vector<int32_t> tree;
    std::vector<char> used_up;
    int32_t live = 0;
    // Read-ahead of the merge, outside the shared work area: one span of
    // ahead_size bytes per run, or none (ahead_size 0) for large merge buffers.
    int32_t ahead_size = 0;
    char *ahead_bytes = nullptr;
    size_t ahead_mapped = 0;  // bytes of the mapping that holds the spans
    std::vector<ReadAhead> ahead;
    // Output buffer of a merge pass, mapped like the spans.
    char *pass_bytes = nullptr;
};

// Plan of the last u4sort_init that succeeded: 0 in memory, else the runs;
// -1 before any.
int16_t sort_last_plan();

}  // namespace kv
