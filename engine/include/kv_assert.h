/* KV_ASSERT(condition): an invariant the code relies on (a pool entry that
 * exists, a page offset inside its page, a whole sort run, a record image of
 * the table's width).  Checked when KV_CHECK_INVARIANTS is defined (the
 * sanitizer build and Debug builds): a broken invariant names itself, its
 * file and line on standard error and aborts.  Compiled out otherwise; the
 * condition is then not evaluated.  Not part of the engine's interface
 * (kvengine.h); C++ only. */
#pragma once

#ifdef KV_CHECK_INVARIANTS
#include <cstdio>
#include <cstdlib>

namespace kv {
[[noreturn]] inline void assertion_failed(const char *condition, const char *file, int line) {
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
    std::abort();
}
}  // namespace kv

#define KV_ASSERT(condition) \
    ((condition) ? static_cast<void>(0) : ::kv::assertion_failed(#condition, __FILE__, __LINE__))
#else
#define KV_ASSERT(condition) static_cast<void>(sizeof((condition) ? 1 : 0))
#endif
