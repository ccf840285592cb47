// The start-up's wait for the printer link.
#include "config/nm/nm.h"
#include "printerlink/printerlink.h"

namespace {
constexpr uint32_t kLogBpOpen = 0x3B010414;
constexpr uint32_t kLogBpSelect = 0x3B010426;
}  // namespace

extern "C" void waitBPInit(void) {
    nmWaitWhile(printerlink::key::kBpState, [](uint32_t v) { return v == printerlink::kBpWaiting; },
                kLogBpOpen, kLogBpSelect);
}
