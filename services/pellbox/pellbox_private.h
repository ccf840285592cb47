// Inside the device-data publisher.
// Private to services/pellbox/: included by its own files and tests only.
#pragma once

#include <cstdint>

#include "services/pellbox/pellbox.h"

namespace pellbox {

constexpr uint32_t kInitialInterfaceState = 3;
constexpr uint32_t kStringRoom = 41;   // the string keys' room; at most 32 characters are published

extern char gUdrPeriphModel[kStringRoom];
extern char gUdrPeriphManufacturer[kStringRoom];
extern uint32_t gUdrPeriphSupportedLang;
extern uint32_t gUdrInterfaceState;
extern UdrMacAddress gUdrInterfaceMacAddress;

int createKeys();
int startPublisher();
// The watched keys, in the order the task subscribes to them.
extern const uint32_t kWatched[];
extern const int kWatchedCount;

}  // namespace pellbox
