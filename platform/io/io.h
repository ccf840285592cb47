// The I/O system and device framework: devices installed under names, opened through
// descriptors with a context per open, and the classic driver interface beside the class one.
//
// A firmware descriptor is a Linux descriptor number. Each open of a device reserves an
// eventfd whose number is the descriptor, so select waits on devices and sockets in one poll;
// sockets are native descriptors that the network stack records (iosFdNew with no device).
// Included by the platform base and the floors above it; below it only stack/select does
// (the design names why).
#pragma once

#include <cstddef>
#include <cstdint>

#include "stack/select/select.h"

// The firmware's ioctl numbers for descriptors.
enum {
    FIONREAD = 1, FIOFLUSH = 2, FIOSEEK = 7, FIOWHERE = 8, FIORENAME = 10, FIONBIO = 16,
    FIONMSGS = 17, FIOGETNAME = 18, FIOISATTY = 20, FIOSELECT = 28, FIOUNSELECT = 29,
    FIONFREE = 30, FIOMKDIR = 31, FIORMDIR = 32, FIOATTRIBSET = 35, FIOREADDIR = 37,
    FIOFSTATGET = 38, FIOTRUNC = 42,
};

// Open flags of the firmware.
enum { O_RDONLY_FW = 0, O_WRONLY_FW = 1, O_RDWR_FW = 2, O_APPEND_FW = 0x8, O_CREAT_FW = 0x200,
       O_TRUNC_FW = 0x400, O_NONBLOCK_FW = 0x4000 };

// Limits and codes of the I/O system.
enum {
    IOS_MAX_DEVICES = 500,
    IOS_MAX_OPEN = 1000,          // descriptors open at once
    IOS_NAME_MAX = 31,
    IOS_MAX_DRIVERS = 64,
    VXW_CONTEXT_MAGIC = 0x309,
    IOS_ERR_NO_DRIVER = 0x031A0001,
};

extern "C" {

// The device header of the classic interface (four words).
typedef struct DEV_HDR {
    struct DEV_HDR* next;
    struct DEV_HDR* prev;
    intptr_t drvNum;
    const char* name;
} DEV_HDR;

// Classic driver routines; a value is what the driver's open or create returned.
typedef intptr_t (*IosCreateFn)(DEV_HDR* device, const char* name, int mode);
typedef int (*IosRemoveFn)(DEV_HDR* device, const char* name);
typedef intptr_t (*IosOpenFn)(DEV_HDR* device, const char* name, int flags, int mode);
typedef int (*IosCloseFn)(intptr_t value);
typedef int (*IosReadFn)(intptr_t value, char* buffer, int length);
typedef int (*IosWriteFn)(intptr_t value, const char* buffer, int length);
typedef int (*IosIoctlFn)(intptr_t value, int command, intptr_t argument);

int vxwIfaceInit(void);
int vxwDriverIfaceInit(void);
// Creates the single driver object of the I/O system if it does not exist yet.
int vxwInit(void);
int vxwShutdown(void);

int iosDrvInstall(IosCreateFn create, IosRemoveFn remove, IosOpenFn open, IosCloseFn close,
                  IosReadFn read, IosWriteFn write, IosIoctlFn ioctl);
int iosDrvRemove(int drvNum, int forceClose);
int iosDevAdd(DEV_HDR* device, const char* name, int drvNum);
// The most recently added device whose whole name begins the path; *rest gets the remainder.
DEV_HDR* iosDevFind(const char* path, const char** rest);
void iosDevDelete(DEV_HDR* device);
// The driver's value of an open descriptor; -1 with errno 9 otherwise.
intptr_t iosFdValue(int fd);
// Records a value opened outside the I/O calls. With no device the value is a native
// descriptor (a socket), recorded under its own number; with a device the value gets a
// descriptor of its own. Returns the descriptor, or -1.
int iosFdNew(DEV_HDR* device, const char* name, intptr_t value);
void iosFdShow(void);
int iosFdFree(int fd);
int iosFdSet(int fd, DEV_HDR* device, const char* name, intptr_t value);
int iosOpenCount(void);
// Creates and opens "/dev/stdin", "/dev/stdout" and "/dev/stderr" (once), printing their
// descriptors; the task library calls it at its start.
int iosStdDevicesInit(void);

int vxwDriverSelect(int fd, SEL_WAKEUP_NODE* node);
int vxwDriverUnSelect(int fd, SEL_WAKEUP_NODE* node);

int sysSetStartupBits(int bits);
void ioDefPathGet(char* buffer);
void romInit(void);
void trcStack(void);
void debug_print_stack_trace(void);
void debug_print_call_trace(void);
void debug_set_io_trace_flag(int flag);
void debug_register_dispatcher_hook(void* hook);
void debug_unregister_dispatcher_hook(void* hook);
int sysPointerChk(const void* p);

}  // extern "C"

class VxwDevice;

// Each open of a device: the select nodes its device keeps, and who opened it.
class VxwDeviceContext {
public:
    // The record the I/O layer holds: the device header words, then the context.
    struct Entry {
        DEV_HDR header;
        VxwDeviceContext* context;
    };

    explicit VxwDeviceContext(VxwDevice* device);
    virtual ~VxwDeviceContext();
    virtual intptr_t devCtxGet() { return 0; }
    virtual int modTest() { return 0; }
    virtual void dump() {}

    bool valid() const { return magic == VXW_CONTEXT_MAGIC; }
    static VxwDeviceContext* fromEntry(const Entry* entry);   // null unless valid

    SEL_WAKEUP_NODE readNode{};
    SEL_WAKEUP_NODE writeNode{};
    bool readArmed = false;
    bool writeArmed = false;
    int magic = VXW_CONTEXT_MAGIC;
    VxwDevice* device;
    Entry entry;
    int taskId;
    char taskName[25];
};

// Base of every device. Constructing one registers it under its name; destroying it
// unregisters it.
class VxwDevice {
public:
    explicit VxwDevice(const char* name);
    virtual ~VxwDevice();

    virtual VxwDeviceContext* newDeviceContext(intptr_t argument);
    virtual intptr_t create(const char* name, int mode);
    virtual int remove(const char* name);
    virtual VxwDeviceContext* open(const char* name, int flags, int mode) = 0;
    virtual int close(VxwDeviceContext* context) = 0;
    virtual int read(VxwDeviceContext* context, char* buffer, int length);
    virtual int write(VxwDeviceContext* context, const char* buffer, int length);
    virtual int ioctl(VxwDeviceContext* context, int command, intptr_t argument);

    // Stores or clears the select node of the context's read or write side.
    void handleSelect(VxwDeviceContext* context, SEL_WAKEUP_NODE* node);
    void handleUnselect(VxwDeviceContext* context, SEL_WAKEUP_NODE* node);
    // Wakes the armed reader or writer of the context (any task may call these).
    void wakeupReader(VxwDeviceContext* context);
    void wakeupWriter(VxwDeviceContext* context);

    const char* name() const { return name_; }
    bool registered() const { return deviceContext_ != nullptr; }
    DEV_HDR* header() { return deviceContext_ ? &deviceContext_->entry.header : nullptr; }

private:
    char name_[IOS_NAME_MAX + 1];
    VxwDeviceContext* deviceContext_ = nullptr;
};

// The single driver behind every class device.
class VxwDriver {
public:
    VxwDriver();
    virtual ~VxwDriver();
    int add(VxwDevice* device, VxwDeviceContext** deviceContext);
    void remove(VxwDevice* device);
    // The open context of a descriptor, after the magic check; null otherwise.
    static VxwDeviceContext* mapFd(int fd);
    int drvNum;
};
extern VxwDriver* vxwd;

// A device of the classic interface, wrapped so that both kinds share one name space.
class VxwIosDevice : public VxwDevice {
public:
    VxwIosDevice(DEV_HDR* classic, const char* name, int drvNum);
    intptr_t create(const char* name, int mode) override;
    int remove(const char* name) override;
    VxwDeviceContext* open(const char* name, int flags, int mode) override;
    int close(VxwDeviceContext* context) override;
    int read(VxwDeviceContext* context, char* buffer, int length) override;
    int write(VxwDeviceContext* context, const char* buffer, int length) override;
    int ioctl(VxwDeviceContext* context, int command, intptr_t argument) override;
    DEV_HDR* classic() const { return classic_; }
    int classicDrvNum() const { return drvNum_; }

private:
    DEV_HDR* classic_;
    int drvNum_;
};

class VxwIosDeviceContext : public VxwDeviceContext {
public:
    VxwIosDeviceContext(VxwDevice* device, intptr_t value) : VxwDeviceContext(device), value_(value) {}
    intptr_t devCtxGet() override { return value_; }

private:
    intptr_t value_;
};

// A classic device may have its wrapper made by a function registered for its name.
typedef VxwIosDevice* (*VxwIosAllocationFunc)(DEV_HDR* classic, const char* name, int drvNum);
extern "C" int RegisterVxwIosAllocationFunc(const char* name, VxwIosAllocationFunc func);

// A device whose read, write and ioctl are plain routines (the standard descriptors).
typedef int (*GenericReadFn)(char* buffer, int length);
typedef int (*GenericWriteFn)(const char* buffer, int length);
typedef int (*GenericIoctlFn)(int command, intptr_t argument);
extern "C" int GenericIfaceDeviceInit(const char* name, GenericReadFn read, GenericWriteFn write,
                                      GenericIoctlFn ioctl);

// The firmware's descriptor calls (names that the C library has too).
namespace vx {

int open(const char* name, int flags, int mode);
int creat(const char* name, int mode);
int close(int fd);
int read(int fd, void* buffer, size_t count);
int write(int fd, const void* buffer, size_t count);
int ioctl(int fd, int command, intptr_t argument);
long lseek(int fd, long offset, int whence);
int remove(const char* path);
int unlink(const char* path);
int writev(int fd, const iovec* vectors, int count);
char* getenv(const char* name);
void abort();

// What a descriptor number is to the I/O system.
enum class FdKind { None, Device, Native };
FdKind iosFdKind(int fd);

}  // namespace vx
