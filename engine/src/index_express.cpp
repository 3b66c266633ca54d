// INDEXEXPRESS: the key expression text of an open index, copied into one
// static buffer that the next call overwrites.
#include <cstring>

#include "index_internal.h"

namespace {

// INDEXEXPRESS's result buffer, overwritten by the next call; it stays here
// rather than in EngineState, as callers hold the pointer it returns.
char expression_text[sizeof(kv::NtxHeader::expression)];

}  // namespace

extern "C" {

char *INDEXEXPRESS(int16_t index) {
    kv::IndexSlot *slot = kv::index_slot(index);
    if (slot == nullptr) {
        expression_text[0] = '\0';
        return expression_text;
    }
    // The header field is NUL-terminated when the index is valid; the copy is
    // bounded by the field all the same.
    std::memcpy(expression_text, slot->header.expression, sizeof expression_text);
    expression_text[sizeof expression_text - 1] = '\0';
    return expression_text;
}

}  // extern "C"
