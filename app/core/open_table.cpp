// The open-table owner over the engine's reference numbers.
#include "core/open_table.h"

#include <utility>

#include "kvengine.h"
#include "core/app_state.h"
#include "core/open_by_name.h"
#include "core/text.h"

namespace kv::app {

// Ties a table's handles, name and text codec to one owner object, and converts expressions
// between UTF-8 and the code page of the table they run on. OpenTable gets its handles from the
// open_by_name functions and gives them back through close_unless_shared, so registered windows
// and owners can share one engine handle. The codec is made on first use, and every conversion
// starts from table_codepage, where a user's override wins over what the file says.
std::string table_codepage(const std::string &base_name) {
    AppState &a = app();
    if (!a.codepage_overrides.empty()) {
        // Overrides are looked up by the trimmed upper-case name, so "cust  " finds the entry
        // "CUST".
        const auto chosen = a.codepage_overrides.find(upper(trim_right(base_name)));
        if (chosen != a.codepage_overrides.end()) return chosen->second;
    }
    return codepage_of_table(a.data_file(trim_right(base_name), kTableExtension), a.codepage);
}

bool is_table_open(const std::string &base_name) {
    return d4ref(app().data_file(base_name, kTableExtension).c_str()) >= 0;
}

std::optional<std::string> table_expression(const std::string &base_name, std::string_view utf8,
                                            std::string *problem) {
    return TextCodec(table_codepage(base_name)).expression(utf8, problem);
}

std::string expression_text(const std::string &base_name, std::string_view bytes) {
    return TextCodec(table_codepage(base_name)).decode(bytes);
}

std::string stored_expression(const std::string &dictionary, const std::string &base_name,
                              std::string_view stored) {
    const std::string from = table_codepage(dictionary), to = table_codepage(base_name);
    // With equal code pages the bytes pass through untouched, which avoids a needless decode and
    // encode.
    if (from == to) return std::string(stored);
    auto bytes = table_expression(base_name, TextCodec(from).decode(stored), nullptr);
    return bytes ? *bytes : std::string(stored);
}

OpenTable::OpenTable(WindowId owner, std::string base_name, int16_t table, int16_t index)
    : owner_(owner), base_name_(trim_right(base_name)), table_(table), index_(index) {}

OpenTable::~OpenTable() {
    close();
}

// The source is left with -1 for both handles, so its destructor closes nothing.
OpenTable::OpenTable(OpenTable &&other) noexcept
    : owner_(other.owner_),
      base_name_(std::move(other.base_name_)),
      table_(std::exchange(other.table_, -1)),
      index_(std::exchange(other.index_, -1)),
      refused_empty_(other.refused_empty_),
      codec_(std::move(other.codec_)),
      codec_generation_(other.codec_generation_) {}

OpenTable &OpenTable::operator=(OpenTable &&other) noexcept {
    if (this != &other) {
        // The handles held so far are closed before being overwritten, or nothing would refer to
        // them any more. The self-assignment test above keeps an object from closing its own table
        // here.
        close();
        owner_ = other.owner_;
        base_name_ = std::move(other.base_name_);
        table_ = std::exchange(other.table_, -1);
        index_ = std::exchange(other.index_, -1);
        refused_empty_ = other.refused_empty_;
        codec_ = std::move(other.codec_);
        codec_generation_ = other.codec_generation_;
    }
    return *this;
}

OpenTable OpenTable::open(WindowId owner, const std::string &base_name, bool skip_empty_check,
                           bool window_variant) {
    const int16_t table =
        window_variant ? open_by_name_window(base_name, kTableExtension, false, skip_empty_check)
                       : open_by_name(base_name, kTableExtension, false, skip_empty_check);
    OpenTable t(owner, base_name, table < 0 ? -1 : table);
    // A refused table and an engine failure both store -1 as the handle; this flag keeps the -2
    // case distinguishable.
    t.refused_empty_ = table == kEmptyTable;
    return t;
}

OpenTable OpenTable::dictionary(WindowId owner, const std::string &base_name,
                                bool skip_empty_check, bool window_variant) {
    OpenTable t = open(owner, base_name, skip_empty_check, window_variant);
    // The index is tried only when the table opened, so a refusal for emptiness keeps its flag in
    // the returned object.
    if (t.has_table() && !t.open_index(base_name, window_variant)) t.close();
    return t;
}

bool OpenTable::open_index(const std::string &index_base, bool window_variant) {
    if (table_ < 0) return false;
    // An index is opened for the current table, so this table must be selected first.
    d4select(table_);
    const int16_t index = window_variant
                              ? open_by_name_window(index_base, kIndexExtension, true, true)
                              : open_by_name(index_base, kIndexExtension, true, true);
    if (index < 0) return false;
    index_ = index;
    select();
    return true;
}

const std::string &OpenTable::codepage() const {
    return codec().codepage();
}

const TextCodec &OpenTable::codec() const {
    // The codec is rebuilt when the program's code page generation has moved on. A reference
    // returned earlier should not be kept across such a change, since the next call replaces the
    // object behind it.
    if (!codec_ || codec_generation_ != app().codepage_generation) {
        codec_generation_ = app().codepage_generation;
        codec_ = std::make_shared<const TextCodec>(table_codepage(base_name_));
    }
    return *codec_;
}

void OpenTable::select() const {
    if (table_ < 0) return;
    d4select(table_);
    // An index_ of -1 is passed on deliberately: it selects record order instead of leaving an
    // earlier index in force.
    i4select(index_);
}

void OpenTable::close() {
    // Releasing afterwards makes a second close, or the destructor after it, do nothing.
    if (table_ >= 0 || index_ >= 0) close_unless_shared(owner_, table_, index_);
    release();
}

void OpenTable::release() {
    table_ = index_ = -1;
}

}  // namespace kv::app
