// kvdb migrate against a PostgreSQL server of the test's own: types,
// values in a DOS code page, memos, indexes, the verification report and
// the failures it must catch.
#include "kv_fixtures.h"
#include "kvdb_run.h"
#include "pg_server.h"

namespace kvdb_test {
namespace {

// Builds dBASE and FoxPro tables, has the kvdb program carry them into PostgreSQL, and judges the
// result by exit status, printed report and what psql reads back. One server serves the whole
// suite through this pointer, while SetUp creates a separate database per test, so tables left by
// one test cannot disturb another. The server must therefore exist before the first SetUp and
// outlive the last test body. Where the server, a Python module or the Korvane program cannot be
// had, the tests that need it are skipped, not failed.
kvpg::Server *server = nullptr;

// SetUp picks the database name, and sql() and migrate() fall back on it, so a test body seldom
// has to pass one.
class Migrate : public KvdbRun {
  protected:
    // GoogleTest calls this once before the suite's first test. The suite owns the server from
    // here until TearDownTestSuite deletes it.
    static void SetUpTestSuite() { server = new kvpg::Server(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        // The skip returns from SetUp before a directory or database is made, and GoogleTest then
        // leaves the test body out.
        if (!server->running()) GTEST_SKIP() << "no PostgreSQL server: " << server->why_not();
        KvdbRun::SetUp();
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The number is raised before use, so the first test to get here works in t_1, the next in
        // t_2.
        database = "t_" + std::to_string(++databases);
        // The statement goes through the postgres database because psql has to connect somewhere
        // and the new database does not exist yet. An ASSERT stops the test here, as nothing after
        // it could work without the database.
        ASSERT_EQ(sql("CREATE DATABASE " + database, "postgres"), "") << name;
    }
    // Runs SQL through psql; the unaligned output without the trailing newline.
    std::string sql(const std::string &statements, const std::string &db = "") {
        // The list begins with the program itself, which is why args[0] is run and the rest is
        // passed as its arguments.
        std::vector<std::string> args = server->psql(db.empty() ? database : db);
        // With these switches a row prints as its bare values joined by a bar, without header or
        // row count. NULL and an empty string both print as nothing, so two bars side by side in
        // an expected text can mean either.
        args.insert(args.end(), {"-A", "-t", "-F", "|", "-c", statements});
        Outcome r = run_program(args[0], {args.begin() + 1, args.end()});
        // A failed statement is recorded without ending the test; the caller still gets whatever
        // was printed.
        EXPECT_EQ(r.status, 0) << r.err;
        while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
        return r.out;
    }
    // Carries the test's own directory into the test's own database. Options in extra go after the
    // two positional arguments.
    Outcome migrate(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"migrate", dir.string(), server->uri(database)};
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args);
    }
    std::string database;
    // Static, because the tests share one server while GoogleTest makes a new fixture object for
    // each; a plain member would start at zero again and the names would collide.
    static inline int databases = 0;
};

using kvfixture::Field;

// A record image: the flag and each value padded (numbers: aligned right)
// to its field's width.
std::string record(const std::vector<Field> &fields, char flag,
                   const std::vector<std::string> &values) {
    // In a DBF file a blank flag marks a live record and an asterisk a deleted one.
    std::string out(1, flag);
    for (size_t k = 0; k < fields.size(); ++k) {
        const std::string &v = values[k];
        // The subtraction is unsigned, so a value must not be longer than its field, and values
        // needs an entry for each field, an empty string for a blank. "123.45" in a field of width
        // 10 gets a pad of 4.
        const size_t pad = static_cast<size_t>(fields[k].width) - v.size();
        // Only type N is aligned right. A memo's block number has type M and would end up on the
        // left, so callers pass it already padded to ten characters.
        out += fields[k].type == 'N' ? std::string(pad, ' ') + v : v + std::string(pad, ' ');
    }
    return out;
}

// A table in code page 850 with every dBASE type, a memo, a deleted record
// and blanks.
void write_people(const fs::path &dir) {
    kvfixture::Table t;
    t.fields = {{"CODE", 'C', 6}, {"NAME", 'C', 20}, {"AMOUNT", 'N', 10, 2},
                {"DUE", 'D', 8},  {"PAID", 'L', 1},  {"NOTES", 'M', 10}};
    t.language_driver = 0x02;  // code page 850
    // Record 2 is deleted, which leaves a gap in the numbering to be checked later. The others
    // hold characters that SQL quoting or COPY text treat specially (apostrophe, backslash, tab),
    // a leap day, a logical "?" and blanks.
    t.records = {
        record(t.fields, ' ', {"A1", "M\x81ller", "123.45", "19910315", "T", "         1"}),
        record(t.fields, '*', {"Z9", "gone", "1.00", "19910101", "F", ""}),
        record(t.fields, ' ', {"B2", "O'Br\xE1 \\ en", "-0.5", "", "?", ""}),
        record(t.fields, ' ', {"C3", "Tab\there", "1234567.50", "20000229", "N", ""}),
    };
    kvfixture::write_file((dir / "PEOPLE.DBF").string(), kvfixture::dbf_bytes(t));
    // The literal is split after \xE1 because the following e is a hexadecimal digit and would
    // otherwise be read as part of the escape.
    kvfixture::write_file((dir / "PEOPLE.DBT").string(),
                          kvfixture::dbt_bytes("PEOPLE", "Gr\x81\xE1" "e\r\nzwei"));
}

// The steps build on each other in one database: carry, refuse a second carry, verify, change the
// server's rows, verify again, replace. Moving a step changes what the later ones find.
TEST_F(Migrate, CarriesTypesValuesCodePageAndMemosExactly) {
    write_people(dir);
    ASSERT_EQ(run({"index", "PEOPLE", "PEOPLE_N", "UPPER(NAME)"}).status, 0);
    // This key is computed from two fields, so it has no counterpart among the indexes migrate
    // creates. The run must say so and still end with status 0.
    ASSERT_EQ(run({"index", "PEOPLE", "PEOPLE_A", "STR(AMOUNT,10,2)+CODE"}).status, 0);
    Outcome r = migrate({"--index", "people=PEOPLE_N.NTX", "--index", "people=PEOPLE_A.NTX"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("PEOPLE.DBF -> public.people: 3 records, 3 rows"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("1 deleted records not carried"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("verified"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("the key STR(AMOUNT,10,2)+CODE is neither a field nor UPPER"),
              std::string::npos)
        << r.out;

    // The declared types are read from the server's catalog, as the values alone would not show a
    // wrong length or scale. The _recno column comes first, ahead of the table's own fields.
    EXPECT_EQ(sql("SELECT column_name || ' ' || format_type(atttypid, atttypmod) "
                  "FROM information_schema.columns c JOIN pg_attribute a ON "
                  "a.attrelid = 'people'::regclass AND a.attname = c.column_name "
                  "WHERE table_name = 'people' ORDER BY ordinal_position"),
              "_recno integer\ncode character varying(6)\nname character varying(20)\n"
              "amount numeric(10,2)\ndue date\npaid boolean\nnotes text");
    // _recno keeps the position in the file, so the deleted record 2 leaves 1, 3 and 4. The amount
    // -0.5 comes back as -0.50 from the scale of 2, "N" as false, and "?" as NULL.
    EXPECT_EQ(sql("SELECT _recno, code, name, amount, due, paid, notes FROM people ORDER BY 1"),
              "1|A1|Müller|123.45|1991-03-15|t|Grüße\r\nzwei\n"
              "3|B2|O'Brß \\ en|-0.50|||\n"
              "4|C3|Tab\there|1234567.50|2000-02-29|f|");
    // Two indexes are expected, the primary key on _recno and the one for UPPER(NAME); the STR key
    // must have left none behind.
    EXPECT_EQ(sql("SELECT indexdef FROM pg_indexes WHERE tablename = 'people' ORDER BY 1"),
              "CREATE INDEX people_people_n ON public.people USING btree (upper((name)::text))\n"
              "CREATE UNIQUE INDEX people_pkey ON public.people USING btree (_recno)");

    // A second run refuses to overwrite; --verify finds it clean;
    // a value changed on the server is named by table, record and field.
    r = migrate();
    EXPECT_EQ(r.status, 1);
    // The name t_1 holds because this test is the first to take a number from databases. A test
    // that creates a database before it would shift the number.
    EXPECT_NE(r.out.find("NOT MIGRATED: database t_1 already holds a table \"public\".\"people\""),
              std::string::npos)
        << r.out;
    r = migrate({"--verify"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // One value is moved by 0.01, the smallest step the column can hold, and one row is removed,
    // so the report has to tell a changed field from a missing record.
    sql("UPDATE people SET amount = 123.46 WHERE _recno = 1; DELETE FROM people WHERE _recno = 4");
    r = migrate({"--verify"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("VERIFICATION FAILED"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("people record 1 field AMOUNT: the table holds '123.45', the server "
                         "'123.46'"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("people record 4: the record is missing on the server"),
              std::string::npos)
        << r.out;
    // --replace carries it again.
    r = migrate({"--replace"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// A value that does not fit makes the run end with status 1, yet its row is still carried, with
// NULL or a rounded number in that place. A sound table beside it must not suffer.
TEST_F(Migrate, ValuesThatCannotBeCarriedExactlyFailTheTable) {
    kvfixture::Table t;
    t.fields = {{"ID", 'N', 4}, {"DUE", 'D', 8}, {"PRICE", 'N', 5, 1}, {"NAME", 'C', 4}};
    // 19910230 has eight digits but names 30 February. "12.25" fills the width of 5 yet has one
    // decimal more than declared.
    t.records = {record(t.fields, ' ', {"1", "19910230", "1.5", "ok"}),
                 record(t.fields, ' ', {"2", "00000000", "*****", "\x81x"}),
                 record(t.fields, ' ', {"3", "19991231", "12.25", "x"})};
    kvfixture::write_file((dir / "bad.dbf").string(), kvfixture::dbf_bytes(t));
    kvfixture::Table good;
    good.fields = {{"ID", 'N', 4}};
    good.records = {record(good.fields, ' ', {"7"})};
    kvfixture::write_file((dir / "good.dbf").string(), kvfixture::dbf_bytes(good));
    // Code page 437 is named by a .cpg file beside the table: 0x81 is ü.
    write_file(dir / "bad.cpg", "437");

    Outcome r = migrate();
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("bad record 1 field DUE: the stored text '19910230' is not a date; "
                         "carried as NULL"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("bad record 2 field PRICE: the stored text '*****' is not a number"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("bad record 3 field PRICE: '12.25' has more decimals than NUMERIC(5,1)"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("record 2 field DUE"), std::string::npos) << r.out;  // a blank date
    EXPECT_NE(r.out.find("good.dbf -> public.good: 1 records, 1 rows"), std::string::npos);
    // The directory holds two tables and both were loaded, so the one counted as failed is among
    // the two migrated.
    EXPECT_NE(r.out.find("2 tables migrated, 1 failed"), std::string::npos) << r.out;
    // The server rounds 12.25 to one decimal, giving 12.3, which is why the report has to mention
    // it. Row 2 shows NULL for both the zero date and the asterisks.
    EXPECT_EQ(sql("SELECT _recno, due, price, name FROM bad ORDER BY 1"),
              "1||1.5|ok\n2|||üx\n3|1999-12-31|12.3|x");

    // A table whose memo file is missing is named, the others still carried.
    kvfixture::Table memo;
    memo.fields = {{"ID", 'N', 4}, {"NOTE", 'M', 10}};
    // The record points at memo block 1, but no memo file is written beside the table.
    memo.records = {record(memo.fields, ' ', {"1", "         1"})};
    kvfixture::write_file((dir / "memo.dbf").string(), kvfixture::dbf_bytes(memo));
    // bad and good already exist from the first run and would be refused without --replace.
    r = migrate({"--replace"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("memo.dbf -> public.memo: NOT MIGRATED"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("good.dbf -> public.good: 1 records, 1 rows"), std::string::npos)
        << r.out;
    // The refused table must leave nothing on the server, not even an empty one.
    EXPECT_EQ(sql("SELECT count(*) FROM pg_tables WHERE tablename = 'memo'"), "0");
}

TEST_F(Migrate, FoxProTypesAreCarriedAsIntegerNumericTimestampAndDouble) {
    // The script names fox.dbf without a path, so it has to run with dir as its working directory
    // for migrate to find the table.
    Outcome made = run_program(
        "/usr/bin/python3",
        {"-c", "import dbf, datetime\n"
               "t = dbf.Table('fox.dbf', 'CNT I; PRICE Y; STAMP T; RATIO B; NOTES M', "
               "dbf_type='vfp', codepage='cp1252')\n"
               "t.open(dbf.READ_WRITE)\n"
               "t.append((42, 123456.7891, datetime.datetime(2021, 3, 4, 5, 6, 7), 0.1, 'ü'))\n"
               "t.append((-7, -99.99, None, 1e300, ''))\n"
               "t.close()\n"});
    if (made.status != 0) GTEST_SKIP() << "python3-dbf is not installed: " << made.err;
    Outcome r = migrate();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The condition attnum > 0 leaves out PostgreSQL's system columns, which have negative
    // numbers.
    EXPECT_EQ(sql("SELECT string_agg(attname || ' ' || format_type(atttypid, atttypmod), ', ' "
                  "ORDER BY attnum) FROM pg_attribute WHERE attrelid = 'fox'::regclass AND "
                  "attnum > 0"),
              "_recno integer, cnt integer, price numeric(19,4), stamp timestamp without time "
              "zone, ratio double precision, notes text");
    // Currency keeps four decimals, so -99.99 reads -99.9900. The missing timestamp comes back as
    // NULL, and 0.1 and 1e300 must survive as doubles without stray digits.
    EXPECT_EQ(sql("SELECT cnt, price, stamp, ratio, notes FROM fox ORDER BY _recno"),
              "42|123456.7891|2021-03-04 05:06:07|0.1|ü\n-7|-99.9900||1e+300|");
}

TEST_F(Migrate, TheDemoDirectoryIsCarriedWithItsDictionaryIndexes) {
    const std::string korvane = fs::path(KVDB_PROGRAM).parent_path() / "Korvane";
    if (!fs::exists(korvane)) GTEST_SKIP() << "the Korvane program is not built";
    ::setenv("KORVANE_PASSWORD", "demo", 1);
    Outcome setup = run_program(korvane, {"--setup", (dir / "demo").string(), "--demo", "--ini",
                                          (dir / "KV.INI").string()});
    ASSERT_EQ(setup.status, 0) << setup.err;
    // The schema does not exist yet: migrate has to report that and stop, not create it. The same
    // call is repeated below once the schema is there.
    Outcome r = run({"migrate", (dir / "demo").string(), server->uri(database), "--schema",
                     "demo"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find("has no schema \"demo\""), std::string::npos) << r.err;
    sql("CREATE SCHEMA demo");
    r = run({"migrate", (dir / "demo").string(), server->uri(database), "--schema", "demo"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("FAILED"), std::string::npos) << r.out;
    // Every table of the directory, each with its dictionary's simple keys.
    size_t tables = 0;
    // Both spellings of the extension are counted, since file names are case-sensitive here. The
    // total is then held against the server's catalog and the summary line.
    for (const auto &e : fs::directory_iterator(dir / "demo"))
        if (e.path().extension() == ".DBF" || e.path().extension() == ".dbf") ++tables;
    EXPECT_EQ(sql("SELECT count(*) FROM pg_tables WHERE schemaname = 'demo'"),
              std::to_string(tables));
    // No --index option was given, so an index other than a primary key's, which PostgreSQL names
    // with the ending _pkey, must come from the dictionary.
    EXPECT_NE(sql("SELECT count(*) FROM pg_indexes WHERE schemaname = 'demo' AND indexname NOT "
                  "LIKE '%_pkey'"),
              "0");
    EXPECT_NE(r.out.find(std::to_string(tables) + " tables migrated, 0 failed"),
              std::string::npos)
        << r.out;
}

TEST_F(Migrate, AFailedConnectionNamesNoPassword) {
    write_people(dir);
    // The database nodb is never created, so the connection fails while the address carries a
    // password that could leak into the message.
    Outcome r = run({"migrate", dir.string(),
                     "postgresql://postgres:s3cret-word@/nodb?host=" + server->socket_dir() +
                         "&port=" + std::to_string(server->port())});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot connect to the PostgreSQL server"), std::string::npos) << r.err;
    // Both streams are joined before the search, so the password may show up in neither.
    EXPECT_EQ((r.out + r.err).find("s3cret-word"), std::string::npos) << r.err;
    // Here the server is reachable and the source directory is what is missing.
    r = run({"migrate", (dir / "missing").string(), server->uri(database)});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("is not a directory"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace kvdb_test
