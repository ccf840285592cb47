// What the system manager's files share.
// Private to services/sysmgr/: included by its own files and tests only.
#pragma once

#include <cstdint>

namespace sysmgr {

void log(uint32_t code, const char* text);

}  // namespace sysmgr
