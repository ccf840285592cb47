// The start-up's wait for the IPv4 configuration.
#include "config/nm/nm.h"
#include "ipconfig/ipconfig.h"
#include "platform/ezj/ezj.h"
#include "platform/os/os.h"

namespace {
constexpr uint32_t kLogIpOpen = 0x3B0103DE;
constexpr uint32_t kLogIpSelect = 0x3B0103F1;
}  // namespace

extern "C" void waitIPConfig(void) {
    taskDelay(sysClkRateGet());
    nmWaitWhile(pellKeyTcpConfigTCPIPState, [](uint32_t v) { return v == 0; }, kLogIpOpen,
                kLogIpSelect);
}
