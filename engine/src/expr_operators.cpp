// The operator table: the whole vocabulary of the expression language.
// Entries are addressed by index from compiled programs; their order binds.
#include "expr_internal.h"

namespace kv::expr {

// Variants of one operator or function share a code and stand together, the
// first of each run being the one the parser emits; among names with a
// common prefix the longer stands first ("**" before "*", ".TRUE." before
// ".T.").  Entries 0 to 7 are the value codes and have no routine.
// clang-format off
const Operator kOperators[kOperatorCount + 1] = {
    /*  0 */ {0, 0, "", nullptr, 0, 'C', 0, {0, 0, 0}},  // character field
    /*  1 */ {1, 0, "", nullptr, 0, 'L', 0, {0, 0, 0}},  // logical field
    /*  2 */ {2, 0, "", nullptr, 0, 'd', 0, {0, 0, 0}},  // date field read as day number
    /*  3 */ {3, 0, "", nullptr, 0, 'D', 0, {0, 0, 0}},  // date field read as text
    /*  4 */ {4, 0, "", nullptr, 0, 'N', 0, {0, 0, 0}},  // numeric field read as number
    /*  5 */ {5, 0, "", nullptr, 0, 'n', 0, {0, 0, 0}},  // numeric field read as text
    /*  6 */ {6, 0, "", nullptr, 0, 'C', 0, {0, 0, 0}},  // character constant
    /*  7 */ {7, 0, "", nullptr, 0, 'N', 0, {0, 0, 0}},  // numeric constant
    /*  8 */ {8, 6, ".TRUE.", e4true, 0, 'L', 0, {0, 0, 0}},
    /*  9 */ {8, 3, ".T.", e4true, 0, 'L', 0, {0, 0, 0}},
    /* 10 */ {10, 7, ".FALSE.", e4false, 0, 'L', 0, {0, 0, 0}},
    /* 11 */ {10, 3, ".F.", e4false, 0, 'L', 0, {0, 0, 0}},
    /* 12 */ {12, 5, ".NOT.", e4not, 5, 'L', 1, {'L', 0, 0}},
    /* 13 */ {17, 1, "^", e4power, 9, 'N', 2, {'N', 'N', 0}},
    /* 14 */ {17, 2, "**", e4power, 9, 'N', 2, {'N', 'N', 0}},
    /* 15 */ {19, 1, "#", e4not_equal, 6, 'L', 2, {'C', 'C', 0}},
    /* 16 */ {19, 2, "<>", e4not_equal, 6, 'L', 2, {'C', 'C', 0}},
    /* 17 */ {19, 2, "<>", e4not_equal, 6, 'L', 2, {'N', 'N', 0}},
    /* 18 */ {19, 2, "<>", e4not_equal, 6, 'L', 2, {'d', 'd', 0}},
    /* 19 */ {19, 2, "<>", e4not_equal, 6, 'L', 2, {'L', 'L', 0}},
    /* 20 */ {21, 2, ">=", e4greater_eq, 6, 'L', 2, {'C', 'C', 0}},
    /* 21 */ {21, 2, ">=", e4greater_eq, 6, 'L', 2, {'N', 'N', 0}},
    /* 22 */ {21, 2, ">=", e4greater_eq, 6, 'L', 2, {'d', 'd', 0}},
    /* 23 */ {23, 2, "<=", e4less_eq, 6, 'L', 2, {'C', 'C', 0}},
    /* 24 */ {23, 2, "<=", e4less_eq, 6, 'L', 2, {'N', 'N', 0}},
    /* 25 */ {23, 2, "<=", e4less_eq, 6, 'L', 2, {'d', 'd', 0}},
    /* 26 */ {25, 1, "+", e4add, 7, 'N', 2, {'N', 'N', 0}},
    /* 27 */ {25, 1, "+", e4add, 7, 'd', 2, {'N', 'd', 0}},
    /* 28 */ {25, 1, "+", e4add, 7, 'd', 2, {'d', 'N', 0}},
    /* 29 */ {25, 1, "+", e4concatenate, 7, 'C', 2, {'C', 'C', 0}},
    /* 30 */ {30, 1, "-", e4sub, 7, 'N', 2, {'N', 'N', 0}},
    /* 31 */ {30, 1, "-", e4sub, 7, 'N', 2, {'d', 'd', 0}},
    /* 32 */ {30, 1, "-", e4sub, 7, 'd', 2, {'d', 'N', 0}},
    /* 33 */ {30, 1, "-", e4concat_two, 7, 'C', 2, {'C', 'C', 0}},
    /* 34 */ {40, 1, "*", e4multiply, 8, 'N', 2, {'N', 'N', 0}},
    /* 35 */ {50, 1, "/", e4divide, 8, 'N', 2, {'N', 'N', 0}},
    /* 36 */ {70, 1, "$", e4contain, 6, 'L', 2, {'C', 'C', 0}},
    /* 37 */ {80, 1, "=", e4equal, 6, 'L', 2, {'C', 'C', 0}},
    /* 38 */ {80, 1, "=", e4equal, 6, 'L', 2, {'N', 'N', 0}},
    /* 39 */ {80, 1, "=", e4equal, 6, 'L', 2, {'d', 'd', 0}},
    /* 40 */ {80, 1, "=", e4equal, 6, 'L', 2, {'L', 'L', 0}},
    /* 41 */ {100, 1, ">", e4greater, 6, 'L', 2, {'C', 'C', 0}},
    /* 42 */ {100, 1, ">", e4greater, 6, 'L', 2, {'N', 'N', 0}},
    /* 43 */ {100, 1, ">", e4greater, 6, 'L', 2, {'d', 'd', 0}},
    /* 44 */ {110, 1, "<", e4less, 6, 'L', 2, {'C', 'C', 0}},
    /* 45 */ {110, 1, "<", e4less, 6, 'L', 2, {'N', 'N', 0}},
    /* 46 */ {110, 1, "<", e4less, 6, 'L', 2, {'d', 'd', 0}},
    /* 47 */ {150, 4, ".OR.", e4or, 3, 'L', 2, {'L', 'L', 0}},
    /* 48 */ {160, 5, ".AND.", e4and, 4, 'L', 2, {'L', 'L', 0}},
    /* 49 */ {170, 4, "STOD", e4stod, 0, 'd', 1, {'C', 0, 0}},
    /* 50 */ {175, 4, "CTOD", e4ctod, 0, 'd', 1, {'C', 0, 0}},
    /* 51 */ {180, 4, "DTOS", e4dtos, 0, 'C', 1, {'D', 0, 0}},
    /* 52 */ {180, 4, "DTOS", e4dtos, 0, 'C', 1, {'d', 0, 0}},
    /* 53 */ {185, 4, "DTOC", e4dtoc, 0, 'C', 1, {'D', 0, 0}},
    /* 54 */ {185, 4, "DTOC", e4dtoc, 0, 'C', 1, {'d', 0, 0}},
    /* 55 */ {190, 4, "DATE", e4date, 0, 'd', 0, {0, 0, 0}},
    /* 56 */ {194, 3, "DAY", e4day, 0, 'N', 1, {'d', 0, 0}},
    /* 57 */ {194, 3, "DAY", e4day, 0, 'N', 1, {'D', 0, 0}},
    /* 58 */ {196, 5, "MONTH", e4month, 0, 'N', 1, {'d', 0, 0}},
    /* 59 */ {196, 5, "MONTH", e4month, 0, 'N', 1, {'D', 0, 0}},
    /* 60 */ {198, 4, "YEAR", e4year, 0, 'N', 1, {'d', 0, 0}},
    /* 61 */ {198, 4, "YEAR", e4year, 0, 'N', 1, {'D', 0, 0}},
    /* 62 */ {200, 7, "DELETED", e4deleted, 0, 'L', 0, {0, 0, 0}},
    /* 63 */ {210, 3, "DEL", e4del, 0, 'C', 0, {0, 0, 0}},
    /* 64 */ {220, 3, "IIF", e4iif, 0, 'C', 3, {'L', 'C', 'C'}},
    /* 65 */ {220, 3, "IIF", e4iif, 0, 'N', 3, {'L', 'N', 'N'}},
    /* 66 */ {220, 3, "IIF", e4iif, 0, 'L', 3, {'L', 'L', 'L'}},
    /* 67 */ {220, 3, "IIF", e4iif, 0, 'd', 3, {'L', 'd', 'd'}},
    /* 68 */ {230, 8, "RECCOUNT", e4reccount, 0, 'N', 0, {0, 0, 0}},
    /* 69 */ {240, 5, "RECNO", e4recno, 0, 'N', 0, {0, 0, 0}},
    /* 70 */ {250, 3, "STR", e4str, 0, 'C', 3, {'N', 'N', 'N'}},
    /* 71 */ {260, 6, "SUBSTR", e4substr, 0, 'C', 3, {'C', 'N', 'N'}},
    /* 72 */ {270, 4, "TIME", e4time, 0, 'C', 0, {0, 0, 0}},
    /* 73 */ {280, 5, "UPPER", e4upper, 0, 'C', 1, {'C', 0, 0}},
    /* 74 */ {290, 3, "VAL", e4val, 0, 'N', 1, {'C', 0, 0}},
    /* 75 */ {300, 7, "SOUNDEX", e4soundex, 0, 'C', 1, {'C', 0, 0}},
    /* 76 */ {310, 5, "RIGHT", e4right, 0, 'C', 2, {'C', 'N', 0}},
    /* 77 */ {320, 4, "LEFT", e4left, 0, 'C', 2, {'C', 'N', 0}},
    /* 78 */ {330, 4, "TRIM", e4trim, 0, 'C', 1, {'C', 0, 0}},
    /* 79 */ {340, 7, "DESCEND", e4descend, 0, 'C', 1, {'C', 0, 0}},
    /* 80 */ {350, 5, "SPACE", e4space, 0, 'C', 1, {'N', 0, 0}},
    /* 81 */ {360, 3, "LEN", e4len, 0, 'N', 1, {'C', 0, 0}},
    {-1, 0, "", nullptr, 0, 0, 0, {0, 0, 0}},
};
// clang-format on

}  // namespace kv::expr
