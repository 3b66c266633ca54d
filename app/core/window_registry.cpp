// Registration, look-up and release of window states, and the two smaller
// registries of forms and memo editors.
#include "core/window_registry.h"

#include <algorithm>
#include <utility>

namespace kv::app {

// Keeps windows in fixed arrays of slots, where the same position in a second array holds the
// window's state or handle. Window 0 marks a free slot, so it can't be registered and look-ups
// treat it as absent. A released slot goes to a later window while the others stay in place.
// Registering a window twice takes two slots, and look-ups reach only the lower one.
RowEntry *WindowState::selected_row() {
    // The result points into the vector, so it is good only until rows grows.
    for (RowEntry &row : rows)
        if (row.selected) return &row;
    return nullptr;
}

std::string limited_text(const std::string &text) {
    return text.substr(0, kExpressionLimit);
}

bool WindowRegistry::register_window(WindowId window, NewWindowSettings &s, uintptr_t saved_proc) {
    const auto slot = std::find(windows_.begin(), windows_.end(), WindowId{0});
    // Tested before the settings are touched, so a refused window leaves their texts in place.
    if (slot == windows_.end() || window == 0) return false;
    auto state = std::make_unique<WindowState>();
    state->saved_proc = saved_proc;
    state->table_ref = s.table_ref;
    state->index_ref = s.index_ref;
    state->back_color = s.back_color;
    state->row_text_color = s.row_text_color;
    state->head_color = s.head_color;
    state->head_text_color = s.head_text_color;
    // These four texts are emptied in the settings so that the next window doesn't inherit them;
    // names, colours and table references stay there.
    state->filter_expr = limited_text(std::exchange(s.filter_expr, {}));
    state->bof_expr = limited_text(std::exchange(s.bof_expr, {}));
    state->eof_expr = limited_text(std::exchange(s.eof_expr, {}));
    state->join_key = limited_text(std::exchange(s.join_key, {}));
    state->scope_len = s.scope_len;
    state->quick_mode = s.quick_mode;
    state->window_kind = s.window_kind;
    state->win_table_name = pad(s.table_name, 8);
    state->win_index_name = pad(s.index_name, 8);
    state->title = s.title.substr(0, 77);
    if (!s.view_name.empty()) state->win_view_name = s.view_name.substr(0, 6);
    state->active = 1;
    state->key_prefix_len = 0;
    const auto i = slot - windows_.begin();
    *slot = window;
    states_[i] = std::move(state);
    return true;
}

WindowState *WindowRegistry::lock(WindowId window) {
    if (window == 0) return nullptr;
    const auto slot = std::find(windows_.begin(), windows_.end(), window);
    return slot == windows_.end() ? nullptr : states_[slot - windows_.begin()].get();
}

void WindowRegistry::release(WindowId window) {
    if (window == 0) return;
    const auto slot = std::find(windows_.begin(), windows_.end(), window);
    if (slot == windows_.end()) return;
    *slot = 0;
    // Destroys the state, so pointers obtained from lock() for this window are invalid from here
    // on.
    states_[slot - windows_.begin()].reset();
}

int WindowRegistry::count() const {
    return static_cast<int>(
        std::count_if(windows_.begin(), windows_.end(), [](WindowId w) { return w != 0; }));
}

std::vector<WindowId> WindowRegistry::windows() const {
    std::vector<WindowId> out;
    for (WindowId w : windows_)
        if (w) out.push_back(w);
    return out;
}

void WindowRegistry::clear() {
    windows_.fill(0);
    for (auto &s : states_) s.reset();
}

bool HandleRegistry::add(WindowId window, uintptr_t handle) {
    const auto slot = std::find(windows_.begin(), windows_.end(), WindowId{0});
    if (slot == windows_.end() || window == 0) return false;
    handles_[slot - windows_.begin()] = handle;
    *slot = window;
    return true;
}

uintptr_t HandleRegistry::find(WindowId window) const {
    if (window == 0) return 0;
    const auto slot = std::find(windows_.begin(), windows_.end(), window);
    return slot == windows_.end() ? 0 : handles_[slot - windows_.begin()];
}

void HandleRegistry::remove(WindowId window) {
    if (window == 0) return;
    const auto slot = std::find(windows_.begin(), windows_.end(), window);
    if (slot == windows_.end()) return;
    *slot = 0;
    handles_[slot - windows_.begin()] = 0;
}

int HandleRegistry::count() const {
    return static_cast<int>(
        std::count_if(windows_.begin(), windows_.end(), [](WindowId w) { return w != 0; }));
}

}  // namespace kv::app

namespace kv::app {

// With 20 rows to a page, 100 records give 80, 20 or fewer give 0, and 5001 give 5000. Testing the
// large counts first also keeps the difference small enough for the cast to 16 bits.
int16_t vertical_scroll_max(int32_t record_count, int16_t page_rows) {
    if (record_count > 5000) return 5000;
    if (record_count >= page_rows) return static_cast<int16_t>(record_count - page_rows);
    return 0;
}

}  // namespace kv::app
