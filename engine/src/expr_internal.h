// Shared internals of the expression engine: the operator table, the word
// layout of compiled expressions and the evaluation stack.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine_state.h"
#include "kvengine.h"

namespace kv::expr {

// Value codes of the compiled program; operator-table indexes start at 8.
enum ValueCode : int16_t {
    kCharField = 0,
    kLogicalField = 1,
    kDateFieldNumber = 2,
    kDateFieldText = 3,
    kNumericFieldNumber = 4,
    kNumericFieldText = 5,
    kCharConstant = 6,
    kNumericConstant = 7,
    kEndMark = -1,
};

// Operator-stack marks: an open bracket or function call, and the scope of a
// ".NOT." operand.
constexpr int16_t kBracketMark = -3;
constexpr int16_t kNotMark = -5;

// Ranges of the operator table the parser searches.
constexpr int kFirstDottedWord = 8;
constexpr int kLastDottedWord = 12;
constexpr int kFirstBinary = 13;
constexpr int kLastBinary = 48;
constexpr int kFirstFunction = 49;
constexpr int kLastFunction = 81;
constexpr int kOperatorCount = 82;

// Entries the parser treats specially.
constexpr int kNotEntry = 12;
constexpr int kStrEntry = 70;
constexpr int kSubstrEntry = 71;

// The parser keeps its operator stack in the last bytes of the work area.
constexpr int kOperatorStackBytes = 128;
// Evaluation stack slots, and the most operands the type check lets pend.
constexpr int kSlotCount = 20;
constexpr int kMaxPendingOperands = 18;

// One element of the evaluation stack.  Values lie back to back in the work
// area: slot k + 1 starts where slot k ends.  A negative length marks a
// failed operation.
struct Slot {
    char *ptr;
    int16_t type;
    int16_t len;
};

using Routine = void (*)(Slot *first);

// One entry of the operator table, members in the order of the stored table.
struct Operator {
    int16_t code;
    int16_t name_length;
    char name[12];
    Routine routine;
    int16_t priority;
    int16_t result;
    int16_t param_count;
    int16_t params[3];
};

// The 82 entries followed by the end mark (code -1).
extern const Operator kOperators[kOperatorCount + 1];

// State shared by parse and evaluation: the last result type and length.
Results &results();

// Engine-wide evaluation state, valid during one run of a program.
EvalState &eval_state();

// The room check of the routines: 0 when n more bytes fit behind the slot's
// start, else the slot fails with 540.
int16_t e4return_len(Slot *slot, int32_t n);

// Little-endian 16-bit words and unaligned doubles of compiled programs and
// stack values.
inline int16_t get_word(const char *p) {
    return static_cast<int16_t>(static_cast<uint8_t>(p[0]) |
                                (static_cast<uint16_t>(static_cast<uint8_t>(p[1])) << 8));
}
inline void put_word(char *p, int16_t w) {
    p[0] = static_cast<char>(static_cast<uint16_t>(w) & 0xFF);
    p[1] = static_cast<char>((static_cast<uint16_t>(w) >> 8) & 0xFF);
}
inline double get_double(const char *p) {
    double d;
    std::memcpy(&d, p, sizeof d);
    return d;
}
inline void put_double(char *p, double d) {
    std::memcpy(p, &d, sizeof d);
}
inline int16_t get_logical(const char *p) {
    int16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void put_logical(char *p, int16_t v) {
    std::memcpy(p, &v, sizeof v);
}

// A number used as a count: truncated toward zero into 16 bits, saturating
// at the ends of the range (a NaN counts as 0).
int16_t count_of(double value);

// Day number of the date characters (at most 8, blank-padded); blank and
// unreadable dates give the blank day number 1.0E100.
double day_number_of(const char *text, int length);
// Writes the 8 characters "CCYYMMDD" of a day number (8 blanks for the
// blank date); no terminator.
void day_text_of(double day, char *out8);

constexpr double kBlankDate = 1.0E100;

// Reads the memo of a memo field of the current record of its table (which
// is current during the call) into dest: its length, or -1 after a report.
// A memo of `room` bytes or more does not fit.
int32_t memo_text(F4REF ref, char *dest, int32_t room);

// The built-in routines of the operator table.  Each takes the slot of its
// first argument (the others follow it) and leaves its result there.
void e4true(Slot *s);
void e4false(Slot *s);
void e4not(Slot *s);
void e4power(Slot *s);
void e4not_equal(Slot *s);
void e4greater_eq(Slot *s);
void e4less_eq(Slot *s);
void e4add(Slot *s);
void e4concatenate(Slot *s);
void e4sub(Slot *s);
void e4concat_two(Slot *s);
void e4multiply(Slot *s);
void e4divide(Slot *s);
void e4contain(Slot *s);
void e4equal(Slot *s);
void e4greater(Slot *s);
void e4less(Slot *s);
void e4or(Slot *s);
void e4and(Slot *s);
void e4stod(Slot *s);
void e4ctod(Slot *s);
void e4dtos(Slot *s);
void e4dtoc(Slot *s);
void e4date(Slot *s);
void e4day(Slot *s);
void e4month(Slot *s);
void e4year(Slot *s);
void e4deleted(Slot *s);
void e4del(Slot *s);
void e4iif(Slot *s);
void e4reccount(Slot *s);
void e4recno(Slot *s);
void e4str(Slot *s);
void e4substr(Slot *s);
void e4time(Slot *s);
void e4upper(Slot *s);
void e4val(Slot *s);
void e4soundex(Slot *s);
void e4right(Slot *s);
void e4left(Slot *s);
void e4trim(Slot *s);
void e4descend(Slot *s);
void e4space(Slot *s);
void e4len(Slot *s);

}  // namespace kv::expr
