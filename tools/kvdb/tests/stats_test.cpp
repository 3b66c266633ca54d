// kvdb stats against figures that python3 computes on its own from
// dbfread's reading of the same table: blanks, distinct values, extremes,
// and exact sums and means; deleted records left out as a window leaves them.
#include <cstdlib>

#include "kv_fixtures.h"
#include "kvdb_run.h"

namespace {

using namespace kvdb_test;

// Checks kvdb stats by having a separate Python script work out the same figures and list the
// differences. KvdbStats writes one small table full of awkward values; differences() runs kvdb on
// it, feeds the JSON to the script on standard input and returns what the script prints. One test
// compares the figures with and without a filter, and is skipped where dbfread cannot be imported.
// The other needs no Python and looks at the text output, the choice of fields and the exit
// statuses.
bool have_dbfread() {
    return std::system("/usr/bin/python3 -c 'import dbfread' >/dev/null 2>&1") == 0;
}

// Reads the table with dbfread (raw field bytes, deleted records skipped),
// computes every figure with Decimal and byte comparisons, and compares it
// with kvdb's JSON on standard input; prints each difference.
constexpr const char *kChecker = R"PY(
import json, sys, datetime, dbfread
from decimal import Decimal, ROUND_HALF_UP
table, encoding, where = sys.argv[1], sys.argv[2], sys.argv[3]
ours = json.load(sys.stdin, parse_float=str)
t = dbfread.DBF(table, raw=True, encoding=encoding)
rows = list(t)
if where:
    name = where
    rows = [r for r in rows if r[name][:1] in (b'T', b't', b'Y', b'y')]
def number(b):
    s = b.decode('ascii').strip()
    if not s or '*' in s:
        return None
    try:
        return Decimal(s)
    except Exception:
        return None
def date(b):
    s = b.decode('ascii')
    if len(s) != 8 or not s.isdigit() or int(s[:4]) < 1000:
        return None
    try:
        datetime.date(int(s[:4]), int(s[4:6]), int(s[6:]))
    except ValueError:
        return None
    return s
bad = []
if ours['records'] != len(rows):
    bad.append('records %s != %s' % (ours['records'], len(rows)))
for col, f in zip(ours['columns'], t.fields):
    vals = [r[f.name] for r in rows]
    if f.type == 'C':
        vs = [v for v in vals if v.strip(b' \0')]
        key = lambda v: v
        show = lambda v: v.rstrip(b' \0').decode(encoding)
    elif f.type in 'NF':
        vs = [n for n in (number(v) for v in vals) if n is not None]
        key = lambda v: v.normalize()
        show = lambda v: v
    elif f.type == 'D':
        vs = [d for d in (date(v) for v in vals) if d is not None]
        key = lambda v: v
        show = lambda v: v[:4] + '-' + v[4:6] + '-' + v[6:]
    elif f.type == 'L':
        vs = [v[:1].upper() in b'TY' for v in vals if v[:1].upper() in (b'T', b'Y', b'F', b'N')]
        key = lambda v: v
        show = lambda v: 'T' if v else 'F'
    want = {'blanks': len(vals) - len(vs), 'distinct': len(set(key(v) for v in vs)),
            'min': show(min(vs)) if vs else None, 'max': show(max(vs)) if vs else None}
    if f.type in 'NF' and vs:
        scale = max([f.decimal_count] + [-v.as_tuple().exponent for v in vs])
        q = Decimal(1).scaleb(-scale)
        want['min'], want['max'] = min(vs).quantize(q), max(vs).quantize(q)
        want['sum'] = sum(vs).quantize(q)
        want['mean'] = (sum(vs) / len(vs)).quantize(Decimal(1).scaleb(-scale - 2), ROUND_HALF_UP)
    for k, v in want.items():
        got = col[k]
        if f.type in 'NF' and got is not None and k in ('min', 'max', 'sum', 'mean'):
            got = Decimal(str(got))
            if got != v or str(col[k]) != str(v):
                bad.append('%s %s: %s != %s' % (f.name, k, col[k], v))
        elif got != v:
            bad.append('%s %s: %r != %r' % (f.name, k, got, v))
print('\n'.join(bad))
)PY";

// The table has eight records, one of them deleted, so seven count. AMOUNT has five usable numbers
// among them: 12.50, -7.25, 1000000.01, 0.10 and 4.125. The last raises the scale from 2 to 3, so
// the sum is 1000009.485 and the mean, with two more decimals, 200001.89700; the other two records
// are blanks.
class KvdbStats : public KvdbRun {
  protected:
    void SetUp() override {
        // The base class goes first, because the table is written into dir at the end.
        KvdbRun::SetUp();
        kvfixture::Table t;
        // The order and widths here must match the put calls in row below, which lay the cells out
        // by hand. With the flag a record is 49 bytes long.
        t.fields = {{"NAME", 'C', 12}, {"AMOUNT", 'N', 10, 2}, {"QTY", 'N', 5},
                    {"DAY", 'D', 8},   {"PAID", 'L', 1},      {"RATE", 'F', 12, 4}};
        t.language_driver = 0x02;  // code page 850
        // Builds one record image from text, so that cells can hold what a typed writer would not
        // let through: asterisks, letters in a number, 31 February.
        auto row = [](bool deleted, const std::string &name, const char *amount, const char *qty,
                      const char *day, char paid, const char *rate) {
            std::string r(1, deleted ? '*' : ' ');
            auto put = [&](const std::string &text, size_t width, bool right) {
                // Cutting the text to the width first keeps the unsigned pad length below from
                // wrapping round.
                std::string cell = text.substr(0, width);
                std::string pad(width - cell.size(), ' ');
                r += right ? pad + cell : cell + pad;
            };
            put(name, 12, false);
            put(amount, 10, true);
            put(qty, 5, true);
            put(day, 8, false);
            // The logical field is a single byte and needs no padding.
            r += paid;
            put(rate, 12, true);
            return r;
        };
        // "Müller" and "Øre" in code page 850: their first bytes sort above
        // every ASCII letter.
        t.records = {
            row(false, "Smith", "12.50", "3", "19990131", 'T', "1.5000"),
            row(false, "M\x81ller", "-7.25", "10", "20000229", 'F', "2.2500"),
            row(false, "\x9dre", "1000000.01", "", "20230231", 'Y', "1.0E2"),
            row(false, "", "*********", "7", "", '?', ""),
            row(true, "Zed", "99999.99", "99", "21001231", 'T', "9.0000"),
            row(false, "Smith", "", "3", "00000000", 'N', "-0.1250"),
            row(false, "adams", "0.10", "abc", "18991231", ' ', "3.3333"),
        };
        // A number written left-aligned by another program, with more
        // decimals than the field declares.
        t.records.push_back(row(false, "Baker", "", "", "19991231", 't', ""));
        // AMOUNT begins at offset 13, after the flag and the 12 bytes of NAME, and is 10 wide. The
        // new text must also be exactly 10 characters, or QTY and the fields after it would shift.
        t.records.back().replace(13, 10, "4.125     ");
        kvfixture::write_file((dir / "t.dbf").string(), kvfixture::dbf_bytes(t));
    }

    // kvdb's figures as the checker sees them: "" when they agree.
    std::string differences(const std::vector<std::string> &stats_args, const std::string &where) {
        // stats_args must ask for JSON, as the output is handed to the script unchanged.
        Outcome ours = run(stats_args);
        EXPECT_EQ(ours.status, 0) << ours.err;
        write_file(dir / "check.py", kChecker);
        // The script takes the table, its encoding and the name of a logical field to filter by,
        // empty for no filter. cp850 has to agree with the language driver set in SetUp, or the
        // texts would decode differently on the two sides.
        Outcome theirs = run_program("/usr/bin/python3", {"check.py", "t.dbf", "cp850", where},
                                     ours.out);
        EXPECT_EQ(theirs.status, 0) << theirs.err << "\n" << ours.out;
        return theirs.out;
    }
};

TEST_F(KvdbStats, FiguresAgreeWithPythonOverDbfread) {
    if (!have_dbfread()) GTEST_SKIP() << "python3-dbfread is not installed";
    // Python's print ends an empty list of differences with a newline too, so full agreement is
    // exactly one newline.
    EXPECT_EQ(differences({"stats", "t.dbf", "--format", "json"}, ""), "\n");
    // The filter is given twice, as an expression to kvdb and as a field name to the script, and
    // both must name the same field. It keeps the live records marked T, Y and t: the first Smith,
    // Øre and Baker.
    EXPECT_EQ(differences({"stats", "t.dbf", "--format", "json", "--filter", "PAID"}, "PAID"),
              "\n");
}

TEST_F(KvdbStats, TableFormatFieldsAndErrors) {
    // The names are given in mixed case and against the table's order, where NAME comes before
    // AMOUNT. The output must follow the order asked for.
    Outcome r = run({"stats", "t.dbf", "--fields", "amount,NAME"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Seven live records; the deleted one (99999.99) counts nowhere.
    EXPECT_NE(r.out.find("Records: 7\n"), std::string::npos) << r.out;
    EXPECT_LT(r.out.find("AMOUNT"), r.out.find("NAME")) << r.out;
    // 99999.99 stands in the deleted record alone, so finding it would mean that record was read.
    EXPECT_EQ(r.out.find("99999.99"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1000000.010"), std::string::npos) << r.out;  // raised to 3 decimals
    // Øre is NAME's maximum: its first byte, 0x9D, sorts above the ASCII letters that begin the
    // other names.
    EXPECT_NE(r.out.find("Øre"), std::string::npos) << r.out;          // decoded from 850
    EXPECT_EQ(r.out.find("QTY"), std::string::npos) << r.out;

    Outcome unknown = run({"stats", "t.dbf", "--fields", "NOPE"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("no field NOPE"), std::string::npos) << unknown.err;
    // An unsupported format ends with status 2, whereas an unknown field or a broken filter ends
    // with 1.
    EXPECT_EQ(run({"stats", "t.dbf", "--format", "csv"}).status, 2);
    // The expression breaks off after the plus sign, so it cannot be evaluated even though QTY
    // exists.
    Outcome bad_filter = run({"stats", "t.dbf", "--filter", "QTY +"});
    EXPECT_EQ(bad_filter.status, 1);
}

}  // namespace
