// The library's load routine: it initialises the engine when the library is
// loaded, so callers find the pools ready.
#include "kvengine.h"

namespace {

// Runs from the loader, before any static constructor of a later object
// file may have run: everything it reaches is constant-initialised.
__attribute__((constructor)) void library_load() {
    d4initialize(16, 16, 50, 2560, 64512);
}

}  // namespace
