// PCI identity of the card's own ASIC, whose function 0 carries the integrated Ethernet MAC.
// The one place these numbers live: the board model registers the ASIC under them, the
// start-up probe and the driver look for them. Part of the host seam.
#pragma once

#include <cstdint>

namespace zkasic {

inline constexpr uint16_t kVendorId = 0x5A4B;
inline constexpr uint16_t kDeviceId = 0x2C01;
inline constexpr uint8_t kRevision = 0x02;
inline constexpr uint32_t kClassEthernet = 0x020000;   // class code: network, Ethernet

}  // namespace zkasic
