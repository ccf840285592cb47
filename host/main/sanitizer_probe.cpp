/*
 * Overflows a signed int on purpose when the build and the environment both ask for it.
 */
#include "host/main/sanitizer_probe.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace host {

void sanitizerProbe() {
#ifdef ZJ_SANITIZER_PROBE
    const char* probe = getenv("CARDHOST_SANITIZER_PROBE");
    if (!probe || strcmp(probe, "1") != 0) return;
    // Being volatile, it is read at run time, so the addition is not folded away.
    volatile int big = INT_MAX;
    volatile int over = big + 1;   // reported as "signed integer overflow"
    (void)over;
#endif
}

}  // namespace host
