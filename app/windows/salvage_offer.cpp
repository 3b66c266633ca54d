// The salvage of a damaged table from the directory: the question, the new
// table and its report beside it.
#include "windows/salvage_offer.h"

#include <unistd.h>

#include <fstream>

#include "core/app_state.h"
#include "core/error_box.h"
#include "core/open_by_name.h"
#include "kvengine.h"
#include "table_salvage.h"

namespace kv::app {

namespace {

// The file of the data directory under its spelling on disk, "" when none.
std::string on_disk(const std::string &base_name, const std::string &extension) {
    const std::string wanted = app().data_file(base_name, extension);
    char found[1024];
    if (u4name_on_disk(wanted.c_str(), found, sizeof found, nullptr) < 0) return {};
    // A failed lookup and a name with no file behind it both give "", which callers take as "no
    // such file".
    return ::access(found, F_OK) == 0 ? std::string(found) : std::string();
}

}  // namespace

// Keeps names within eight characters: CUSTOMER gives the stem CUSTOM and first CUSTOMS1, then
// CUSTOMS2 if that is taken. Returns "" when no free name turns up.
std::string salvage_name(const std::string &base_name) {
    const std::string stem = upper(trim_right(base_name)).substr(0, 6);
    for (int n = 1; n < 100; ++n) {
        const std::string name = (stem + "S" + std::to_string(n)).substr(0, 8);
        // The memo file's name must be free too, since the salvage may write a .DBT beside the new
        // table.
        if (on_disk(name, kTableExtension).empty() && on_disk(name, ".DBT").empty()) return name;
    }
    return {};
}

// True only when a new table was written. A missing file, a sound header, a refusal and a failed
// salvage all give false.
bool offer_salvage(WindowId owner, const std::string &base_name) {
    const std::string table = on_disk(base_name, kTableExtension);
    if (table.empty()) return false;
    const std::string name = trim_right(base_name);
    try {
        const kv::salvage::RawTable raw(table, on_disk(base_name, ".DBT"));
        // Without a header fault there is nothing to offer, and without fields nothing to build a
        // table from; both end silently. The test also guarantees that front() below has an
        // element.
        if (raw.header_faults().empty() || raw.fields().empty()) return false;
        const std::string target = salvage_name(name);
        if (target.empty()) return false;
        std::string reason = raw.header_faults().front().reason;
        // Keeps the part before the first semicolon for the question; a reason without one stays
        // whole, as find() then gives npos.
        reason = reason.substr(0, reason.find(';'));
        const std::string question =
            upper(name) + " is damaged: " + reason +
            ".\n\nSalvage what can be read into a new table " + target +
            " in the data directory?  The damaged file is not changed.";
        // Nothing has been written up to here, so any answer but yes leaves the directory as it
        // was.
        if (platform().message_box(owner, question, kCaption, MessageIcon::question,
                                   MessageButtons::yes_no) != MessageResult::yes)
            return false;
        const AppState &a = app();
        // An empty memo path is passed when the table has no memo fields.
        const kv::salvage::SalvageResult result = kv::salvage::salvage_table(
            raw, a.data_file(target, ".DBF"), raw.has_memo_fields() ? a.data_file(target, ".DBT") : "");
        const std::string report_path = a.data_file(target, ".TXT");
        {
            // The enclosing block closes the stream, so the report is flushed before the message
            // names it.
            std::ofstream report(report_path, std::ios::trunc);
            report << "Salvage of " << table << "\n";
            for (const kv::salvage::LintFault &fault : result.report)
                report << fault.describe() << "\n";
        }
        platform().message_box(
            owner,
            "Salvaged " + std::to_string(result.records) + " records into " + target + ".DBF; " +
                std::to_string(result.report.size()) +
                (result.report.size() == 1 ? " fault or value that could not be read is"
                                           : " faults and values that could not be read are") +
                " listed in " + target + ".TXT.  File, Import dbf... enters the table in the "
                "directory.",
            kCaption, MessageIcon::information, MessageButtons::ok);
        return true;
    } catch (const kv::salvage::SalvageError &e) {
        // Also reached when reading the damaged table throws, in which case this box appears
        // without the question having been asked.
        platform().message_box(owner, std::string("The salvage failed: ") + e.what(), kCaption,
                               MessageIcon::exclamation, MessageButtons::ok);
        return false;
    }
}

}  // namespace kv::app
