// The registry of windows that show a table: 32 slots, each a window and
// the state it owns.  A slot is found by a linear search from slot 0.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/window_state.h"

namespace kv::app {

constexpr int kRegistrySlots = 32;

class WindowRegistry {
  public:
    // Takes the first free slot for the window and gives it a state filled
    // from the settings, whose texts pass to the new state.  False when all
    // slots are in use.
    bool register_window(WindowId window, NewWindowSettings &settings, uintptr_t saved_proc = 0);
    // The window's state, or nullptr when the window is not registered.  The
    // state stays where it is until the window is released, so a handler may
    // hold it for the whole of one message; nothing needs unlocking.
    WindowState *lock(WindowId window);
    // Frees the window's state and clears its slot; nothing for an unknown window.
    void release(WindowId window);

    int count() const;
    // The registered windows in slot order.
    std::vector<WindowId> windows() const;
    void clear();

  private:
    std::array<WindowId, kRegistrySlots> windows_{};
    std::array<std::unique_ptr<WindowState>, kRegistrySlots> states_{};
};

// The registries of record forms and memo editors: a window and an opaque
// handle of its owner's state per slot.
class HandleRegistry {
  public:
    bool add(WindowId window, uintptr_t handle);  // false when full
    uintptr_t find(WindowId window) const;        // 0 when absent
    void remove(WindowId window);
    int count() const;
    void clear() { *this = HandleRegistry(); }

  private:
    std::array<WindowId, kRegistrySlots> windows_{};
    std::array<uintptr_t, kRegistrySlots> handles_{};
};

}  // namespace kv::app
