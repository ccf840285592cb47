// The card's LAN port: the one Ethernet device of the board, as the network stack attaches
// it and as the data manager publishes it.
// Private to netif/: included by its own files and tests only.
#pragma once

#include <cstdint>

namespace netif {

// Device name and unit of the port; the stack's interface is "<name><unit>".
inline constexpr const char* kLanDeviceName = "card";
inline constexpr uint32_t kLanDeviceUnit = 0;
inline constexpr int kMacBytes = 6;   // a station address

// MAC states the driver chain publishes.
// Online is the state of a link whose traffic passes (no 802.1X, or authorised); link up
// alone lets only EAPOL frames through.
enum : uint32_t { kMacLoading = 1, kMacLoaded = 2, kMacOnline = 6, kMacLinkDown = 8, kMacLinkUp = 9 };

// Creates the start-up and per-port keys of the LAN port (once; later calls do nothing).
// 0, or -1 when a key could not be made.
int lanPortCreateKeys();
// Records the MAC state that 0x080C0004 reads.
void lanPortSetMacState(uint32_t state);

}  // namespace netif
