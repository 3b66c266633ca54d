// Stand-ins for functions that other parts of the program bring; the real
// definitions replace them at link time.
#include <cstdio>

namespace kv::app {

__attribute__((weak)) int run_setup(int, char **) {
    std::fprintf(stderr, "Korvane: --setup is not available in this build\n");
    return 2;
}

}  // namespace kv::app
