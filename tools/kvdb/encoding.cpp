// The code page of the table a command works on: chosen once when the
// table is opened, used for every text that goes out or comes in.
#include <cstdio>
#include <memory>

#include "kvdb.h"

namespace kvdb {

namespace {

// Canonical name from --encoding; empty means the option was not given, and choose_table_code_page
// tests for that.
std::string g_option;
kv::text::TableCodePage g_choice{kv::text::kDefaultCodePage, kv::text::Source::fallback, 0, {}};
// Null until the first choice; built from g_choice.name, so the two are replaced together.
std::unique_ptr<kv::text::CodePage> g_text;

}  // namespace

void set_encoding_option(const std::string &name) {
    // An empty canonical name marks one that cannot be converted, so the command ends here and not
    // at the first text.
    g_option = kv::text::canonical_name(name);
    if (g_option.empty())
        usage_error("--encoding: '" + name + "' is not a code page this system converts");
}

// An empty path stands for no table: the option decides, or else the default code page. With a
// path, the option is passed along to the lookup in the table.
void choose_table_code_page(const std::string &dbf_path) {
    g_choice =
        dbf_path.empty()
            ? kv::text::TableCodePage{g_option.empty() ? kv::text::kDefaultCodePage : g_option,
                                      g_option.empty() ? kv::text::Source::fallback
                                                       : kv::text::Source::option,
                                      0,
                                      {}}
            : kv::text::code_page_of_table(dbf_path, g_option);
    // Replacing the converter destroys the old one, so a reference kept from table_text() dangles
    // after another choice.
    g_text = std::make_unique<kv::text::CodePage>(g_choice.name);
}

const kv::text::CodePage &table_text() {
    if (!g_text) choose_table_code_page("");
    return *g_text;
}

const kv::text::TableCodePage &table_code_page() {
    // Called for its effect: it makes the default choice if none was made yet.
    table_text();
    return g_choice;
}

std::string as_utf8(std::string_view stored) {
    return table_text().to_utf8(stored);
}

std::string from_utf8_or_fail(std::string_view utf8, const std::string &where) {
    kv::text::Unencodable problem;
    // The problem is read only when no bytes come back; fail does not return, so the dereference
    // below has a value.
    auto bytes = table_text().from_utf8(utf8, &problem);
    if (!bytes) fail(where + ": " + problem.describe(table_text().name()));
    return *bytes;
}

std::string expression_bytes(std::string_view utf8, const std::string &where) {
    std::string refusal;
    auto bytes = kv::text::expression_for_table(table_text(), utf8, &refusal);
    if (!bytes) fail(where + ": " + refusal);
    return *bytes;
}

std::string code_page_origin() {
    const kv::text::TableCodePage &c = table_code_page();
    char driver[8];
    // Two hex digits with a leading zero: 3 gives 0x03.
    std::snprintf(driver, sizeof driver, "0x%02X", c.driver);
    switch (c.source) {
        case kv::text::Source::option:
            return "--encoding";
        case kv::text::Source::driver:
            return std::string("language driver ") + driver;
        case kv::text::Source::cpg_file:
            return "from " + c.cpg_path;
        case kv::text::Source::fallback:
            break;
    }
    return "default; the table names none";
}

}  // namespace kvdb
