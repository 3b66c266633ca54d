/* The public header is plain C: this program is compiled as C99 and uses a
 * few routines of each family through it, so that other languages can load
 * the library by its header alone. */
#include <stdio.h>
#include <string.h>

#include "kvengine.h"

int main(void) {
    char name[32];
    u4name_full(name, "customer", ".DBF");
    if (strcmp(name, "CUSTOMER.DBF") != 0) {
        fprintf(stderr, "u4name_full gave %s\n", name);
        return 1;
    }
    if (d4ptr() != NULL || d4select(-1) != -1) {
        fprintf(stderr, "a table is current before any was opened\n");
        return 1;
    }
    if (strcmp(u4error_text(240), "No Open Database") != 0) {
        fprintf(stderr, "error text 240 is %s\n", u4error_text(240));
        return 1;
    }
    return 0;
}
