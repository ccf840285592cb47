// The route validation's answer and its task. Private to security/proxy and its tests.
#pragma once

#include <cstdint>

#include "security/proxy/proxy_msg.h"

namespace sproxy {

// The answer byte to one request (type 1 name, 2 address text).
uint8_t routeAnswer(const Message& m);
// Starts "tRteVal": 0, or -1.
int startRouteValidation();

}  // namespace sproxy
