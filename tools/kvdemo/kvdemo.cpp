// kvdemo: sets up a sample customer table in a directory and prints it.
// Shows the engine's create, append, field and positioning routines at work.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "kvengine.h"

namespace {

// Fills a CUSTOMER table with generated records if the given directory has none, then prints
// whichever table is there as a text grid. main either opens or creates the table, selects it and
// hands over to print_table, which reads through the engine's current selection and uses its
// argument only for the closing line. The exit status is 2 for wrong usage, 1 for a failure or a
// record count that does not match, and 0 otherwise.
constexpr const char *kTableName = "CUSTOMER";
// Twelve first names times three last names give 36 distinct pairs. A larger count would make i /
// 12 run past the end of the last-name list.
constexpr int kSampleRecords = 36;

D4FIELD field(const char *name, char type, int16_t width, int16_t decimals) {
    D4FIELD f{};
    // The struct starts zeroed and the last byte is never written, so the name stays
    // NUL-terminated even when it is cut.
    std::strncpy(f.name, name, sizeof f.name - 1);
    f.type = type;
    f.width = width;
    f.decimals = decimals;
    return f;
}

// True when the directory holds the table under any spelling of its name.
bool table_exists(const std::filesystem::path &dir) {
    std::error_code ec;
    // With the error_code overload, a directory that cannot be opened yields an empty range, and
    // the answer is false.
    for (const auto &entry : std::filesystem::directory_iterator(dir, ec)) {
        std::string name = entry.path().filename().string();
        // The cast matters because toupper is undefined for negative char values.
        for (char &c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (name == std::string(kTableName) + ".DBF") return true;
    }
    return false;
}

int16_t create_sample(const std::string &table) {
    const D4FIELD fields[] = {
        field("CUSTNO", 'C', 6, 0),   field("NAME", 'C', 22, 0), field("CITY", 'C', 14, 0),
        field("BALANCE", 'N', 10, 2), field("SINCE", 'D', 8, 0), field("ACTIVE", 'L', 1, 0),
    };
    int16_t ref = d4create(table.c_str(), static_cast<int16_t>(std::size(fields)), fields, 1);
    if (ref < 0) return -1;

    static const char *const first[] = {"Ada",   "Bruno", "Clara", "Dmitri", "Elena", "Farid",
                                        "Greta", "Hugo",  "Ines",  "Jonas",  "Kira",  "Luca"};
    static const char *const last[] = {"Keller", "Moreau", "Novak"};
    static const char *const cities[] = {"Basel", "Lyon", "Ghent", "Porto", "Graz", "Turku"};
    const F4REF custno = f4ref("CUSTNO"), name = f4ref("NAME"), city = f4ref("CITY"),
                balance = f4ref("BALANCE"), since = f4ref("SINCE"), active = f4ref("ACTIVE");
    for (int i = 0; i < kSampleRecords; ++i) {
        // Each round starts from a blank record, sets all six fields and only then appends it.
        d4blank();
        char text[32];
        // Runs from C01001 to C01036, exactly the six characters CUSTNO holds.
        std::snprintf(text, sizeof text, "C%05d", 1001 + i);
        f4r_str(custno, text);
        std::snprintf(text, sizeof text, "%s %s", first[i % 12], last[i / 12]);
        f4r_str(name, text);
        // Since 5 and 6 share no factor, every run of six records visits all six cities: Basel,
        // Turku, Graz, Porto, Ghent, Lyon.
        f4r_str(city, cities[(i * 5) % 6]);
        // Every seventh balance is negative, starting with i = 3: -(411.75 + 19.9) = -431.65.
        f4r_double(balance, (i % 7 == 3 ? -1.0 : 1.0) * (i * 137.25 + 19.9));
        // Days stay within 1 to 28, so they are valid in any month. For i = 10 the date is
        // 20041103.
        std::snprintf(text, sizeof text, "%04d%02d%02d", 1994 + i % 12, 1 + i % 12,
                      1 + (i * 3) % 28);
        f4r_str(since, text);
        f4r_char(active, i % 4 == 2 ? 'N' : 'Y');
        if (d4append() < 0) return -1;
    }
    // A failed unlock counts as a failed setup, even though the records were appended.
    return d4unlock(-1) < 0 ? -1 : ref;
}

std::string trimmed(const char *text) {
    std::string s(text);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Prints every record in record order, one column per field.
int print_table(const std::string &table) {
    const int16_t n = f4num_fields();
    std::vector<int> widths;
    std::string rule = "+";
    std::string heading = "|";
    for (int16_t j = 1; j <= n; ++j) {
        F4REF ref = f4j_ref(j);
        // Dates are stored in 8 characters but shown in 10, because two dashes are added.
        int width = f4type(ref) == 'D' ? 10 : f4width(ref);
        int name_length = static_cast<int>(std::strlen(f4name(ref)));
        // The heading must fit too: ACTIVE is one character wide but gets a column of 6, which
        // also leaves room for "yes".
        if (width < name_length) width = name_length;
        widths.push_back(width);
        // The extra two dashes cover the space on either side of a cell.
        rule += std::string(static_cast<size_t>(width) + 2, '-') + "+";
        char cell[64];
        std::snprintf(cell, sizeof cell, " %-*s |", width, f4name(ref));
        heading += cell;
    }
    std::printf("%s\n%s\n%s\n", rule.c_str(), heading.c_str(), rule.c_str());

    int count = 0;
    // Any nonzero code ends the loop, be it the end of the table or an error; the count comparison
    // at the end tells a short listing from a full one.
    for (int16_t rc = d4top(); rc == 0; rc = d4skip(1)) {
        std::string line = "|";
        for (int16_t j = 1; j <= n; ++j) {
            F4REF ref = f4j_ref(j);
            std::string text = f4str(ref);
            const char type = f4type(ref);
            // Only a full eight-character date gets dashes, as in 1994-01-01; a blank one is
            // printed as spaces.
            if (type == 'D' && trimmed(text.c_str()).size() == 8)
                text = text.substr(0, 4) + "-" + text.substr(4, 2) + "-" + text.substr(6, 2);
            else if (type == 'L')
                text = f4true(ref) ? "yes" : "no";
            else if (type != 'N' && type != 'F')
                text = trimmed(text.c_str());
            // Numbers are right-aligned so that their decimal points line up. Both formats take
            // the same width and text arguments.
            const bool right = type == 'N' || type == 'F';
            char cell[512];
            std::snprintf(cell, sizeof cell, right ? " %*s |" : " %-*s |", widths[j - 1],
                          text.c_str());
            line += cell;
        }
        std::printf("%s\n", line.c_str());
        ++count;
    }
    std::printf("%s\n%d records in %s.DBF\n", rule.c_str(), count, table.c_str());
    return count == d4reccount() ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kvdemo DIR\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::error_code ec;
    // An existing directory is not an error, so the program can be run again on the same one.
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "kvdemo: cannot create %s: %s\n", argv[1], ec.message().c_str());
        return 1;
    }
    const std::string table = (dir / kTableName).string();
    int16_t ref = table_exists(dir) ? d4use(table.c_str()) : create_sample(table);
    if (ref < 0) {
        std::fprintf(stderr, "kvdemo: the sample table could not be set up in %s\n", argv[1]);
        d4close_all();
        return 1;
    }
    d4select(ref);
    int result = print_table(table);
    // A failed close turns a good listing into exit status 1.
    if (d4close_all() < 0) result = 1;
    return result;
}
