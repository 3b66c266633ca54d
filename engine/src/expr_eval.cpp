// The evaluator: runs a compiled program over the current records of the open
// tables on a stack of values kept in the work area (e4vary and its forms).
#include <cmath>
#include <cstring>

#include "expr_internal.h"

namespace kv::expr {

// Runs a compiled program in postfix order: e4vary pushes field values and constants, each
// operator routine replaces its arguments with one result, and the last value left is returned in
// the work area. e4exec and e4string then convert that result in place, and e4eval adds the parse
// before it. This state holds the source text for error reports, the table for the record
// functions and the count of free bytes. It is shared with the routines, so a nested run would
// overwrite it.
EvalState &eval_state() {
    return engine().eval;
}

// Room is measured from the slot's start, not its end, because a result overwrites its arguments.
// With 100 bytes of work area and a slot at offset 92, n = 8 passes and n = 9 fails.
int16_t e4return_len(Slot *slot, int32_t n) {
    EngineState &e = engine();
    const int32_t free = e.expr_work_size - static_cast<int32_t>(slot->ptr - e.expr_work);
    if (free < n) {
        slot->len = -1;
        u4error(540, eval_state().source);
        return -1;
    }
    return 0;
}

int16_t count_of(double value) {
    // NaN must go first: it fails both range tests below and would reach the cast, which is
    // undefined for it.
    if (std::isnan(value)) return 0;
    const double t = std::trunc(value);
    if (t >= 32767.0) return 32767;
    if (t <= -32768.0) return -32768;
    return static_cast<int16_t>(t);
}

double day_number_of(const char *text, int length) {
    char date[9];
    std::memset(date, ' ', 8);
    date[8] = '\0';
    // Field text has no terminator, so it is cut to 8 and copied over blanks: "2024" is read as
    // "2024" and four blanks.
    if (length > 8) length = 8;
    if (length > 0) std::memcpy(date, text, static_cast<size_t>(length));
    double day = kBlankDate;
    if (c4dt_julian(date, &day) < 0) day = kBlankDate;
    return day;
}

// The day comes in by value, so out8 may be the very bytes that held the number;
// date_text_in_place relies on this.
void day_text_of(double day, char *out8) {
    char text[9];
    std::memset(text, ' ', 8);
    text[8] = '\0';
    c4dt_str(text, &day);
    std::memcpy(out8, text, 8);
}

namespace {

// The memo text of a memo field at `dest`, at most `room` bytes; its length,
// or -1 when it does not fit or cannot be read (reported).
int32_t memo_value(F4REF ref, char *dest, int32_t room);

// Reads a field value into the slot.  The item's code word says in which
// form; the field reference names table and field.
bool field_value(int16_t code, const char *item, Slot *slot) {
    const int16_t field = get_word(item + 2);
    const int16_t table = get_word(item + 4);
    // Table in the high word, field in the low one: table 2, field 5 gives 0x00020005. The casts
    // to uint16_t keep a negative field word from spreading its sign bits over the table half.
    const F4REF ref = static_cast<F4REF>(
        (static_cast<uint32_t>(static_cast<uint16_t>(table)) << 16) | static_cast<uint16_t>(field));
    const char *data = f4ptr(ref);
    const int16_t width = f4width(ref);
    if (data == nullptr || width < 0) {
        // The table the program was compiled against is no longer open.
        u4error(500, eval_state().source);
        return false;
    }
    switch (code) {
        case kCharField:
            slot->type = 'C';
            // A memo field's record bytes only name a block, so its text is fetched from the memo
            // instead of being copied from data.
            if (f4type(ref) == 'M') {
                const int32_t free = eval_state().free;
                const int32_t n = memo_value(ref, slot->ptr, free);
                if (n < 0) return false;
                slot->len = static_cast<int16_t>(n);
                return true;
            }
            [[fallthrough]];
        case kDateFieldText:
        case kNumericFieldText: {
            if (e4return_len(slot, width) < 0) return false;
            std::memcpy(slot->ptr, data, static_cast<size_t>(width));
            slot->len = width;
            if (code == kDateFieldText) slot->type = 'D';
            if (code == kNumericFieldText) {
                slot->type = 'n';
                const int16_t decimals = f4decimals(ref);
                // Sets the decimal point in the copy, leaving the record as it is: width 8 with 2
                // decimals gives index 5, with two digits behind it.
                const int point = width - decimals - 1;
                if (decimals > 0 && point >= 0) slot->ptr[point] = '.';
            }
            return true;
        }
        case kNumericFieldNumber:
        case kDateFieldNumber: {
            if (e4return_len(slot, 8) < 0) return false;
            const bool numeric = code == kNumericFieldNumber;
            put_double(slot->ptr, numeric ? c4atod(data, width) : day_number_of(data, width));
            slot->type = numeric ? 'N' : 'd';
            slot->len = 8;
            return true;
        }
        case kLogicalField:
            if (e4return_len(slot, 2) < 0) return false;
            put_logical(slot->ptr, f4true(ref) ? 1 : 0);
            slot->type = 'L';
            slot->len = 2;
            return true;
        default:
            return false;
    }
}

int32_t memo_value(F4REF ref, char *dest, int32_t room) {
    D4TABLE *table = table_slot(static_cast<int16_t>(ref >> 16));
    if (table == nullptr) return -1;
    // memo_text needs the memo's table to be current. The caller's selection is put back before
    // the result is tested, so a failed read restores it too.
    const int16_t previous = d4select(-1);
    d4select(static_cast<int16_t>(ref >> 16));
    const int32_t n = memo_text(ref, dest, room);
    d4select(previous);
    if (n < 0) return -1;
    // A length equal to room also means too long, since memo_text returns room for a cut text.
    // With room 10, 9 bytes fit and 10 do not.
    if (n >= room) {
        u4error(540, eval_state().source);
        return -1;
    }
    return n;
}

}  // namespace

}  // namespace kv::expr

using namespace kv::expr;

// Returns a pointer into the shared work area, so the next evaluation overwrites the result. Null
// means that no result was produced.
char *e4vary(const char *compiled) {
    kv::EngineState &e = kv::engine();
    EvalState &st = eval_state();
    if (compiled == nullptr || e.expr_work == nullptr) return nullptr;
    if (get_word(compiled) != kCharConstant) {
        u4error(950, "e4vary: not a compiled expression");
        return nullptr;
    }
    st.source = compiled + 4;
    // The block starts with a marker word, a length word and the source text; the table word and
    // the program follow. With 5 bytes of source, the table word is at byte 9 and the first code
    // at byte 11.
    const char *p = compiled + 4 + static_cast<uint16_t>(get_word(compiled + 2));
    st.table = get_word(p);
    p += 2;
    st.free = e.expr_work_size;

    Slot slots[kSlotCount];
    int used = 0;  // slots in use
    char *next = e.expr_work;
    for (;;) {
        // Tested before each code, the end mark included, so 19 values on the stack end the run
        // with 540.
        if (used >= kSlotCount - 1) {
            u4error(540, st.source);
            return nullptr;
        }
        const int16_t code = get_word(p);
        if (code == kEndMark) break;
        Slot *slot = &slots[used];
        slot->ptr = next;
        if (code >= 0 && code <= kNumericFieldText) {
            if (!field_value(code, p, slot)) return nullptr;
            p += 6;
        } else if (code == kCharConstant) {
            const int16_t n = get_word(p + 2);
            if (n < 0 || e4return_len(slot, n) < 0) return nullptr;
            std::memcpy(slot->ptr, p + 4, static_cast<size_t>(n));
            slot->type = 'C';
            slot->len = n;
            p += 4 + n;
        } else if (code == kNumericConstant) {
            if (e4return_len(slot, 8) < 0) return nullptr;
            std::memcpy(slot->ptr, p + 2, 8);
            slot->type = 'N';
            slot->len = 8;
            p += 10;
        } else if (code >= kFirstDottedWord && code < kOperatorCount) {
            const Operator &op = kOperators[code];
            // Without this test, a damaged program could move the stack index below zero.
            if (op.param_count > used) {
                u4error(950, st.source);
                return nullptr;
            }
            used -= op.param_count;
            slot = &slots[used];
            if (op.param_count == 0) slot->ptr = next;
            // The arguments' bytes are given back here and the result's taken below. Comparing two
            // numbers returns 16 bytes and then takes 2 for the logical.
            for (int k = 0; k < op.param_count; ++k) st.free += slots[used + k].len;
            op.routine(slot);
            // Routines return nothing and signal failure by a negative length, which must not
            // reach the sums below.
            if (slot->len < 0) return nullptr;
            p += 2;
        } else {
            u4error(950, st.source);
            return nullptr;
        }
        st.free -= slot->len;
        // Keeps values back to back, which e4concatenate depends on: it joins two texts just by
        // adding their lengths.
        next = slot->ptr + slot->len;
        ++used;
    }

    if (used == 0) {
        u4error(950, "e4vary: Return Length Discrepency");
        return nullptr;
    }
    Results &r = results();
    r.type = static_cast<char>(slots[0].type);
    r.length = slots[0].len;
    // The bytes taken from free must match the one value left: with 1000 bytes and an 8-byte
    // number, free is 992 and the difference is 8.
    if (used != 1 || e.expr_work_size - st.free != r.length) {
        u4error(950, "e4vary: Return Length Discrepency");
    }
    // The terminator needs one byte more than the result and is not counted in its length.
    if (e4return_len(&slots[0], r.length + 1) < 0) return nullptr;
    e.expr_work[r.length] = '\0';
    return e.expr_work;
}

namespace {

// The in-place conversions of e4exec and e4string write up to `n` bytes from
// the start of the work area, whatever the length of the raw result.
bool conversion_room(int32_t n) {
    if (kv::engine().expr_work_size >= n) return true;
    u4error(540, eval_state().source);
    return false;
}

// The key text of a negative number: every character c becomes 92 - c, so
// that the digits run backwards and such keys sort below positive ones.
void complement(char *text, int length) {
    // '0' becomes ',' and '9' becomes '#', all below '0', while '.' maps to itself. '2' turns into
    // '*' and '1' into '+', so -2 sorts before -1.
    for (int i = 0; i < length; ++i) text[i] = static_cast<char>(92 - text[i]);
}

// A day-number result becomes its "CCYYMMDD" text, type D.
void date_text_in_place(char *result) {
    // The number is read out before its 8 bytes are overwritten by the text.
    day_text_of(get_double(result), result);
    result[8] = '\0';
    results().type = 'D';
    results().length = 8;
}

}  // namespace

char *e4exec(const char *compiled) {
    char *result = e4vary(compiled);
    if (result == nullptr || !conversion_room(9)) return nullptr;
    Results &r = results();
    if (r.type == 'n') {
        put_double(result, c4atod(result, r.length));
        r.type = 'N';
    } else if (r.type == 'd') {
        date_text_in_place(result);
    }
    return result;
}

// Gives numbers and dates as text whose byte order follows their value, as index keys need;
// character and logical results pass through unchanged.
char *e4string(const char *compiled) {
    char *result = e4vary(compiled);
    if (result == nullptr || !conversion_room(18)) return nullptr;
    Results &r = results();
    if (r.type == 'N') {
        // 14 integer digits, the point and 2 decimals.
        const double value = get_double(result);
        // The sign is dropped here because complement carries it. 12.5 becomes
        // "00000000000012.50", and the zeros in place of blanks keep the digits aligned for
        // comparison.
        const char *text = c4dtoa(std::fabs(value), 17, 2);
        for (int i = 0; i < 17; ++i) result[i] = text[i] == ' ' ? '0' : text[i];
        if (value < 0) complement(result, 17);
        result[17] = '\0';
        r.type = 'n';
        r.length = 17;
    } else if (r.type == 'n') {
        bool negative = false;
        for (int i = 0; i < r.length; ++i) {
            if (result[i] == '-') negative = true;
            // The sign is noted above before it is erased here. " -12.50" becomes "0012.50" and is
            // then complemented, keeping the field's width.
            if (result[i] == ' ' || result[i] == '-') result[i] = '0';
        }
        if (negative) complement(result, r.length);
    } else if (r.type == 'd') {
        date_text_in_place(result);
    }
    return result;
}

char *e4eval(const char *text) {
    char *compiled = nullptr;
    if (e4parse(text, &compiled) < 0) return nullptr;
    char *result = e4exec(compiled);
    // The result lies in the work area, not in the compiled block, so it outlives this release.
    h4free_memory(compiled);
    return result;
}

char e4type(void) {
    // Reflects conversions too: a day number is 'd' after e4vary but 'D' after e4exec or e4string.
    return results().type;
}

int16_t e4length(void) {
    return results().length;
}
