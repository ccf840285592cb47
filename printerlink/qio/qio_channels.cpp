#include "printerlink/common/link_common.h"

namespace printerlink {

namespace {
struct PrintChannel {
    const char* name;
    const char* external;
};
constexpr PrintChannel kPrintChannels[kQioPrintChannels] = {
    {"novell.0", "IPX/SPX"}, {"lanman.0", "DLC/LLC"}, {"tcpip.0", "TCP/IP"}, {"atalk1.0", "ATALK"},
    {"atalk2.0", "ATALK"},   {"print.0", "PRINT"},    {"dmode.0", "IPX-DM"}, {"ipp.0", "IPP"},
};
}  // namespace

const char* qioChannelName(int channel) {
    return channel >= 1 && channel <= kQioPrintChannels ? kPrintChannels[channel - 1].name : nullptr;
}

const char* qioExtChannelName(int channel) {
    return channel >= 1 && channel <= kQioPrintChannels ? kPrintChannels[channel - 1].external : nullptr;
}

}  // namespace printerlink
