// The kvdbf module in the stock sqlite3 shell and in kvdb sql, over tables
// made with the engine in temporary directories: typed reads, plans through
// the .NTX indexes, joins, writes that keep every index and that other
// readers see, errors that change nothing, locks of other processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kv_fixtures.h"
#include "kvdb_run.h"
#include "kvengine.h"

namespace {

using kvdb_test::file_bytes;
using kvdb_test::Outcome;
namespace fs = std::filesystem;

// Value-initialising the struct zeroes it, and copying at most sizeof f.name - 1 bytes leaves a
// terminating NUL behind the name. A longer name is cut off without any error.
D4FIELD field(const char *name, char type, int16_t width, int16_t decimals) {
    D4FIELD f{};
    std::memcpy(f.name, name, std::min(std::strlen(name), sizeof f.name - 1));
    f.type = type;
    f.width = width;
    f.decimals = decimals;
    return f;
}

// A row of the items table in stored form (text already in code page 850).
struct Item {
    // Numbers and dates are held as the text that goes into the field: an empty string leaves the
    // field blank, and a date is eight digits without separators, such as "20000229".
    std::string name, qty, price, since, active, notes;
    bool deleted = false;
};

// Items: NAME C12, QTY N5, PRICE N8.2, SINCE D, ACTIVE L, NOTES M, in code
// page 850 (.cpg file), with the indexes ITNAME (UPPER(NAME)), ITQTY (QTY)
// and ITSINCE (DTOS(SINCE)+NAME).
std::vector<Item> item_rows() {
    // Tests refer to these rows by record number: they become records 1 to 4 in this order, and
    // record 3 carries the deletion mark. Moving or adding a row here shifts the record numbers
    // and totals expected below.
    std::vector<Item> rows = {
        {"M\x81ller", "3", "12.50", "19991231", "T", "Erste Zeile\r\nzweite"},
        {"Smith", "", "0.99", "", "?", ""},
        {"Gone", "1", "1.00", "20000101", "F", "", true},
        {"smith", "7", "-4.25", "20000229", "N", "Zo\x89"},  // Zoë
    };
    // Row i becomes record i + 5, so the table has 604 records, 603 of them not deleted. QTY runs
    // through 0 to 49 twelve times and sums to 14,700. The day never passes 28, so every date
    // exists: i = 59 gives N059, 9, 59.59 and 20011204.
    for (int i = 0; i < 600; ++i) {
        char name[16], qty[8], price[16], since[16];
        std::snprintf(name, sizeof name, "N%03d", i);
        std::snprintf(qty, sizeof qty, "%d", i % 50);
        std::snprintf(price, sizeof price, "%d.%02d", i, i % 100);
        std::snprintf(since, sizeof since, "2001%02d%02d", i % 12 + 1, i % 28 + 1);
        rows.push_back({name, qty, price, since, i % 2 ? "T" : "F", ""});
    }
    return rows;
}

// While it lives, programs started are given the sanitizers' runtime that a
// sanitized module needs in a shell built without it (sanitizer builds only).
struct ShellEnvironment {
    // The variables are set in this process and inherited by children, so the object has to exist
    // when the child is started. Once started, a child keeps its own copy.
    ShellEnvironment() {
        if (*KV_SANITIZER_PRELOAD == '\0') return;
        ::setenv("LD_PRELOAD", KV_SANITIZER_PRELOAD, 1);
        ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    }
    ~ShellEnvironment() {
        if (*KV_SANITIZER_PRELOAD == '\0') return;
        ::unsetenv("LD_PRELOAD");
        ::unsetenv("ASAN_OPTIONS");
    }
};

// Base of the tests that follow. The engine, running in the test process, makes the tables in dir;
// separate processes then read and change them, and the tests judge printed output, error text and
// the bytes of the files.
class SqlTest : public kvdb_test::KvdbRun {
  protected:
    void make_items() {
        const D4FIELD fields[] = {field("NAME", 'C', 12, 0), field("QTY", 'N', 5, 0),
                                  field("PRICE", 'N', 8, 2), field("SINCE", 'D', 8, 0),
                                  field("ACTIVE", 'L', 1, 0), field("NOTES", 'M', 10, 0)};
        in_dir([&] {
            ASSERT_GE(d4create("items.dbf", 6, fields, 0), 0);
            for (const Item &row : item_rows()) {
                // Starts each record from blanks, so that nothing stored for the previous row is
                // carried into this one.
                d4blank();
                f4r_str(f4ref("NAME"), row.name.c_str());
                f4r_str(f4ref("QTY"), row.qty.c_str());
                f4r_str(f4ref("PRICE"), row.price.c_str());
                f4r_str(f4ref("SINCE"), row.since.c_str());
                f4r_str(f4ref("ACTIVE"), row.active.c_str());
                ASSERT_EQ(d4append(), 0);
                // The memo text and the deletion mark are both applied by record number, which is
                // known only once the record has been appended.
                const int32_t record = d4recno();
                if (!row.notes.empty()) {
                    ASSERT_GE(m3write(f4ref("NOTES"), record, row.notes.c_str(),
                                      static_cast<int16_t>(row.notes.size())),
                              0);
                }
                if (row.deleted) {
                    ASSERT_EQ(d4delete(record), 0);
                }
            }
            // The indexes are made after the last append, so they are built from the complete
            // table.
            ASSERT_GE(i4index("itname.ntx", "UPPER(NAME)", 0, 0), 0);
            ASSERT_GE(i4index("itqty.ntx", "QTY", 0, 0), 0);
            ASSERT_GE(i4index("itsince.ntx", "DTOS(SINCE)+NAME", 0, 0), 0);
            ASSERT_EQ(d4close_all(), 0);
        });
        // Names the code page of the stored text. The expected output depends on it: byte 0x81 has
        // to come back as the ü of Müller.
        kvdb_test::write_file(dir / "items.cpg", "850");
    }

    // Customers (CUSTNO C6 with its index CUSTNO.NTX, NAME C20) and their
    // orders (ORDNO C6, CUSTNO C6, AMOUNT N8.2).
    void make_customers_and_orders() {
        const D4FIELD customer[] = {field("CUSTNO", 'C', 6, 0), field("NAME", 'C', 20, 0)};
        const D4FIELD orders[] = {field("ORDNO", 'C', 6, 0), field("CUSTNO", 'C', 6, 0),
                                  field("AMOUNT", 'N', 8, 2)};
        in_dir([&] {
            ASSERT_GE(d4create("customer.dbf", 2, customer, 0), 0);
            for (int i = 0; i < 300; ++i) {
                d4blank();
                f4r_str(f4ref("CUSTNO"), ("C" + std::to_string(10000 + i)).c_str());
                f4r_str(f4ref("NAME"), ("Customer " + std::to_string(i)).c_str());
                ASSERT_EQ(d4append(), 0);
            }
            // CUSTNO is a field of both tables, so the index is made while customer.dbf is the
            // current table, before orders.dbf is created.
            ASSERT_GE(i4index("custno.ntx", "CUSTNO", 0, 0), 0);
            ASSERT_GE(d4create("orders.dbf", 3, orders, 0), 0);
            for (int i = 0; i < 40; ++i) {
                d4blank();
                f4r_str(f4ref("ORDNO"), ("O" + std::to_string(50000 + i)).c_str());
                // Steps through the customers by sevens: order 2 belongs to C10014 and order 39 to
                // C10273. No customer has more than one order, and most have none.
                f4r_str(f4ref("CUSTNO"), ("C" + std::to_string(10000 + i * 7 % 300)).c_str());
                f4r_str(f4ref("AMOUNT"), (std::to_string(i) + ".50").c_str());
                ASSERT_EQ(d4append(), 0);
            }
            ASSERT_EQ(d4close_all(), 0);
        });
    }

    template <class F>
    void in_dir(F f) {
        // The engine is given bare file names, so the working directory of the whole process is
        // switched while f runs. A failed ASSERT inside f returns from f alone: the tables are
        // still closed and the directory is still put back, but the calling test goes on.
        const fs::path here = fs::current_path();
        fs::current_path(dir);
        f();
        d4close_all();
        fs::current_path(here);
    }

    static std::string load_items() {
        // Each shell starts without a database file, so the module and the table have to be set up
        // again at the head of every script. Index names are given both bare and quoted, which
        // exercises both spellings of the argument.
        return ".load " KVSQLITE_MODULE
               "\nCREATE VIRTUAL TABLE items USING kvdbf('items.dbf', index=itname.ntx, "
               "index=itqty.ntx, index='itsince.ntx');\n";
    }

    // Runs a script in the stock sqlite3 shell.
    Outcome shell(const std::string &script) {
        // Has to stay alive until run_program returns, because the shell is started in there.
        // Every call is a new process, so no transaction or table definition carries over to the
        // next one.
        ShellEnvironment environment;
        return run_program(SQLITE3_SHELL, {"-batch"}, script);
    }

    std::map<std::string, std::vector<uint8_t>> snapshot() {
        // Keyed by file name, so comparing two snapshots notices a file that was added or removed
        // as well as a changed byte.
        std::map<std::string, std::vector<uint8_t>> out;
        for (const auto &entry : fs::directory_iterator(dir))
            out[entry.path().filename().string()] = file_bytes(entry.path());
        return out;
    }
};

TEST_F(SqlTest, ShellReadsEveryFieldTypedAndDecoded) {
    make_items();
    // Record 3 is deleted and stays out of the results unless the query asks for _deleted = 1:
    // rowid <= 4 gives three rows, and the full count is 603 of 604. The bounds of 1e30 lie
    // outside the 64-bit rowid range and 2.5 lies between two rowids; they must give 0 rows and
    // records 1 and 2, not a wrapped or rounded bound.
    Outcome r = shell(load_items() +
                      ".mode quote\n"
                      "SELECT name, qty, price, since, active, notes FROM items WHERE rowid <= 4;\n"
                      "SELECT typeof(qty), typeof(price), typeof(since) FROM items LIMIT 1;\n"
                      "SELECT _recno, name, _deleted FROM items WHERE _deleted = 1;\n"
                      "SELECT count(*) FROM items;\n"
                      "SELECT count(*) FROM items WHERE rowid > 1e30 OR rowid < -1e30;\n"
                      "SELECT count(*) FROM items WHERE rowid BETWEEN -1e30 AND 2.5;\n");
    ASSERT_EQ(r.status, 0) << r.err;
    // Blank QTY and SINCE fields and the logical value "?" come back as NULL, while an empty memo
    // comes back as an empty string. The stored "N" of record 4 reads as 0.
    EXPECT_EQ(r.out,
              "'Müller',3,12.5,'1999-12-31',1,'Erste Zeile\r\nzweite'\n"
              "'Smith',NULL,0.98999999999999999111,NULL,NULL,''\n"
              "'smith',7,-4.25,'2000-02-29',0,'Zoë'\n"
              "'integer','real','text'\n"
              "3,'Gone',1\n"
              "603\n0\n2\n");
}

// Each query runs twice: with the column as it stands, which the module may
// answer through an index, and with "+column", which it cannot; both must
// give the same rows, and the first must use the named index.
TEST_F(SqlTest, PlansUseTheIndexesAndAgreeWithScans) {
    make_items();
    struct Case {
        // The sorted flag is looked at only for queries that contain ORDER BY. It is false for
        // ORDER BY name, since an index on UPPER(NAME) does not give the order of NAME itself, and
        // for ORDER BY qty, _recno, where SQLite still sorts.
        std::string query;  // {c} stands for the constrained column
        std::string plan;   // what EXPLAIN QUERY PLAN must show
        bool sorted;        // the index gives the ORDER BY (no sort of SQLite's own)
    } cases[] = {
        {"SELECT _recno FROM items WHERE {c} = 7", "itqty.ntx (QTY) =", false},
        {"SELECT _recno FROM items WHERE {c} BETWEEN 10 AND 12.5 ORDER BY qty, _recno",
         "itqty.ntx (QTY) > <", false},
        {"SELECT qty FROM items WHERE {c} > 45 ORDER BY qty", "itqty.ntx (QTY) >", true},
        {"SELECT _recno FROM items WHERE {c} = 'Smith' COLLATE NOCASE", "UPPER(NAME)) =",
         false},
        {"SELECT name FROM items WHERE {c} LIKE 'n01%' ORDER BY name", "LIKE prefix", false},
        {"SELECT name FROM items WHERE {c} LIKE 'mü%'", "LIKE prefix", false},
        {"SELECT since FROM items WHERE {c} >= '2001-12-20' ORDER BY since",
         "itsince.ntx (DTOS(SINCE)+NAME) >", true},
        {"SELECT name FROM items WHERE {c} = '2000-02-29'", "itsince.ntx", false},
        // More rows than one batch of the walk, and two cursors on one index.
        {"SELECT count(*), sum(_recno), sum(price) FROM items WHERE {c} >= 1", "itqty.ntx (QTY) >",
         false},
        {"SELECT count(*), sum(b._recno) FROM items a JOIN items b ON b.qty = a.qty "
         "WHERE {c} BETWEEN 5 AND 40",
         "itqty.ntx (QTY) =", false},
    };
    // Runs parallel to cases: entry i is the column put in place of {c} in query i. A new case
    // needs its entry at the same position here.
    const char *columns[] = {"qty",  "qty",   "qty",   "name", "name",
                             "name", "since", "since", "qty",  "a.qty"};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        auto with = [&](const std::string &column) {
            // Replaces the first {c} only, so a query may hold just one placeholder. The argument
            // 3 is the length of "{c}".
            std::string q = c.query;
            q.replace(q.find("{c}"), 3, column);
            return q;
        };
        Outcome plan = shell(load_items() + "EXPLAIN QUERY PLAN " + with(columns[i]) + ";\n");
        ASSERT_EQ(plan.status, 0) << plan.err;
        EXPECT_NE(plan.out.find(c.plan), std::string::npos) << c.query << "\n" << plan.out;
        if (c.query.find("ORDER BY") != std::string::npos) {
            // SQLite shows TEMP B-TREE in the plan when it sorts the rows itself, so its absence
            // means that the order came from the index.
            EXPECT_EQ(plan.out.find("TEMP B-TREE") == std::string::npos, c.sorted)
                << c.query << "\n" << plan.out;
        }
        Outcome indexed = shell(load_items() + with(columns[i]) + ";\n");
        Outcome scanned = shell(load_items() + with(std::string("+") + columns[i]) + ";\n");
        ASSERT_EQ(indexed.status, 0) << indexed.err;
        // Without this check two empty results would agree and the comparison below would prove
        // nothing.
        EXPECT_FALSE(indexed.out.empty()) << c.query;
        // Compares the text, so the order of the rows counts even where the query has no ORDER BY.
        // For qty = 7 the index walk has to give equal keys in record order, 4, 12, 62 and so on,
        // just as the scan does.
        EXPECT_EQ(indexed.out, scanned.out) << c.query;
    }
}

TEST_F(SqlTest, JoinFindsCustomersThroughTheirIndex) {
    make_customers_and_orders();
    const std::string setup = ".load " KVSQLITE_MODULE
                              "\nCREATE VIRTUAL TABLE customer USING kvdbf('customer.dbf', "
                              "index='custno.ntx');\n"
                              "CREATE VIRTUAL TABLE orders USING kvdbf('orders.dbf');\n";
    // Only customer has an index, so the expected plan scans orders and looks up one customer by
    // key for each order.
    const std::string join = "SELECT count(*), sum(o.amount), max(c.name) FROM orders o JOIN "
                             "customer c ON c.custno = o.custno";
    Outcome plan = shell(setup + "EXPLAIN QUERY PLAN " + join + ";\n");
    ASSERT_EQ(plan.status, 0) << plan.err;
    // The number before the colon is the index number the module reports to SQLite, and the text
    // after it is the module's own description. Both are compared literally, so a change to either
    // in the module has to be made here too.
    EXPECT_NE(plan.out.find("SCAN c VIRTUAL TABLE INDEX 19:index custno.ntx (CUSTNO) ="),
              std::string::npos)
        << plan.out;
    Outcome r = shell(setup + join + ";\n");
    ASSERT_EQ(r.status, 0) << r.err;
    // 40 orders of 0.50 .. 39.50; the customers 0, 7, ... 273 (i * 7 % 300).
    EXPECT_EQ(r.out, "40|800.0|Customer 98\n");
}

TEST_F(SqlTest, WritesKeepEveryIndexAndOtherReadersSeeThem) {
    make_items();
    // The count follows from 603 rows: one is inserted, LIKE 'n00%' removes the ten rows N000 to
    // N009, and clearing the mark of record 3 brings one back, which gives 595. The comparison
    // name = 'Smith' respects case and leaves the "smith" of record 4 alone. The inserted row goes
    // to the end as record 605.
    Outcome r = shell(load_items() +
                      "INSERT INTO items (name, qty, price, since, active, notes) VALUES "
                      "('Ökonom', 12, 3.5, '2024-02-29', 1, 'neu: ä');\n"
                      "UPDATE items SET name = 'Schmidt', notes = 'geändert' WHERE name = 'Smith';\n"
                      "UPDATE items SET price = price + 1 WHERE qty = 7;\n"
                      "DELETE FROM items WHERE name LIKE 'n00%';\n"
                      "UPDATE items SET _deleted = 0 WHERE _recno = 3 AND _deleted = 1;\n"
                      "SELECT _recno, name, notes FROM items WHERE rowid IN (2, 3) OR "
                      "name = 'Ökonom';\n"
                      "SELECT count(*) FROM items;\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "2|Schmidt|geändert\n3|Gone|\n605|Ökonom|neu: ä\n595\n");
    // Has kvdb itself compare the table with all three indexes, so an index that missed one of the
    // writes is found even if no query above used it.
    Outcome check = run({"check", "items.dbf", "itname.ntx", "itqty.ntx", "itsince.ntx"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;

    // Perl XBase reads the stored bytes: code page 850, the memo texts, the
    // deletion marks.
    Outcome perl = run_program(
        "perl", {"-MXBase", "-e",
                 "my $t = XBase->new('items.dbf') or die XBase->errstr;"
                 "for my $r (1, 2, 3, 4, 605) { my @v = $t->get_record($r - 1, 'NAME', 'NOTES');"
                 "  print join('|', map { defined $_ ? $_ : '' } @v), \"\\n\" }"});
    // Only a missing Perl module skips the rest; any other failure of the script is caught by the
    // assertion below. The checks above have already run by then.
    if (perl.status != 0 && perl.err.find("Can't locate XBase.pm") != std::string::npos)
        GTEST_SKIP() << "Perl XBase is not installed";
    ASSERT_EQ(perl.status, 0) << perl.err;
    // The leading 0 is the deletion mark, so record 3 is seen as restored by this reader too. The
    // umlauts have to be single bytes of code page 850: 0x84 for ä and 0x99 for Ö.
    EXPECT_EQ(perl.out,
              "0|M\x81ller|Erste Zeile\r\nzweite\n"
              "0|Schmidt|ge\x84ndert\n"
              "0|Gone|\n"
              "0|smith|Zo\x89\n"
              "0|\x99konom|neu: \x84\n");
}

TEST_F(SqlTest, ABadValueFailsItsStatementAndChangesNothing) {
    make_items();
    // Taken once and compared after every case, so the cases must all leave the files exactly as
    // make_items wrote them.
    const auto before = snapshot();
    struct Case {
        std::string statement, error;
    } cases[] = {
        {"UPDATE items SET qty = qty * 10000 WHERE qty IS NOT NULL",
         "field QTY: '100000' does not fit the field's width of 5"},
        {"INSERT INTO items (name) VALUES ('far too long a name')",
         "new row, field NAME: a text of 19 bytes"},
        {"INSERT INTO items (name) VALUES ('5 €')", "new row, field NAME:"},
        {"UPDATE items SET since = '1999-02-30' WHERE _recno = 5",
         "row 5, field SINCE: '1999-02-30' is not a date"},
        {"UPDATE items SET price = 1.234", "row 1, field PRICE: '1.234' has more decimals"},
        {"UPDATE items SET active = 'maybe' WHERE rowid = 1", "field ACTIVE"},
        {"UPDATE items SET _recno = 99 WHERE rowid = 1", "record number of a row cannot change"},
    };
    // In the first case quantities up to 9 still fit, 9 * 10000 being 90000, and the first 10
    // gives 100000, which needs six characters. Rows changed before that point therefore have to
    // be put back, not just the failing one.
    for (const Case &c : cases) {
        Outcome r = shell(load_items() + c.statement + ";\n");
        EXPECT_NE(r.err.find(c.error), std::string::npos) << c.statement << "\n" << r.err;
        // EXPECT_TRUE on the comparison keeps a failure from printing the contents of whole files.
        EXPECT_TRUE(snapshot() == before) << c.statement;
    }
    // Inside a transaction the failed statement alone is undone.
    Outcome r = shell(load_items() +
                      "BEGIN;\n"
                      "UPDATE items SET price = 1 WHERE _recno = 1;\n"
                      "INSERT INTO items (name, qty) VALUES ('kept', 1);\n"
                      "INSERT INTO items (name, qty) VALUES ('lost', 2), ('x', 123456);\n"
                      "UPDATE items SET qty = qty * 10000 WHERE qty IS NOT NULL;\n"
                      "COMMIT;\n"
                      "SELECT price FROM items WHERE _recno = 1;\n"
                      "SELECT count(*), sum(qty) FROM items;\n"
                      "SELECT _recno, name FROM items WHERE _recno > 604;\n");
    // 14,700 of the generated rows, 3 and 7 of the first ones, 1 of the new.
    EXPECT_EQ(r.out, "1.0\n604|14711\n605|kept\n") << r.err;
    Outcome check = run({"check", "items.dbf", "itname.ntx", "itqty.ntx", "itsince.ntx"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
}

// A Visual FoxPro table: its binary fields read as numbers and times, and no
// statement changes it.
TEST_F(SqlTest, FoxProBinaryFieldsAreReadAndTheTableIsNotWritten) {
    kvfixture::Table fox;
    fox.version = 0x30;
    fox.fields = {{"NAME", 'C', 6}, {"CNT", 'I', 4}, {"PRICE", 'Y', 8}, {"RATIO", 'B', 8},
                  {"STAMP", 'T', 8}, {"NOTES", 'M', 4}};
    // A 32-byte file header, six field descriptors of 32 bytes each, one terminator byte and the
    // 263 bytes of the backlink make 488.
    fox.header_length = 32 * 6 + 33 + 263;  // and the backlink area
    // Gives the lowest bytes of the value, least significant first: le(42, 4) is 2A 00 00 00.
    // Negative numbers are passed as unsigned, so their two's complement bytes are stored.
    auto le = [](uint64_t value, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
        return out;
    };
    // RATIO is stored as the bytes of the double itself, while PRICE is an integer in
    // ten-thousandths: 123450 reads as 12.345 and -999900 as -99.99.
    double ratio = 0.125;
    uint64_t ratio_bits;
    std::memcpy(&ratio_bits, &ratio, sizeof ratio);
    // 2021-03-04 is day 2459278; 05:06:07 is 18,367,000 ms.
    fox.records = {" Fox   " + le(static_cast<uint32_t>(-7), 4) + le(123450, 8) + le(ratio_bits, 8) +
                       le(2459278, 4) + le(18367000, 4) + le(8, 4),
                   " Empty " + le(42, 4) + le(static_cast<uint64_t>(-999900), 8) + le(0, 8) +
                       le(0, 4) + le(0, 4) + le(0, 4)};
    kvfixture::write_file((dir / "fox.dbf").string(), kvfixture::dbf_bytes(fox));
    // The memo file: 64-byte blocks, the entry at block 8 a text in
    // Windows-1252 (the table names no other code page).
    std::string fpt(512, '\0');
    // The file ends at 640 bytes, which is ten blocks of 64, so block 10 is the next free one. The
    // first entry starts at 8 * 64 = 512, directly behind the header.
    fpt[3] = 10;  // next free block, big-endian
    fpt[7] = 64;  // block size
    const std::string memo = "Fu\xDF und Fl\xFC" "gel";
    // An entry starts with a four-byte type, 1 for text, and a four-byte length, both big-endian.
    // The explicit 7 keeps the NUL bytes of the literal, and since only the last length byte is
    // filled in, the text has to stay below 256 bytes.
    fpt += std::string("\0\0\0\1\0\0\0", 7) + static_cast<char>(memo.size()) + memo;
    fpt.resize(640, '\0');
    // The name is in capitals while the table is fox.dbf, so the memo file has to be found without
    // regard to case.
    kvdb_test::write_file(dir / "FOX.FPT", fpt);
    const auto before = file_bytes(dir / "fox.dbf");
    Outcome r = shell(".load " KVSQLITE_MODULE
                      "\nCREATE VIRTUAL TABLE fox USING kvdbf('fox.dbf');\n"
                      "SELECT name, cnt, price, ratio, stamp, typeof(cnt), typeof(stamp), notes "
                      "FROM fox;\n"
                      "UPDATE fox SET cnt = 1;\n"
                      "INSERT INTO fox (name) VALUES ('x');\n");
    // A date and time of all zeros reads as NULL, and memo block 0 means that there is no text.
    EXPECT_EQ(r.out, "Fox|-7|12.345|0.125|2021-03-04T05:06:07|integer|text|Fuß und Flügel\n"
                     "Empty|42|-99.99|0.0||integer|null|\n");
    EXPECT_NE(r.err.find("fox.dbf is a table of the FoxPro family, which is read but not changed"),
              std::string::npos)
        << r.err;
    // The message above would be found even if only one of the two statements were refused; the
    // bytes show that neither changed the table.
    EXPECT_TRUE(file_bytes(dir / "fox.dbf") == before);
    // kvdb reads the memo file through the same reader.
    Outcome dump = run({"dump", "fox.dbf", "--format", "csv", "--fields", "NAME,NOTES"});
    EXPECT_EQ(dump.out, "NAME,NOTES\r\nFox,Fuß und Flügel\r\nEmpty,\r\n") << dump.err;
}

// A child process that opens the items table and holds a lock until told
// to let go.
class LockHolder {
  public:
    // Returns once the child has reported its lock, so the caller can rely on it being held. The
    // up pipe carries that report, and closing the down pipe is the signal to let go.
    LockHolder(const fs::path &dir, int32_t record) {
        int up[2], down[2];
        EXPECT_EQ(::pipe(up), 0);
        EXPECT_EQ(::pipe(down), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(up[0]);
            ::close(down[1]);
            // The child leaves by _exit, so it does not run the test program's exit handlers or
            // flush its buffered output a second time. It has closed its own copy of the down
            // pipe's write end; otherwise it would never see the parent close it.
            if (::chdir(dir.c_str()) != 0) ::_exit(2);
            d4lock_wait(0);
            if (d4use("items.dbf") < 0 || d4lock(record, 0) != 0) ::_exit(3);
            char c = 'L';
            if (::write(up[1], &c, 1) != 1) ::_exit(4);
            (void)::read(down[0], &c, 1);
            ::_exit(0);
        }
        ::close(up[1]);
        ::close(down[0]);
        up_ = up[0];
        down_ = down[1];
        char c = 0;
        // If the child gives up early, its end of the pipe closes and read returns 0, so the test
        // fails here instead of hanging.
        EXPECT_EQ(::read(up_, &c, 1), 1);
    }
    ~LockHolder() {
        ::close(down_);
        ::close(up_);
        // Waiting for the child makes sure that it has ended, and its lock with it, before the
        // next statement of the test runs.
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }

  private:
    pid_t pid_;
    int up_, down_;
};

TEST_F(SqlTest, ALockOfAnotherProgramFailsTheWriteAndChangesNothing) {
    make_items();
    const auto before = snapshot();
    {
        // Record 2 has a blank QTY and is not among the rows the UPDATE selects. The write has to
        // fail all the same, so a lock on one record is enough to stop a change to others.
        LockHolder holder(dir, 2);
        Outcome r = shell(load_items() + "UPDATE items SET qty = 1 WHERE qty = 3;\n");
        EXPECT_NE(r.err.find("items.dbf is locked by another program"), std::string::npos)
            << r.err;
        EXPECT_TRUE(snapshot() == before);
        // Reading the records it does not hold goes on.
        Outcome read = shell(load_items() + "SELECT name FROM items WHERE rowid = 1;\n");
        EXPECT_EQ(read.out, "Müller\n") << read.err;
    }
    // The same statement succeeds once the holder is gone, which shows that the lock was what
    // stopped it.
    Outcome r = shell(load_items() + "UPDATE items SET qty = 1 WHERE qty = 3;\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(snapshot() == before);
}

// A shell kept running: statements go in by a pipe, and a marker line
// tells when they have run.
class LiveShell {
  public:
    explicit LiveShell(const fs::path &dir) {
        int in[2], out[2];
        EXPECT_EQ(::pipe(in), 0);
        EXPECT_EQ(::pipe(out), 0);
        // Needed only until the fork: the child has its own copy of the variables when this object
        // removes them at the end of the constructor.
        ShellEnvironment environment;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(out[1], 2);
            // The shell must not keep the write end of its own input open, or it would never see
            // end of file when the destructor closes in_. Its errors share the pipe of its output,
            // so run returns both.
            for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
            if (::chdir(dir.c_str()) != 0) ::_exit(127);
            ::execlp(SQLITE3_SHELL, SQLITE3_SHELL, "-batch", nullptr);
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~LiveShell() {
        ::close(in_);
        ::close(out_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    // Runs the statements and returns what they printed.
    std::string run(const std::string &statements) {
        // The statements have to be complete, with their final semicolon, or the marker would be
        // taken as part of them and never printed. The output mode has to stay the default too, as
        // a quoted marker would not be recognised.
        const std::string text = statements + "\nSELECT 'ok-done';\n";
        EXPECT_EQ(::write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        std::string got;
        char buffer[4096];
        while (got.find("ok-done\n") == std::string::npos) {
            const ssize_t n = ::read(out_, buffer, sizeof buffer);
            // The shell has ended or the read failed. The marker is then missing, and the substr
            // below returns everything received so far.
            if (n <= 0) break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got.substr(0, got.find("ok-done\n"));
    }

  private:
    pid_t pid_;
    int in_, out_;
};

TEST_F(SqlTest, ATransactionHoldsTheTableItWroteUntilCommit) {
    make_items();
    LiveShell live(dir);
    live.run(load_items());
    // The empty string also means that no error was printed, as error output arrives in the same
    // text.
    EXPECT_EQ(live.run("BEGIN; UPDATE items SET qty = 9 WHERE _recno = 1;"), "");
    // Tries the lock from this process, a different one from the shell's. Waiting is switched off
    // so that a conflict returns at once, and closing the tables drops a lock that was obtained,
    // so the probe does not get in the shell's way. A table that cannot be opened gives -1,
    // distinct from the -2 expected for a conflict.
    auto try_lock = [&](int32_t record) {
        const fs::path here = fs::current_path();
        fs::current_path(dir);
        d4lock_wait(0);
        const int16_t ref = d4use("items.dbf");
        const int16_t rc = ref < 0 ? -1 : d4lock(record, 0);
        d4close_all();
        d4lock_wait(1);
        fs::current_path(here);
        return rc;
    };
    EXPECT_EQ(try_lock(1), -2);  // the record it wrote
    EXPECT_EQ(try_lock(0), -2);  // and appends
    EXPECT_EQ(live.run("COMMIT;"), "");
    EXPECT_EQ(try_lock(1), 0);
    EXPECT_EQ(live.run("SELECT qty FROM items WHERE _recno = 1;"), "9\n");
}

TEST_F(SqlTest, AScanWhileAnotherProgramAppendsSeesOnlyWholeRecords) {
    const D4FIELD fields[] = {field("A", 'C', 40, 0), field("B", 'C', 40, 0)};
    // The table is created and closed before the fork, so the child opens it for itself and shares
    // no open table with the parent.
    in_dir([&] { ASSERT_GE(d4create("pairs.dbf", 2, fields, 0), 0); });
    int down[2];
    ASSERT_EQ(::pipe(down), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(down[1]);
        ::fcntl(down[0], F_SETFL, O_NONBLOCK);
        if (::chdir(dir.c_str()) != 0 || d4use("pairs.dbf") < 0) ::_exit(2);
        d4lock_wait(0);
        for (int n = 0;; ++n) {
            char c;
            // The pipe is non-blocking: read gives -1 while the parent keeps its end open and 0
            // once that is closed, which ends the loop.
            if (::read(down[0], &c, 1) >= 0) break;  // told to stop (or the pipe closed)
            // Both fields get the same letter forty times, so a record read half written would
            // show A and B that differ.
            const std::string text(40, static_cast<char>('a' + n % 26));
            d4blank();
            f4r_str(f4ref("A"), text.c_str());
            f4r_str(f4ref("B"), text.c_str());
            d4append();  // a lock conflict is simply tried again
            d4unlock(-1);
        }
        ::_exit(0);
    }
    ::close(down[0]);
    // The comparison a <> b is not true when A is NULL, so that case has to be asked for
    // separately.
    const std::string script = ".load " KVSQLITE_MODULE
                               "\nCREATE VIRTUAL TABLE pairs USING kvdbf('pairs.dbf');\n"
                               "SELECT count(*) FROM pairs WHERE a <> b OR a IS NULL;\n";
    // Each run is a new shell that meets the growing table at another moment.
    for (int i = 0; i < 15; ++i) {
        Outcome r = shell(script);
        EXPECT_EQ(r.out, "0\n") << r.err;
    }
    // Shows that the child really appended records; on an empty table the zero counts above would
    // mean nothing.
    Outcome count = shell(".load " KVSQLITE_MODULE
                          "\nCREATE VIRTUAL TABLE pairs USING kvdbf('pairs.dbf');\n"
                          "SELECT count(*) > 0 FROM pairs;\n");
    EXPECT_EQ(count.out, "1\n");
    ::close(down[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(SqlTest, KvdbSqlExposesADataDirectoryWithItsRegisteredIndexes) {
    make_items();
    const D4FIELD fields[] = {field("FILE_NAME", 'C', 8, 0), field("INDEX_NAME", 'C', 8, 0),
                              field("INDEX_EXPR", 'C', 64, 0)};
    in_dir([&] {
        ASSERT_GE(d4create("KVINDEX.DBF", 3, fields, 0), 0);
        // File and index names are registered in capitals and without extensions, while the files
        // on disk are items.dbf, itqty.ntx and itname.ntx. ITSINCE is left out on purpose.
        const char *rows[][3] = {{"ITEMS", "ITQTY", "QTY"}, {"ITEMS", "ITNAME", "UPPER(NAME)"}};
        for (const auto &row : rows) {
            d4blank();
            f4r_str(f4ref("FILE_NAME"), row[0]);
            f4r_str(f4ref("INDEX_NAME"), row[1]);
            f4r_str(f4ref("INDEX_EXPR"), row[2]);
            ASSERT_EQ(d4append(), 0);
        }
        ASSERT_GE(i4index("KVINDEX.NTX", "FILE_NAME+INDEX_NAME", 0, 0), 0);
    });
    Outcome plan = run({"sql", "--dir", ".", "--format", "csv",
                        "EXPLAIN QUERY PLAN SELECT * FROM items WHERE qty = 7"});
    ASSERT_EQ(plan.status, 0) << plan.err;
    EXPECT_NE(plan.out.find("itqty.ntx (QTY) ="), std::string::npos) << plan.out;

    Outcome json = run({"sql", "--dir", ".", "--format", "json",
                        "SELECT name, qty, since, notes FROM items WHERE qty = 7 AND name LIKE 's%'"});
    ASSERT_EQ(json.status, 0) << json.err;
    // Only record 4 fits: "Smith" has no quantity, and the generated names begin with N. The keys
    // are the table's field names in capitals, although the query writes them in lower case.
    EXPECT_EQ(json.out,
              "[\n {\"NAME\": \"smith\", \"QTY\": 7, \"SINCE\": \"2000-02-29\", \"NOTES\": "
              "\"Zoë\"}\n]\n");

    // Statements from standard input, a write among them; kvdb check then
    // finds both registered indexes in order (the third one was not open and
    // so is out of date: registered indexes are the ones kept).
    Outcome script = run({"sql", "--dir", ".", "--format", "csv"},
                         "UPDATE items SET qty = 8, name = 'Neu' WHERE qty = 7;\n"
                         "SELECT count(*), sum(qty) FROM items WHERE name = 'Neu';\n");
    ASSERT_EQ(script.status, 0) << script.err;
    // Quantity 7 occurs in record 4 and in twelve generated rows, so 13 rows are set to 8 and sum
    // to 104.
    EXPECT_EQ(script.out, "count(*),sum(qty)\n13,104\n");
    Outcome check = run({"check", "items.dbf", "itname.ntx", "itqty.ntx"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;

    Outcome bad = run({"sql", "--dir", ".", "SELECT nothing_here FROM items"});
    // A failed statement has to show in the exit status as well as in the message, which is
    // SQLite's own.
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("no such column: nothing_here"), std::string::npos) << bad.err;
}

}  // namespace
