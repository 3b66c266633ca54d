// Temporary stand-ins for the memo helpers the expression engine reads memo
// fields with; the real definitions override these weak ones.
#include "memo_internal.h"

namespace kv::memo {

__attribute__((weak)) Field field_of(F4REF) { return Field{}; }
__attribute__((weak)) int32_t block_of(const Field &) { return 0; }
__attribute__((weak)) int16_t open_memo(int16_t, bool) { return -1; }
__attribute__((weak)) int32_t read_at(D4TABLE *, int64_t, void *, int32_t, const char *) {
    return -1;
}

}  // namespace kv::memo
