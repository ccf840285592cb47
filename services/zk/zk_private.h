// What the zk layer's files share. Private to services/zk.
#pragma once

#include "services/zk/zk.h"

namespace zk {

brantle_resource_t* newResource(uint32_t type, int fd);
void freeResource(brantle_resource_t* resource);
// Ng resources are also kept in the bank, found by descriptor.
brantle_resource_t* newNgResource(uint32_t type, int fd);
void freeNgResource(brantle_resource_t* resource);
// Takes the resource out of the handle it was added to.
void detachFromHandle(brantle_resource_t* resource);

// Status of a failed socket call from errno.
zkStatus_t connectStatus(int error);
zkStatus_t transferStatus(int error);
zkStatus_t acceptStatus(int error);

}  // namespace zk
