// What the system manager's files share.
#pragma once

#include <cstdint>

namespace sysmgr {

void log(uint32_t code, const char* text);

}  // namespace sysmgr
