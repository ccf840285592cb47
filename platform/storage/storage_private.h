// Shared by the files of the storage component.
// Private to platform/storage/: included by its own files and tests only.
#pragma once

#include <cstdint>

namespace storage {

constexpr int kOpenReadWrite = 2;
constexpr int kOpenReadOnly = 0;

// One ioctl on a partition device with a 12-byte record {offset, count, buffer}; the buffer
// may lie anywhere. Returns the ioctl's result; messages name the caller.
int partitionIoctl(const char* caller, const char* device, int openFlags, int command,
                   uint32_t offset, void* buffer, uint32_t count, const char* commandName);

}  // namespace storage
