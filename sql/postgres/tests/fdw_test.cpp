// kvdbf_fdw in a PostgreSQL server of the test's own: import of a
// directory, typed values in a DOS code page, index seeks that EXPLAIN
// shows, writes that keep every index and that an error, a rollback or a
// lock held by another program leaves without trace.
#include <sys/wait.h>

#include "kv_fixtures.h"
#include "kvdb_run.h"
#include "pg_server.h"

namespace kvdb_test {
namespace {

// One server is shared by the whole suite; tests keep apart by a database and a scratch directory
// of their own. It stays null when KVDBF_MODULE is empty, so SetUp has to test for that before it
// touches the pointer.
kvpg::Server *server = nullptr;

// The usual path through a test is write_tables, then import, then SQL through sql or error, with
// the files checked by kvdb from outside the server. Each SQL call is a psql run of its own, so
// SET, PREPARE, SET ROLE and an open transaction end with that call: statements that depend on
// them must stand in the same string.
class Fdw : public KvdbRun {
  protected:
    static void SetUpTestSuite() {
        if (std::string(KVDBF_MODULE).empty()) return;
        server = new kvpg::Server({{KVDBF_MODULE}, {KVDBF_CONTROL, KVDBF_SCRIPT}});
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        // This test comes before the one on server->running() because server is null in this case.
        // A skip here also ends SetUp, so no database is made and the test body does not run.
        if (std::string(KVDBF_MODULE).empty())
            GTEST_SKIP() << "kvdbf_fdw is not built in the sanitizer build: a module built with "
                            "the sanitizers cannot be loaded into the stock postgres binary";
        if (!server->running()) GTEST_SKIP() << "no PostgreSQL server: " << server->why_not();
        KvdbRun::SetUp();
        // The counter goes up before it is used, so the first test gets f_1, the next f_2; the
        // same name serves the database and its scratch directory.
        database = "f_" + std::to_string(++databases);
        data = server->scratch(database);
        // Sent to the postgres database, since the test's own does not exist yet. It is the only
        // statement in its call: CREATE DATABASE cannot run inside a transaction block.
        ASSERT_EQ(psql("CREATE DATABASE " + database, "postgres").status, 0);
    }
    Outcome psql(const std::string &statements, const std::string &db = "") {
        std::vector<std::string> args = server->psql(db.empty() ? database : db);
        // Unaligned rows without headings, so a result compares as plain text such as B2|smith.
        // NULL prints as nothing and looks the same as an empty string.
        args.insert(args.end(), {"-A", "-t", "-F", "|", "-c", statements});
        // The first element is the program and the rest its arguments. Trailing newlines are cut
        // afterwards, so a query without rows compares equal to "".
        Outcome r = run_program(args[0], {args.begin() + 1, args.end()});
        while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
        return r;
    }
    // The output of statements that must succeed.
    std::string sql(const std::string &statements) {
        Outcome r = psql(statements);
        // EXPECT and not ASSERT, because GoogleTest's ASSERT macros work only in functions that
        // return void. The caller goes on with whatever was printed.
        EXPECT_EQ(r.status, 0) << statements << "\n" << r.err;
        return r.out;
    }
    // The error of a statement that must fail.
    std::string error(const std::string &statements) {
        Outcome r = psql(statements);
        EXPECT_NE(r.status, 0) << statements << "\n" << r.out;
        return r.err;
    }
    Outcome kvdb(std::vector<std::string> args) { return run(args); }
    std::string path(const std::string &file) const { return (data / file).string(); }

    // PEOPLE in code page 850 with a memo and three indexes; ORDERS with
    // one.  Then handed to the server's user.
    void write_tables() {
        kvfixture::Table t;
        t.fields = {{"CODE", 'C', 6}, {"NAME", 'C', 20}, {"AMOUNT", 'N', 10, 2},
                    {"DUE", 'D', 8},  {"PAID", 'L', 1},  {"NOTES", 'M', 10}};
        t.language_driver = 0x02;  // code page 850
        // Builds one record: the deletion flag, then each value filled with blanks to its field's
        // width, numbers to the right and the rest to the left. "-0.50" in AMOUNT (width 10) gets
        // five blanks in front. The caller must give one value per field, none longer than its
        // field, because pad is unsigned and would wrap around.
        auto row = [&](char flag, std::vector<std::string> v) {
            std::string out(1, flag);
            for (size_t k = 0; k < t.fields.size(); ++k) {
                const size_t pad = static_cast<size_t>(t.fields[k].width) - v[k].size();
                out += t.fields[k].type == 'N' ? std::string(pad, ' ') + v[k]
                                                : v[k] + std::string(pad, ' ');
            }
            return out;
        };
        // Five records, of which '*' marks Z9 as deleted. The others cover the odd values: a blank
        // date, number and memo, '?' for an unknown logical, and two names that differ only in
        // case. The "1" in NOTES points to the memo entry written below.
        t.records = {row(' ', {"A1", "M\x81ller", "123.45", "19910315", "T", "1"}),
                     row('*', {"Z9", "Gone", "1.00", "19910101", "F", ""}),
                     row(' ', {"B2", "smith", "-0.50", "", "?", ""}),
                     row(' ', {"C3", "Smith", "", "20000229", "N", ""}),
                     row(' ', {"D4", "Jones", "7000.00", "19991231", "F", ""})};
        kvfixture::write_file(path("PEOPLE.DBF"), kvfixture::dbf_bytes(t));
        // The literal is split before the e because a hex escape takes every hex digit that
        // follows: "\xE1e" would be read as one escape. In code page 850 the bytes 81 and E1 are ü
        // and ß.
        kvfixture::write_file(path("PEOPLE.DBT"),
                              kvfixture::dbt_bytes("PEOPLE", "Gr\x81\xE1" "e\r\nzwei"));
        ASSERT_EQ(kvdb({"index", path("PEOPLE"), path("P_CODE"), "CODE"}).status, 0);
        // smith and Smith both give the key SMITH, so this index holds a duplicate key.
        ASSERT_EQ(kvdb({"index", path("PEOPLE"), path("P_NAME"), "UPPER(NAME)"}).status, 0);
        ASSERT_EQ(kvdb({"index", path("PEOPLE"), path("P_AMT"), "AMOUNT"}).status, 0);
        // The key starts with the date as eight digits, 19910315 for A1, followed by the code. A
        // condition on DUE alone can therefore bound the front of the key.
        ASSERT_EQ(kvdb({"index", path("PEOPLE"), path("P_DUE"), "DTOS(DUE)+CODE"}).status, 0);
        ASSERT_EQ(kvdb({"create", path("ORDERS"), "CODE:C:6", "QTY:N:5:0"}).status, 0);
        // A1 has two orders, 3 and 5, and C3 has one; B2 and D4 have none and drop out of an inner
        // join.
        ASSERT_EQ(kvdb({"import", path("ORDERS"), "-"}, "CODE,QTY\nA1,3\nC3,4\nA1,5\n").status,
                  0);
        ASSERT_EQ(kvdb({"index", path("ORDERS"), path("O_CODE"), "CODE"}).status, 0);
        // Comes last so that the tables, the memo file and the indexes all exist when the
        // directory is handed over.
        server->give_to_server(data);
    }
    Outcome kvdb(std::vector<std::string> args, const std::string &input) {
        return run(args, input);
    }
    void import() {
        // Needs the files of write_tables in place. The indexes option lists table=file pairs and
        // repeats the table for each further index. IMPORT demands a remote schema name, here dbf;
        // the dictionary test passes x. The directory goes into the SQL unescaped, so its path
        // must not contain a single quote.
        sql("CREATE EXTENSION kvdbf_fdw; CREATE SERVER files FOREIGN DATA WRAPPER kvdbf_fdw "
            "OPTIONS (directory '" + data.string() + "'); "
            "IMPORT FOREIGN SCHEMA dbf FROM SERVER files INTO public OPTIONS (indexes "
            "'people=P_CODE.NTX,people=P_NAME.NTX,people=P_AMT.NTX,people=P_DUE.NTX,orders=O_CODE.NTX')");
    }
    // Every index checked by kvdb against its table.
    void expect_indexes_good() {
        // Only the first pair spells out its type; the bare braces after it take theirs from it.
        for (auto [table, ntx] : {std::pair{"PEOPLE", "P_CODE"}, {"PEOPLE", "P_NAME"},
                                  {"PEOPLE", "P_AMT"}, {"PEOPLE", "P_DUE"},
                                  {"ORDERS", "O_CODE"}}) {
            Outcome r = kvdb({"check", path(table), path(ntx)});
            EXPECT_EQ(r.status, 0) << ntx << ": " << r.out << r.err;
        }
    }
    // The table file's bytes after the date of its last update.  (Undone
    // writes still count as an update; an index that had keys moved and
    // moved back counts the changes in its header, as other programs
    // expect, and a memo written and undone leaves its entry unused in the
    // memo file: the values and expect_indexes_good check those.)
    std::vector<uint8_t> files() {
        std::vector<uint8_t> bytes = file_bytes(path("PEOPLE.DBF"));
        // Removes bytes 1 to 3 and keeps byte 0. The record count in the header stays in the
        // comparison, so an undone INSERT must restore that as well as the records.
        bytes.erase(bytes.begin() + 1, bytes.begin() + 4);
        return bytes;
    }
    // The fixed order lets two results be compared as strings, wherever the records lie in the
    // file.
    static constexpr const char *kAll = "SELECT * FROM people ORDER BY code";

    std::string database;
    fs::path data;
    // Static because GoogleTest makes a new fixture object for each test; a plain member would
    // start again at 0 and repeat f_1.
    static inline int databases = 0;
};

TEST_F(Fdw, ImportGivesExactTypesAndValuesInTheCodePage) {
    write_tables();
    import();
    EXPECT_EQ(sql("SELECT attname || ' ' || format_type(atttypid, atttypmod) FROM pg_attribute "
                  "WHERE attrelid = 'people'::regclass AND attnum > 0 ORDER BY attnum"),
              "code character varying(6)\nname character varying(20)\namount numeric(10,2)\n"
              "due date\npaid boolean\nnotes text");
    // The deleted record is not there; blanks are NULL.
    EXPECT_EQ(sql("SELECT code, name, amount, due, paid, notes FROM people ORDER BY code"),
              "A1|Müller|123.45|1991-03-15|t|Grüße\r\nzwei\nB2|smith|-0.50|||\n"
              "C3|Smith||2000-02-29|f|\nD4|Jones|7000.00|1999-12-31|f|");
    // IS NOT TRUE takes in the NULL of B2 as well as the false of C3 and D4, hence 3 rows. The sum
    // is -0.50 + 7000.00 = 6999.50, as C3 has no amount.
    EXPECT_EQ(sql("SELECT count(*), sum(amount) FROM people WHERE paid IS NOT TRUE"), "3|6999.50");
    EXPECT_EQ(sql("SELECT p.name, sum(o.qty) FROM people p JOIN orders o ON o.code = p.code "
                  "GROUP BY p.name ORDER BY 1"),
              "Müller|8\nSmith|4");
    // -1 means the table was never analyzed, so PostgreSQL has no row count of its own. The 5 in
    // the plan below has to come from the wrapper and includes the deleted record, though a scan
    // returns four rows.
    EXPECT_EQ(sql("SELECT reltuples FROM pg_class WHERE relname = 'people'"), "-1");
    EXPECT_NE(sql("EXPLAIN SELECT * FROM people").find("rows=5"), std::string::npos);
}

TEST_F(Fdw, IndexKeysServeEqualityRangesAndOrder) {
    write_tables();
    import();
    // Each row pairs a query with its plan and its answer. For 0 <= amount < 7000 only A1 (123.45)
    // is left: B2 is below, D4 sits on the open end and C3 is NULL. The last two must show no
    // index: the name key is UPPER(NAME), which does not answer name = 'Smith', and a text range
    // on code is expected to run without a seek.
    struct Case {
        const char *query;
        const char *plan;  // what EXPLAIN must show; "" for no index
        const char *rows;
    } cases[] = {
        {"SELECT name FROM people WHERE code = 'C3'", "Index Seek: key = 'C3'", "Smith"},
        {"SELECT name FROM people WHERE 'B2' = code", "Index: P_CODE.NTX (CODE)", "smith"},
        {"SELECT code FROM people WHERE upper(name) = 'SMITH' ORDER BY code",
         "Index: P_NAME.NTX (UPPER(NAME))", "B2\nC3"},
        {"SELECT code FROM people WHERE amount >= 0 AND amount < 7000 ORDER BY code",
         "Index Seek: key >= '0' and key < '7000'", "A1"},
        {"SELECT code FROM people WHERE amount > 123.45", "Index: P_AMT.NTX (AMOUNT)", "D4"},
        {"SELECT code FROM people WHERE code = 'Z9'", "Index Seek", ""},
        // A key that begins with the field bounds its leading part.
        {"SELECT code FROM people WHERE due > '1991-03-15' AND due <= '2000-02-29' ORDER BY 1",
         "Index: P_DUE.NTX (DTOS(DUE)+CODE)", "C3\nD4"},
        {"SELECT code FROM people WHERE due = '1991-03-15'", "Index: P_DUE.NTX", "A1"},
        {"SELECT code FROM people WHERE code = 'nothere'", "Index Seek", ""},
        {"SELECT code FROM people WHERE name = 'Smith'", "", "C3"},
        {"SELECT code FROM people WHERE code < 'B'", "", "A1"},
    };
    for (const Case &c : cases) {
        const std::string plan = sql(std::string("EXPLAIN ") + c.query);
        // The plan and the rows are checked apart: a seek that shows up in EXPLAIN could still
        // return wrong rows, and a full scan could return the right ones.
        if (*c.plan) EXPECT_NE(plan.find(c.plan), std::string::npos) << c.query << "\n" << plan;
        else EXPECT_EQ(plan.find("Index"), std::string::npos) << c.query << "\n" << plan;
        EXPECT_EQ(sql(c.query), c.rows) << c.query;
    }
    // A parameter of a prepared statement, and the outer row of a nested
    // loop, are sought as well.
    const std::string prepared = sql(
        "SET plan_cache_mode = force_generic_plan; PREPARE q(text) AS SELECT name FROM people "
        "WHERE code = $1; EXPLAIN EXECUTE q('C3'); EXECUTE q('C3'); EXECUTE q(NULL)");
    // The forced generic plan keeps $1 as a parameter; a plan made for the given value could show
    // 'C3' instead. EXECUTE q(NULL) only has to run without an error.
    EXPECT_NE(prepared.find("Index Seek: key = $1"), std::string::npos) << prepared;
    EXPECT_NE(prepared.find("\nSmith"), std::string::npos) << prepared;
    const std::string join = "SELECT o.qty, p.name FROM orders o JOIN people p ON p.code = o.code "
                             "ORDER BY o.qty";
    // With hash and merge joins off the planner is left with a nested loop, and without
    // materializing the inner side is sought anew for each outer row.
    const std::string nested = sql("SET enable_hashjoin = off; SET enable_mergejoin = off; "
                                   "SET enable_material = off; EXPLAIN " + join + "; " + join);
    EXPECT_NE(nested.find("Index Seek: key = (the outer row's value)"), std::string::npos)
        << nested;
    // Sorted by quantity the codes run A1, C3, A1, so Müller has to be found again after a seek
    // for another key.
    EXPECT_NE(nested.find("3|Müller\n4|Smith\n5|Müller"), std::string::npos) << nested;
    // ORDER BY a numeric key comes from the index (no Sort), nulls last.
    const std::string plan = sql("EXPLAIN SELECT code, amount FROM people ORDER BY amount");
    EXPECT_EQ(plan.find("Sort"), std::string::npos) << plan;
    EXPECT_NE(plan.find("Index Order"), std::string::npos) << plan;
    // C3 has no amount and must come last, as PostgreSQL's ascending order puts nulls at the end;
    // the index order has to agree, since no Sort step would correct it.
    EXPECT_EQ(sql("SELECT code FROM people ORDER BY amount"), "B2\nA1\nD4\nC3");
    // Only the columns asked for are read.
    EXPECT_NE(sql("EXPLAIN VERBOSE SELECT code FROM people WHERE paid").find("Fields Read: 2"),
              std::string::npos);
}

TEST_F(Fdw, WritesKeepTheIndexesAndOtherReadersSeeThem) {
    write_tables();
    import();
    sql("INSERT INTO people (code, name, amount, due, paid, notes) VALUES "
        "('E5', 'Ørsted', 12.5, '2001-02-03', true, 'ß memo'), ('F6', 'Zoë', NULL, NULL, NULL, "
        "NULL)");
    // Changes CODE and AMOUNT together, so the keys in P_CODE, P_AMT and P_DUE, which contains
    // CODE, all have to move; the key in P_NAME stays.
    sql("UPDATE people SET code = 'A0', amount = amount + 1 WHERE code = 'A1'");
    // Matches C3 only, since the comparison minds case and B2 is smith. C3 had no memo before, so
    // this gives it its first one.
    sql("UPDATE people SET notes = 'neu: ü' WHERE name = 'Smith'");
    sql("DELETE FROM people WHERE upper(name) = 'JONES'");
    EXPECT_EQ(sql("SELECT code, name, amount, due, paid, notes FROM people ORDER BY code"),
              "A0|Müller|124.45|1991-03-15|t|Grüße\r\nzwei\nB2|smith|-0.50|||\n"
              "C3|Smith||2000-02-29|f|neu: ü\nE5|Ørsted|12.50|2001-02-03|t|ß memo\n"
              "F6|Zoë||||");
    // Finds the row by its new key, which works only if the UPDATE put A0 into the index.
    EXPECT_EQ(sql("SELECT name FROM people WHERE code = 'A0'"), "Müller");
    expect_indexes_good();
    // Another reader sees the code page's bytes, the deletion mark and the memo.
    Outcome r = run_program("/usr/bin/python3",
                            {"-c", "import dbfread\n"
                                   "for r in dbfread.DBF('" + path("PEOPLE.DBF") +
                                       "', encoding='cp850', load=True).deleted:\n"
                                   "    print('deleted', r['CODE'], r['NAME'])\n"
                                   "for r in dbfread.DBF('" + path("PEOPLE.DBF") +
                                       "', encoding='cp850'):\n"
                                   "    print(r['CODE'], r['NAME'], r['AMOUNT'], r['NOTES'])\n"});
    // A failed Python run, for instance without the dbfread module, counts as a failure of the
    // test and not as a skip.
    if (r.status == 0) {
        // Live rows come in file order, with the inserted ones at the end. Z9 was deleted in the
        // fixture and D4 by the DELETE above; both records are still in the file, only marked.
        EXPECT_EQ(r.out,
                  "deleted Z9 Gone\ndeleted D4 Jones\n"
                  "A0 Müller 124.45 Grüße\r\nzwei\nB2 smith -0.5 None\nC3 Smith None neu: ü\n"
                  "E5 Ørsted 12.5 ß memo\nF6 Zoë None None\n");
    } else {
        ADD_FAILURE() << "dbfread could not read the table: " << r.err;
    }
}

TEST_F(Fdw, AFailedStatementOrRollbackLeavesTheFilesAsTheyWere) {
    write_tables();
    import();
    // Taken once, after the import, and compared after all the failures and the rollback below, so
    // a trace left by any of them shows.
    const auto before = files();
    const std::string rows = sql(kAll);
    // A character the code page cannot hold; a number too wide; a text too
    // long for the field, met on a later row after earlier rows were written.
    EXPECT_NE(error("UPDATE people SET name = 'price €5' WHERE code = 'A1'").find("€"),
              std::string::npos);
    // 99999999.50 satisfies numeric(10,2), with eight digits before the point and two after, but
    // takes 11 characters with the point and the field has 10. PostgreSQL's type check lets it
    // pass, so the wrapper has to refuse it.
    EXPECT_NE(error("INSERT INTO people (code, amount) VALUES ('X', 99999999.5)")
                  .find("does not fit"),
              std::string::npos);
    // A1, B2 and C3 would become A1x, B2x and C3x; TOOLONG has seven characters for a width of
    // six. D4 is the last record in the file, so the rows before it have to be put back.
    EXPECT_NE(error("UPDATE people SET code = CASE WHEN code = 'D4' THEN 'TOOLONG' ELSE "
                    "code || 'x' END")
                  .find("character varying(6)"),
              std::string::npos);
    // The column is plain text, which sets no such limit in PostgreSQL; the bound in the message
    // is the wrapper's.
    EXPECT_NE(error("UPDATE people SET notes = repeat('x', 40000) WHERE code = 'A1'").find("32766"),
              std::string::npos);
    // An insert, a delete and a memo change undone together, so each kind of write has to be
    // reversed in the table and in its indexes.
    sql("BEGIN; INSERT INTO people (code) VALUES ('R1'); DELETE FROM people WHERE code = 'B2'; "
        "UPDATE people SET notes = 'changed' WHERE code = 'A1'; ROLLBACK");
    EXPECT_TRUE(files() == before) << "the table changed";
    EXPECT_EQ(sql(kAll), rows);
    expect_indexes_good();
    // A savepoint rolled back undoes only what came after it.
    sql("BEGIN; UPDATE people SET name = 'Kept' WHERE code = 'B2'; SAVEPOINT s; "
        "UPDATE people SET name = 'Undone' WHERE code = 'C3'; ROLLBACK TO s; COMMIT");
    EXPECT_EQ(sql("SELECT code, name FROM people WHERE code IN ('B2', 'C3') ORDER BY 1"),
              "B2|Kept\nC3|Smith");
    // P_NAME must now hold KEPT for B2 and still SMITH for C3, although both keys changed inside
    // the one transaction.
    expect_indexes_good();
}

TEST_F(Fdw, ARecordLockOfAnotherProgramStopsTheWrite) {
    write_tables();
    import();
    const auto before = files();
    // ready carries the child's report to the parent, done the parent's signal to let go.
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // Another program: holds record 1 locked until told to stop.
        d4lock_wait(0);
        const int16_t ref = d4use(path("PEOPLE.DBF").c_str());
        // 'y' only if the table opened and the lock was granted; otherwise the parent stops at its
        // check, since the test would prove nothing without the lock.
        char word = (ref >= 0 && d4lock(1, 0) == 0) ? 'y' : 'n';
        // _exit leaves out the exit handlers and static destructors that the child inherited from
        // the test program. The codes 2 and 3 tell which pipe call failed.
        if (::write(ready[1], &word, 1) != 1) ::_exit(2);
        // Blocks with the lock held until the parent writes its byte.
        if (::read(done[0], &word, 1) != 1) ::_exit(3);
        ::_exit(0);
    }
    char word = 0;
    // Waits for the report, so the UPDATE below cannot run before the lock is in place.
    ASSERT_EQ(::read(ready[0], &word, 1), 1);
    ASSERT_EQ(word, 'y');
    // A1 is record 1, the one the child holds. The INSERT after it adds a new record and must be
    // refused all the same.
    const std::string failure = error("UPDATE people SET amount = 1 WHERE code = 'A1'");
    EXPECT_NE(failure.find("locked by another program"), std::string::npos) << failure;
    EXPECT_NE(error("INSERT INTO people (code) VALUES ('Q1')").find("locked"), std::string::npos);
    EXPECT_TRUE(files() == before) << "written past the lock";
    word = 'x';
    ASSERT_EQ(::write(done[1], &word, 1), 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child has ended by now, and its lock with it, so the same UPDATE can be tried again and
    // must succeed.
    EXPECT_EQ(status, 0);
    sql("UPDATE people SET amount = 1 WHERE code = 'A1'");
    EXPECT_EQ(sql("SELECT amount FROM people WHERE code = 'A1'"), "1.00");
}

TEST_F(Fdw, OnlyTrustedRolesNameTheDirectoryAndNamesStayInIt) {
    write_tables();
    // clerk gets every grant that PostgreSQL itself asks for, so the refusals below come from the
    // wrapper's own checks. A role belongs to the whole server and not to one database, so no
    // other test of the suite may create the same name.
    sql("CREATE EXTENSION kvdbf_fdw; CREATE ROLE clerk LOGIN; GRANT USAGE ON FOREIGN DATA "
        "WRAPPER kvdbf_fdw TO clerk; CREATE SERVER files FOREIGN DATA WRAPPER kvdbf_fdw OPTIONS "
        "(directory '" + data.string() + "'); GRANT USAGE ON FOREIGN SERVER files TO clerk; "
        "GRANT CREATE ON SCHEMA public TO clerk");
    EXPECT_NE(error("SET ROLE clerk; CREATE SERVER mine FOREIGN DATA WRAPPER kvdbf_fdw OPTIONS "
                    "(directory '/etc')")
                  .find("only superuser"),
              std::string::npos);
    EXPECT_NE(error("SET ROLE clerk; CREATE FOREIGN TABLE p (code text) SERVER files OPTIONS "
                    "(table '../../etc/passwd')")
                  .find("not a file name of the server's directory"),
              std::string::npos);
    // Runs without SET ROLE, so the rule on names holds for the superuser too. The first index
    // name is acceptable and the second is not: each entry of the list has to be checked.
    EXPECT_NE(error("CREATE FOREIGN TABLE p (code text) SERVER files OPTIONS (table 'PEOPLE.DBF', "
                    "indexes 'P_CODE.NTX,/etc/x.ntx')")
                  .find("not a file name"),
              std::string::npos);
    EXPECT_NE(error("CREATE SERVER rel FOREIGN DATA WRAPPER kvdbf_fdw OPTIONS (directory 'x')")
                  .find("absolute path"),
              std::string::npos);
    // A table option that names no table gives the engine's reason.
    sql("CREATE FOREIGN TABLE missing (code text) SERVER files OPTIONS (table 'NONE.DBF')");
    // Creating the table succeeded because the option is a proper file name; that the file is
    // absent comes out only when the table is read.
    EXPECT_NE(error("SELECT * FROM missing").find("NONE"), std::string::npos);
}

TEST_F(Fdw, TheDictionaryOfADataDirectoryNamesTheIndexes) {
    // The program is looked for beside the kvdb binary; without it the test is skipped.
    const std::string korvane = fs::path(KVDB_PROGRAM).parent_path() / "Korvane";
    if (!fs::exists(korvane)) GTEST_SKIP() << "the Korvane program is not built";
    ::setenv("KORVANE_PASSWORD", "demo", 1);
    // Lies inside data, so handing data to the server's user below covers the generated files as
    // well.
    const fs::path demo = data / "demo";
    Outcome setup =
        run_program(korvane, {"--setup", demo.string(), "--demo", "--ini", (dir / "KV.INI").string()});
    ASSERT_EQ(setup.status, 0) << setup.err;
    server->give_to_server(data);
    // No indexes option is given here, unlike in import(), so whatever the tables carry was found
    // in the directory itself.
    sql("CREATE EXTENSION kvdbf_fdw; CREATE SERVER demo FOREIGN DATA WRAPPER kvdbf_fdw OPTIONS "
        "(directory '" + demo.string() + "'); CREATE SCHEMA d; "
        "IMPORT FOREIGN SCHEMA x FROM SERVER demo INTO d");
    // Each foreign table carries the indexes kvindex registers for it.
    const std::string indexed =
        sql("SELECT c.relname || ' ' || array_to_string(ftoptions, ' ') FROM pg_foreign_table f "
            "JOIN pg_class c ON c.oid = f.ftrelid WHERE c.relname = 'kvfiles'");
    EXPECT_NE(indexed.find("indexes="), std::string::npos) << indexed;
    EXPECT_NE(sql("SELECT count(*) FROM d.kvfiles"), "0");
    // The registered index must also be used by the planner, not just be listed among the table's
    // options.
    const std::string plan = sql("EXPLAIN SELECT * FROM d.kvfiles WHERE file_name = 'KVFILES'");
    EXPECT_NE(plan.find("Index"), std::string::npos) << plan;
}

}  // namespace
}  // namespace kvdb_test
