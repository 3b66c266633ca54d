// check without indexes and salvage: a table judged byte by byte, and what
// can be read of a damaged table and memo file copied into a new clean
// table with a report of every value that could not be read.  Neither
// changes the damaged files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>

#include "kvdb.h"
#include "table_salvage.h"

namespace kvdb {

using kv::salvage::counts_words;
using kv::salvage::LintFault;
using kv::salvage::RawTable;

namespace {

namespace fs = std::filesystem;

// Turns a typed table name into the files on disk, opens them as a RawTable and prints one line
// for each LintFault. cmd_lint passes the table to lint_table and exits with an error if there is
// any fault; cmd_salvage passes it to salvage_table with output paths checked beforehand, and
// exits with success however long the report is. In both, a SalvageError ends the command through
// fail, and the figures for the closing line live outside the try block because the RawTable ends
// with it.
struct Files {
    std::string table, memo;  // as on disk ("" for no memo file)
};

// The table file and its memo file for a name the user typed.
Files files_of(const std::string &name) {
    std::string path = absolute_path(name);
    if (!has_extension(fs::path(path).filename().string())) path += ".DBF";
    Files files;
    files.table = spelling_on_disk(path);
    if (!exists_in_any_case(path)) fail("cannot open " + name + ": no such table file");
    std::string memo = files.table;
    // An extension was added above if the name lacked one, so the last dot is the file name's and
    // not a directory's: /data/v1.2/CUST became /data/v1.2/CUST.DBF, and its memo is looked for as
    // /data/v1.2/CUST.DBT.
    const size_t dot = memo.rfind('.');
    memo = memo.substr(0, dot) + ".DBT";
    // An absent memo file is no error here; the name just stays empty.
    if (exists_in_any_case(memo)) files.memo = spelling_on_disk(memo);
    return files;
}

}  // namespace

int cmd_lint(const Args &args) {
    const Files files = files_of(args.positional[0]);
    std::vector<LintFault> faults;
    int64_t records = 0;
    size_t fields = 0;
    try {
        const RawTable table(files.table, files.memo);
        faults = kv::salvage::lint_table(table);
        records = table.records();
        fields = table.fields().size();
    } catch (const kv::salvage::SalvageError &e) {
        fail(e.what());
    }
    for (const LintFault &fault : faults) std::printf("%s\n", fault.describe().c_str());
    if (faults.empty()) {
        std::printf("%s: no faults in %lld records of %zu fields\n", args.positional[0].c_str(),
                    static_cast<long long>(records), fields);
        return kExitOk;
    }
    std::printf("%s: %zu fault%s: %s\n", args.positional[0].c_str(), faults.size(),
                faults.size() == 1 ? "" : "s", counts_words(faults).c_str());
    return kExitError;
}

int cmd_salvage(const Args &args) {
    const Files files = files_of(args.positional[0]);
    std::string out = absolute_path(args.positional[1]);
    check_output_name(out);
    const std::string out_base = fs::path(out).filename().string();
    // One lowercase letter is enough for the lowercase extension: OUT becomes OUT.DBF, but Out
    // becomes Out.dbf.
    if (!has_extension(out_base)) out += std::any_of(out_base.begin(), out_base.end(), ::islower) ? ".dbf" : ".DBF";
    std::string memo_out;
    if (auto memo = args.value("memo")) {
        memo_out = absolute_path(*memo);
        check_output_name(memo_out);
    }
    kv::salvage::SalvageResult result;
    size_t fields = 0;
    try {
        const RawTable table(files.table, files.memo);
        if (table.fields().empty()) fail(args.positional[0] + ": no field descriptor can be read");
        fields = table.fields().size();
        // Without --memo, a name is derived only for a table with memo fields; out has its
        // extension by now, so out.dbf gives out.dbt beside it.
        if (memo_out.empty() && table.has_memo_fields()) {
            const std::string base = out.substr(0, out.rfind('.'));
            memo_out =
                base + (std::any_of(out_base.begin(), out_base.end(), ::islower) ? ".dbt" : ".DBT");
        }
        // Both targets are tested before salvage_table runs, so a clash on the memo name is found
        // before a new table is begun. Case is ignored, so cust.dbf blocks CUST.DBF, and the
        // damaged table itself is refused as output.
        for (const std::string &target : {out, memo_out}) {
            if (!target.empty() && exists_in_any_case(target))
                fail(target + " exists; salvage writes a new table and never replaces a file");
        }
        result = kv::salvage::salvage_table(table, out, memo_out);
    } catch (const kv::salvage::SalvageError &e) {
        fail(e.what());
    }
    const std::vector<LintFault> &report = result.report;
    const int64_t written = result.records;
    for (const LintFault &fault : report) std::printf("%s\n", fault.describe().c_str());
    std::printf("salvaged %lld records of %zu fields from %s into %s%s%s; %zu value%s or fault%s "
                "reported%s%s\n",
                static_cast<long long>(written), fields, args.positional[0].c_str(),
                args.positional[1].c_str(), memo_out.empty() ? "" : " and ",
                memo_out.empty() ? "" : fs::path(memo_out).filename().c_str(), report.size(),
                report.size() == 1 ? "" : "s", report.size() == 1 ? "" : "s",
                report.empty() ? "" : ": ", counts_words(report).c_str());
    return kExitOk;
}

}  // namespace kvdb
