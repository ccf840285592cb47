// The name and descriptor tables of the I/O system, shared by its files.
// Private to platform/io/: included by its own files and tests only.
#pragma once

#include "platform/io/io.h"

namespace ios {

// What the I/O layer knows of a device: the header through which the driver routines reach
// it, and the header iosDevFind gives out (the classic one for a wrapped classic device).
struct DeviceRef {
    VxwDevice* device = nullptr;
    DEV_HDR* entryHeader = nullptr;
    DEV_HDR* publicHeader = nullptr;
    int drvNum = 0;
};

int addDevice(VxwDevice* device, DEV_HDR* entryHeader, int drvNum);
void setPublicHeader(VxwDevice* device, DEV_HDR* header);
void removeDevice(VxwDevice* device);
bool findDevice(const char* path, const char** rest, DeviceRef* out);
bool deviceOfHeader(const DEV_HDR* header, DeviceRef* out);

// Reserves a descriptor (an eventfd) for an open of path; -1 with the table message.
int reserveFd(const char* path, int drvNum);
void attachFd(int fd, intptr_t value);
// Frees a descriptor's element and closes its eventfd.
void releaseFd(int fd);
int recordNative(int fd, const char* name);

struct FdRef {
    vx::FdKind kind = vx::FdKind::None;
    intptr_t value = 0;    // the driver's value: the entry inside the open's context
    int drvNum = 0;
};
FdRef lookupFd(int fd);
// Marks the descriptor closed for every later call and gives its value. When a call is still
// in the driver on it, *deferred is set: the driver's close is left to that call's end.
FdRef takeFd(int fd, bool* deferred);
// A device call on the descriptor: its open stays alive until the matching unholdFd.
FdRef holdFd(int fd);
// Ends a call; true when it was the last one on a descriptor closed meanwhile, whose value
// the caller must now close.
bool unholdFd(int fd, FdRef* closing);

// Runs the driver's close of a taken descriptor and frees its number.
int closeDevice(int fd, const FdRef& r);

// Holds a descriptor for one call.
class FdHold {
public:
    explicit FdHold(int fd) : fd_(fd), ref_(holdFd(fd)) {}
    ~FdHold();
    FdHold(const FdHold&) = delete;
    FdHold& operator=(const FdHold&) = delete;
    const FdRef& ref() const { return ref_; }

private:
    int fd_;
    FdRef ref_;
};

// The driver routine table every device call goes through.
struct DriverFuncs {
    IosCreateFn create;
    IosRemoveFn remove;
    IosOpenFn open;
    IosCloseFn close;
    IosReadFn read;
    IosWriteFn write;
    IosIoctlFn ioctl;
};
extern DriverFuncs driverFuncs;
extern bool vxwDriverIsIniting;
int nativeDrvNum();

// Classic drivers by number.
bool classicDriver(int drvNum, DriverFuncs* out);

void showFds();

// Descriptors 0, 1 and 2: the calling task's standard streams.
bool isStdFd(int fd);
int stdRead(int fd, void* buffer, size_t count);
int stdWrite(int fd, const void* buffer, size_t count);
int stdIoctl(int fd, int command, intptr_t argument);

}  // namespace ios
