// The expression parser: turns expression text into a postfix program in the
// work area, type-checks it and hands out a copy (e4parse).
#include <cstring>
#include <string>

#include "expr_internal.h"

namespace kv::expr {

Results &results() {
    return engine().parse_results;
}

namespace {

constexpr int kMaxCandidate = 19;  // characters of a name that take part in a look-up
constexpr int kMaxFieldName = 10;

char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
bool is_blank(char c) {
    return c >= 1 && c <= 32;
}

// State of one e4parse call.  The compiled output grows from the start of
// the work area up to `limit`; the operator stack fills the 128 bytes behind
// the limit, so the two never meet.
struct Parser {
    const char *source;  // the whole text, for error reports
    const char *pos;     // current text position
    char *work;
    int32_t out = 0;    // bytes of compiled output
    int32_t limit = 0;  // work area size - 128
    int32_t depth = 0;  // operator stack depth in bytes

    void skip_blanks() {
        while (is_blank(*pos)) ++pos;
    }
    int16_t fail(int16_t number) {
        u4error(number, source);
        return -1;
    }

    // e4emit: append n bytes, optionally preceded by a code word.
    bool emit(const void *bytes, int32_t n, bool with_code = false, int16_t code = 0) {
        const int32_t total = n + (with_code ? 2 : 0);
        if (total > limit - out) {
            fail(540);
            return false;
        }
        if (with_code) {
            put_word(work + out, code);
            out += 2;
        }
        if (n > 0) std::memcpy(work + out, bytes, static_cast<size_t>(n));
        out += n;
        return true;
    }
    bool emit_word(int16_t w) {
        char b[2];
        put_word(b, w);
        return emit(b, 2);
    }
    bool emit_number(double value) {
        char b[8];
        put_double(b, value);
        return emit(b, 8, true, kNumericConstant);
    }

    char *stack_base() { return work + limit; }
    bool push(int16_t entry) {
        if (depth >= kOperatorStackBytes) {
            fail(540);
            return false;
        }
        put_word(stack_base() + depth, entry);
        depth += 2;
        return true;
    }
    int16_t top() { return get_word(stack_base() + depth - 2); }
    int16_t pop() {
        depth -= 2;
        return get_word(stack_base() + depth);
    }
    // Emits stacked operators down to the nearest mark (or the bottom).
    bool unwind() {
        while (depth > 0 && top() >= 0) {
            if (!emit_word(pop())) return false;
        }
        return true;
    }

    int16_t expression();
    int16_t operand();
    int16_t binary_operator(int16_t *entry);
    int16_t function(const char *name, int32_t length);
    int16_t field(const char *name, int32_t length);
};

// Prefix mode: an entry matches when its whole name starts the text
// (upper-cased, up to the next space).
int16_t lookup_prefix(const char *text, int first, int last) {
    for (int i = first; i <= last; ++i) {
        const Operator &op = kOperators[i];
        int k = 0;
        for (; k < op.name_length && k < kMaxCandidate; ++k) {
            const char c = text[k];
            if (c == '\0' || c == ' ' || upper(c) != op.name[k]) break;
        }
        if (k == op.name_length) return static_cast<int16_t>(i);
    }
    return -1;
}

// Exact mode: the candidate equals the start of an entry's name; shorter than
// 4 characters it must equal the whole name.
int16_t lookup_exact(const char *text, int32_t length, int first, int last) {
    if (length <= 0) return -1;
    if (length > kMaxCandidate) length = kMaxCandidate;
    for (int i = first; i <= last; ++i) {
        const Operator &op = kOperators[i];
        if (length > op.name_length) continue;
        if (length < 4 && length != op.name_length) continue;
        int k = 0;
        while (k < length && upper(text[k]) == op.name[k]) ++k;
        if (k == length) return static_cast<int16_t>(i);
    }
    return -1;
}

bool starts_with_nocase(const char *text, const char *word) {
    for (; *word; ++text, ++word) {
        if (upper(*text) != *word) return false;
    }
    return true;
}

// Shunting of binary operators by priority; equal priorities group from the
// left.  Ends at the end of the text or at a ")" or "," left unconsumed.
int16_t Parser::expression() {
    for (;;) {
        if (operand() < 0) return -1;
        int16_t entry = 0;
        const int16_t r = binary_operator(&entry);
        if (r == -1) return -1;
        if (r == -2) return unwind() ? 0 : -1;
        while (depth > 0 && top() >= 0 &&
               kOperators[top()].priority >= kOperators[entry].priority) {
            if (!emit_word(pop())) return -1;
        }
        if (!push(entry)) return -1;
    }
}

int16_t Parser::binary_operator(int16_t *entry) {
    skip_blanks();
    if (*pos == '\0' || *pos == ')' || *pos == ',') return -2;
    const int16_t i = lookup_prefix(pos, kFirstBinary, kLastBinary);
    if (i < 0) return fail(575);
    pos += kOperators[i].name_length;
    *entry = i;
    return 0;
}

int16_t Parser::operand() {
    skip_blanks();
    const char c = *pos;

    if (c == '(') {
        ++pos;
        if (!push(kBracketMark)) return -1;
        if (expression() < 0) return -1;
        skip_blanks();
        if (*pos != ')') return fail(560);
        ++pos;
        pop();
        return 0;
    }

    if (c == '.') {
        const int16_t i = lookup_prefix(pos, kFirstDottedWord, kLastDottedWord);
        if (i >= 0) {
            pos += kOperators[i].name_length;
            if (i != kNotEntry) return emit_word(i) ? 0 : -1;
            // The operand of .NOT. runs to the end of the enclosing bracket,
            // argument or expression.
            if (!push(kNotMark)) return -1;
            if (expression() < 0) return -1;
            pop();
            return emit_word(kNotEntry) ? 0 : -1;
        }
    }

    if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.') {
        const char *start = pos;
        const char *end = pos + 1;
        while ((*end >= '0' && *end <= '9') || *end == '.') ++end;
        const int32_t length = static_cast<int32_t>(end - start);
        const double value = c4atod(start, static_cast<int16_t>(length > 49 ? 49 : length));
        if (!emit_number(value)) return -1;
        pos = end;
        // «1.AND.X»: a dot that begins a logical operator is not the number's.
        const char *last = end - 1;
        if (starts_with_nocase(last, ".AND.") || starts_with_nocase(last, ".OR.") ||
            starts_with_nocase(last, ".NOT.")) {
            pos = last;
        }
        return 0;
    }

    if (c == '\'' || c == '"') {
        const char *close = std::strchr(pos + 1, c);
        if (close == nullptr) return fail(590);
        const int32_t length = static_cast<int32_t>(close - (pos + 1));
        if (length > limit) return fail(540);
        char w[2];
        put_word(w, static_cast<int16_t>(length));
        if (!emit(w, 2, true, kCharConstant) || !emit(pos + 1, length)) return -1;
        pos = close + 1;
        return 0;
    }

    if (c != '\0' && u4name_char(static_cast<unsigned char>(c))) {
        const char *name = pos;
        const char *end = pos;
        while (*end != '\0' && u4name_char(static_cast<unsigned char>(*end))) ++end;
        const int32_t length = static_cast<int32_t>(end - name);
        const char *after = end;
        while (is_blank(*after)) ++after;
        if (*after == '(') {
            pos = after;
            return function(name, length);
        }
        pos = end;
        return field(name, length);
    }

    return fail(580);
}

// Value code of a field by its type letter; memo fields enter as character
// values and are read from the memo file during evaluation.
int16_t field_code(char type) {
    switch (type) {
        case 'C':
        case 'M':
            return kCharField;
        case 'L':
            return kLogicalField;
        case 'D':
            return kDateFieldText;
        case 'N':
        case 'F':
            return kNumericFieldText;
        default:
            return -1;
    }
}

// A field, optionally behind an alias: ALIAS->FIELD.  `pos` stands behind
// the first name.
int16_t Parser::field(const char *name, int32_t length) {
    const int16_t previous = d4select(-1);
    if (pos[0] == '-' && pos[1] == '>') {
        const std::string alias(name, static_cast<size_t>(length));
        const int16_t table = d4ref(alias.c_str());
        if (table < 0) return fail(500);
        d4select(table);
        pos += 2;
        name = pos;
        while (*pos != '\0' && u4name_char(static_cast<unsigned char>(*pos))) ++pos;
        length = static_cast<int32_t>(pos - name);
    }
    F4REF ref = -1;
    if (length <= kMaxFieldName) {
        char buffer[kMaxFieldName + 1] = {};
        std::memcpy(buffer, name, static_cast<size_t>(length));
        ref = f4ref(buffer);
    }
    const int16_t code = ref < 0 ? -1 : field_code(f4type(ref));
    d4select(previous);
    if (code < 0) return fail(580);
    char b[4];
    put_word(b, static_cast<int16_t>(ref & 0xFFFF));
    put_word(b + 2, static_cast<int16_t>((ref >> 16) & 0xFFFF));
    return emit(b, 4, true, code) ? 0 : -1;
}

// A function call; `pos` stands at its "(".
int16_t Parser::function(const char *name, int32_t length) {
    const int16_t entry = lookup_exact(name, length, kFirstFunction, kLastFunction);
    if (entry < 0) return fail(570);
    ++pos;
    if (!push(kBracketMark)) return -1;
    int16_t count = 0;
    for (;;) {
        if (*pos == '\0') return fail(560);
        if (*pos == ')') break;
        if (expression() < 0) return -1;
        skip_blanks();
        ++count;
        if (*pos == ')') break;
        if (*pos != ',') return fail(520);
        ++pos;
    }
    ++pos;
    pop();

    const Operator &op = kOperators[entry];
    if (count != op.param_count) {
        if (entry == kStrEntry) {
            if (count == 1) {
                if (!emit_number(10)) return -1;
                count = 2;
            }
            if (count == 2) {
                if (!emit_number(0)) return -1;
                count = 3;
            }
        } else if (entry == kSubstrEntry && count == 2) {
            if (!emit_number(32767)) return -1;
            count = 3;
        }
    }
    if (count != op.param_count) return fail(595);
    return emit_word(entry) ? 0 : -1;
}

// One pending operand of the type check: where its item's code word stands
// and its type.
struct Pending {
    int32_t pos;
    int16_t type;
};

// Picks the first variant of the operator at `op_pos` whose parameters the
// operands fit, switching numeric and date fields to their number forms
// where the variant wants numbers.
int16_t resolve(char *program, int32_t op_pos, const Pending *operands, const char *source) {
    const int16_t emitted = get_word(program + op_pos);
    const int16_t code = kOperators[emitted].code;
    for (int i = emitted; i < kOperatorCount && kOperators[i].code == code; ++i) {
        const Operator &op = kOperators[i];
        bool fits = true;
        for (int k = 0; k < op.param_count && fits; ++k) {
            const int16_t want = op.params[k];
            const int16_t item = get_word(program + operands[k].pos);
            fits = want == operands[k].type || (want == 'N' && item == kNumericFieldText) ||
                   (want == 'd' && item == kDateFieldText);
        }
        if (!fits) continue;
        for (int k = 0; k < op.param_count; ++k) {
            char *item = program + operands[k].pos;
            const int16_t want = op.params[k];
            if (want == 'N' && get_word(item) == kNumericFieldText) {
                put_word(item, kNumericFieldNumber);
            } else if (want == 'd' && get_word(item) == kDateFieldText) {
                put_word(item, kDateFieldNumber);
            }
        }
        put_word(program + op_pos, static_cast<int16_t>(i));
        return 0;
    }
    u4error(550, source);
    return -1;
}

// Walks the postfix program from `start` with a stack of pending operands,
// resolving every operator; sets the last result type.
int16_t type_check(char *program, int32_t start, int32_t end, const char *source) {
    Pending stack[kMaxPendingOperands + 1];
    int n = 0;
    int32_t pos = start;
    while (pos + 2 <= end) {
        const int16_t code = get_word(program + pos);
        if (code == kEndMark) break;
        if (code >= 0 && code <= kNumericConstant) {
            if (n >= kMaxPendingOperands) {
                u4error(540, source);
                return -1;
            }
            stack[n++] = {pos, kOperators[code].result};
            if (code <= kNumericFieldText) {
                pos += 2 + 4;
            } else if (code == kCharConstant) {
                pos += 4 + static_cast<uint16_t>(get_word(program + pos + 2));
            } else {
                pos += 2 + 8;
            }
            continue;
        }
        if (code >= kOperatorCount) {
            u4error(950, source);
            return -1;
        }
        const int count = kOperators[code].param_count;
        if (count > n) {
            u4error(950, source);
            return -1;
        }
        n -= count;
        if (n >= kMaxPendingOperands) {
            u4error(540, source);
            return -1;
        }
        if (resolve(program, pos, stack + n, source) < 0) return -1;
        stack[n++] = {pos, kOperators[get_word(program + pos)].result};
        pos += 2;
    }
    results().type = n > 0 ? static_cast<char>(stack[0].type) : 0;
    if (n != 1) u4error(950, source);
    return 0;
}

}  // namespace

}  // namespace kv::expr

using namespace kv::expr;

int16_t e4parse(const char *text, char **compiled) {
    kv::EngineState &state = kv::engine();
    if (text == nullptr) text = "";
    Parser p{text, text, state.expr_work};
    p.limit = static_cast<int32_t>(state.expr_work_size) - kOperatorStackBytes;
    if (p.work == nullptr || p.limit <= 0) return p.fail(540);

    // The leading source text, then the table the fields refer to.
    const size_t text_length = std::strlen(text);
    if (text_length + 1 > static_cast<size_t>(p.limit)) return p.fail(540);
    char w[2];
    put_word(w, static_cast<int16_t>(text_length + 1));
    if (!p.emit(w, 2, true, kCharConstant) ||
        !p.emit(text, static_cast<int32_t>(text_length + 1)) || !p.emit_word(d4select(-1))) {
        return -1;
    }
    const int32_t program_start = p.out;

    if (p.expression() < 0) return -1;
    if (p.depth != 0) return p.fail(530);
    if (!p.emit_word(kEndMark)) return -1;
    if (type_check(p.work, program_start, p.out, text) < 0) return -1;

    if (compiled == nullptr) return p.fail(950);
    void *block = h4alloc(static_cast<uint16_t>(p.out));
    if (block == nullptr) return -1;
    std::memcpy(block, p.work, static_cast<size_t>(p.out));
    *compiled = static_cast<char *>(block);
    return static_cast<int16_t>(p.out);
}
