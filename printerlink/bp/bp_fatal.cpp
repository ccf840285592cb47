// The printer link's part of the fatal path: the diagnostic page goes to the printer as one
// job, the printer's format values shape its header, and the link decides what happens to
// the card afterwards.
#include <algorithm>

#include "config/lm/lm.h"
#include "platform/ezj/ezj.h"
#include "printerlink/printerlink.h"

namespace {

constexpr int kPageTimeoutSeconds = 20;
constexpr uint32_t kPjlSetupLines = 0x1;

int printPage(const char* page, size_t length) {
    size_t sent = 0;
    auto result = printerlink::jobSend(
        [&](char* buffer, int room) {
            size_t n = std::min(length - sent, size_t(room));
            for (size_t i = 0; i < n; ++i) buffer[i] = page[sent + i];
            sent += n;
            return int(n);
        },
        false, kPageTimeoutSeconds);
    if (result.status != 0)
        kkprintf("lm: diagnostic page not printed: status 0x%x, channel error 0x%x\n",
                 unsigned(result.status), unsigned(result.channel_errno));
    return result.status == 0 ? 0 : -1;
}

void handleException(uint32_t location, int mode) { bpHandleException(uint16_t(location), mode); }

uint32_t formatValues() {
    uint32_t pjl = 0;
    bpGetPeriphFormatValues(0, nullptr, nullptr, &pjl);
    return pjl ? kPjlSetupLines : 0;
}

}  // namespace

extern "C" void bpFatalPathRegister(void) {
    static const LmPrinterLink kLink = {printPage, handleException, formatValues};
    lmSetPrinterLink(&kLink);
}
