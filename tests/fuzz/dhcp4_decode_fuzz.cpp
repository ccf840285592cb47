// libFuzzer target of the DHCPv4 decoder: random and mutated replies through the decoder, the
// option look-up and the merge of an ACK into an offer, each from an exact-size copy so that
// the sanitizers see any read past the message.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dhcp/v4/dhcp_msg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> m(data, data + size);
    // Half of the inputs get a valid header, so that the option walks are reached.
    if (size > 0 && (data[0] & 1) && m.size() >= size_t(dhcp4::kOptionsAt)) {
        for (int i = 0; i < 4; ++i) m[size_t(dhcp4::kFixedHeader + i)] = dhcp4::kCookie[i];
    }
    dhcp4::Param offer, ack;
    dhcp4::DecodeNotes notes;
    const int n = int(m.size());
    dhcp4::messageType(m.data(), n);
    for (uint8_t tag : {50, 53, 54, 61})
        if (const uint8_t* o = dhcp4::pickupOption(m.data(), n, tag)) (void)o[1];
    if (dhcp4::decode(m.data(), n, offer, true, &notes) == 0 &&
        dhcp4::decode(m.data(), n, ack, false, nullptr) == 0)
        dhcp4::merge(offer, ack);
    return 0;
}
