// Stand-ins for routines other engine files define, so the library links
// while they are being written.  Each yields to the real definition.
#include "kvengine.h"

extern "C" {
// With no index open this is what rebuilding every index of a table does.
__attribute__((weak)) int16_t i4reindex(int16_t) {
    return 0;
}
}
