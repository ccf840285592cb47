// The I/O system and device framework.
#pragma once

extern "C" {

int vxwIfaceInit(void);
int vxwDriverIfaceInit(void);
// Creates the single driver object of the I/O system if it does not exist yet.
int vxwInit(void);
int vxwShutdown(void);

}  // extern "C"

#include <cstddef>
#include <cstdint>

// The firmware's descriptor calls. A firmware descriptor is a Linux descriptor number: device
// opens reserve one, sockets are recorded as they are.
namespace vx {

int open(const char* name, int flags, int mode);
int close(int fd);
int read(int fd, void* buffer, size_t count);
int write(int fd, const void* buffer, size_t count);
int ioctl(int fd, int command, intptr_t argument);

}  // namespace vx
