// The zk layer: the portable interface through which the firmware's own services reach the
// operating system, the network stack, the data manager, the notification device, the alarm
// timers and the printer channels.
//
// Classic calls return a zkStatus_t (0, or one of the ZK_ST_ codes below; a call that also
// returns a count returns the count when it succeeds). Ng calls return 0 (or a count) or -1
// with errno set.
// Included by the platform services, the subsystems and start-up; config/ and the floors
// below never include it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/lm/lm_modules.h"
#include "platform/zbuf/zbuf.h"
#include "stack/select/select.h"
#include "stack/sockets/sockets.h"

using zkStatus_t = int32_t;

// Status codes of the classic flavour.
constexpr zkStatus_t ZK_ST_OK = 0;
constexpr zkStatus_t ZK_ST_FAILURE = int32_t(0x80000001u);
constexpr zkStatus_t ZK_ST_NET_FAILURE = int32_t(0x80000004u);
constexpr zkStatus_t ZK_ST_DATA_NOT_FOUND = int32_t(0x80000005u);   // data manager 0x03130005
constexpr zkStatus_t ZK_ST_NOT_SUPPORTED = int32_t(0x80000007u);
constexpr zkStatus_t ZK_ST_DATA_INVALID = int32_t(0x8000000Bu);     // data manager 0x03130015
constexpr zkStatus_t ZK_ST_TIMEOUT = int32_t(0x8000000Cu);
constexpr zkStatus_t ZK_ST_DATA_LENGTH = int32_t(0x80000015u);      // data manager 0x03130002
constexpr zkStatus_t ZK_ST_ADDRESS_IN_USE = int32_t(0x80000040u);
constexpr zkStatus_t ZK_ST_IN_PROGRESS = int32_t(0x80000050u);
constexpr zkStatus_t ZK_ST_WOULD_BLOCK = int32_t(0x80000056u);
constexpr zkStatus_t ZK_ST_NO_UNIT = int32_t(0x8000006Au);
constexpr zkStatus_t ZK_ST_MUTEX_BUSY = int32_t(0x8000006Fu);
constexpr zkStatus_t ZK_ST_MESSAGE_TOO_LONG = int32_t(0x80000075u);
constexpr zkStatus_t ZK_ST_INVALID_RESOURCE = int32_t(0x90110008u);

// zkNetIPGetPreferredFamily when no family is up.
// The bulk buffer of the print services: 44 full segments of 1460 bytes, the size a service
// reads and writes print data in and asks of its sockets' buffers.
constexpr int ZK_NET_BULK_BYTES = 64240;
constexpr uint32_t ZK_NO_FAMILY = 0x80000000u;
// zkInet_pton for text that is not an address of the family.
constexpr uint32_t ZK_INET_INVALID = 0x80000000u;

enum zkResourceType : uint32_t {
    ZK_RES_SOCKET = 1,
    ZK_RES_JOB_STREAM = 2,
    ZK_RES_EVENT = 3,
    ZK_RES_TIMER = 4,
};

constexpr uint32_t ZK_RESOURCE_MAGIC = 0x18436572u;
constexpr uint32_t ZK_RESOURCE_END_MAGIC = 0x78563412u;
constexpr uint32_t ZK_HANDLE_MAGIC = 0x12345678u;
constexpr uint32_t ZK_HANDLE_END_MAGIC = 0x87654321u;
// Descriptors a resource may carry: the process keeps every descriptor below 1024.
constexpr int ZK_MIN_DESCRIPTOR = 1;
constexpr int ZK_MAX_DESCRIPTOR = 1023;
constexpr int ZK_HANDLE_DESCRIPTORS = 2048;
constexpr int ZK_TIMER_PIPE_NAME = 31;

struct zkHandle_t;
struct TmAlarm;

// A resource record; validated on every call.
struct brantle_resource_t {
    uint32_t magic;
    uint32_t type;
    int32_t fd;
    uint32_t printSocket;   // a listener opened with backlog 0
    zkHandle_t* handle;     // classic: the handle it was added to
    uint32_t handleSerial;  // and which one: the handle may be gone when the resource closes
    TmAlarm* alarm;         // timer
    intptr_t timerArgument; // timer: the first word of its expiry message
    uint32_t readSize;      // job stream
    uint32_t writeSize;
    char pipeName[ZK_TIMER_PIPE_NAME + 1];   // timer
    uint32_t endMagic;
};

// A handle waits on several resources (classic).
struct zkHandle_t {
    uint32_t magic;
    int32_t task;
    uint32_t serial;
    uint32_t readInterest[ZK_HANDLE_DESCRIPTORS / 32];
    uint32_t writeInterest[ZK_HANDLE_DESCRIPTORS / 32];
    uint32_t readResult[ZK_HANDLE_DESCRIPTORS / 32];
    uint32_t writeResult[ZK_HANDLE_DESCRIPTORS / 32];
    uint32_t endMagic;
};

enum zkHandleMode : uint32_t { ZK_MODE_READ = 1, ZK_MODE_WRITE = 2 };

struct zkTimeout_t {
    uint32_t seconds;
    uint32_t microseconds;
};

// A change record as the zk layer hands it out.
struct zkEventRecord_t {
    uint32_t key;
    uint32_t value;
    uint32_t element;
};

enum zkDataType : uint32_t {
    ZK_DATA_UINT32 = 0,
    ZK_DATA_STRING = 1,
    ZK_DATA_STRUCT = 2,   // or an IP address, by the key's own type
    ZK_DATA_UNICODE = 3,
};

// One network interface of the card.
constexpr int ZK_IF_NAME = 16;
constexpr int ZK_IF_IPV6_ADDRESSES = 7;
enum zkInterfaceFlag : uint32_t { ZK_IF_UP = 0x1, ZK_IF_BROADCAST = 0x2, ZK_IF_MULTICAST = 0x4 };
struct zkInterfaceInfo_t {
    char name[ZK_IF_NAME];
    uint32_t index;
    uint32_t flags;
    uint32_t ipv4Address;   // network byte order
    uint32_t ipv4Mask;
    uint32_t ipv6Count;
    vx::in6_addr ipv6[ZK_IF_IPV6_ADDRESSES];
    zkInterfaceInfo_t* next;
};

// The text routine of a display destination of the language store.
using zkNLSDispDestRoutine = int (*)(uint32_t messageId, int language, int country,
                                     int destination, int size, char* out);
constexpr int ZK_NLS_DESTINATIONS = 17;
constexpr int ZK_NLS_ALL_DESTINATIONS = 18;
struct zkUtf8Struct_t {
    uint32_t messageId;
    int language;
    int country;
    int destination;
    int size;
    char* buffer;
};

struct SemRecord;
using zkSem_t = SemRecord*;
using zkMutex_t = SemRecord*;
using zkThreadEntry_t = void (*)(void* argument);
enum zkSemKind : int { ZK_SEM_COUNTING = 0, ZK_SEM_BINARY = 1 };

// errno numbers of the Ng flavour.
enum zkNgErrno : int {
    ZK_NG_EPERM = 1, ZK_NG_ENOENT = 2, ZK_NG_EBADF = 9, ZK_NG_EAGAIN = 11, ZK_NG_ENOMEM = 12,
    ZK_NG_EBUSY = 16, ZK_NG_EINVAL = 22, ZK_NG_EMSGSIZE = 36, ZK_NG_ETIMEDOUT = 60,
    ZK_NG_ENODATA = 78, ZK_NG_ETIME = 79, ZK_NG_EOSFAIL = 101,
};

extern "C" {

// ---- operating system ----
void* zkOSMalloc(size_t size);
void zkOSFree(void* p);
void* zkOSRealloc(void* p, size_t size);
void* zkOSCalloc(size_t count, size_t size);
// Ticks of a time-out record: seconds x rate + microseconds / (1000000 / rate).
int zkTimeoutToTicks(const zkTimeout_t* timeout);
zkStatus_t zkOSSemCreate(zkSem_t* sem, int kind, int initialCount);
zkStatus_t zkOSSemDestroy(zkSem_t* sem);
zkStatus_t zkOSSemPost(zkSem_t sem);
zkStatus_t zkOSSemWait(zkSem_t sem);
zkStatus_t zkOSSemTryWait(zkSem_t sem);
zkStatus_t zkOSSemTimedWait(zkSem_t sem, const zkTimeout_t* timeout);
zkStatus_t zkOSThreadCreate(int* id, const char* name, int priority, int stackSize,
                            zkThreadEntry_t entry, void* argument);
void zkOSThreadExit(void);
int zkOSThreadSelf(void);
zkStatus_t zkOSThreadDelay(const zkTimeout_t* timeout);
zkStatus_t zkOSThreadMutexCreate(zkMutex_t* mutex);
zkStatus_t zkOSThreadMutexDestroy(zkMutex_t* mutex);
zkStatus_t zkOSThreadMutexLock(zkMutex_t mutex);
zkStatus_t zkOSThreadMutexTryLock(zkMutex_t mutex);
zkStatus_t zkOSThreadMutexUnlock(zkMutex_t mutex);

int zkNgOSSemCreate(zkSem_t* sem, int kind, int initialCount);
int zkNgOSSemDestroy(zkSem_t* sem);
int zkNgOSSemPost(zkSem_t sem);
int zkNgOSSemWait(zkSem_t sem);
int zkNgOSSemTryWait(zkSem_t sem);
int zkNgOSSemTimedWait(zkSem_t sem, const vx::timeval* timeout);
int zkNgOSThreadCreate(int* id, const char* name, int priority, int stackSize,
                       zkThreadEntry_t entry, void* argument);
void zkNgOSThreadExit(void);
int zkNgOSThreadSelf(void);
int zkNgOSThreadDelay(const vx::timeval* timeout);
int zkNgOSThreadMutexCreate(zkMutex_t* mutex);
int zkNgOSThreadMutexDestroy(zkMutex_t* mutex);
int zkNgOSThreadMutexLock(zkMutex_t mutex);
int zkNgOSThreadMutexTryLock(zkMutex_t mutex);
int zkNgOSThreadMutexUnlock(zkMutex_t mutex);

// ---- data manager ----
// A get returns the length read, a set ZK_ST_OK; a status on failure.
zkStatus_t zkDataGet(uint32_t key, uint32_t type, void* buffer, uint32_t length);
zkStatus_t zkDataMGet(uint32_t key, uint32_t type, void* buffer, uint32_t length,
                      uint32_t index);
zkStatus_t zkDataSet(uint32_t key, uint32_t type, const void* buffer, uint32_t length);
zkStatus_t zkDataMSet(uint32_t key, uint32_t type, const void* buffer, uint32_t length,
                      uint32_t index);
zkStatus_t zkDataIncrement(uint32_t key, int32_t amount);
zkStatus_t zkDataMIncrement(uint32_t key, int32_t amount, uint32_t index);
int zkNgDataGet(uint32_t key, uint32_t type, void* buffer, uint32_t length);
int zkNgDataMGet(uint32_t key, uint32_t type, void* buffer, uint32_t length, uint32_t index);
int zkNgDataSet(uint32_t key, uint32_t type, const void* buffer, uint32_t length);
int zkNgDataMSet(uint32_t key, uint32_t type, const void* buffer, uint32_t length,
                 uint32_t index);
int zkNgDataIncrement(uint32_t key, int32_t amount);
int zkNgDataMIncrement(uint32_t key, int32_t amount, uint32_t index);

// ---- resources ----
bool zkResourceValid(const brantle_resource_t* resource, uint32_t type);   // type 0: any
// The Ng resource of a descriptor, or null.
brantle_resource_t* zkNgResourceFind(int fd);

// ---- handles and waiting (classic) ----
zkStatus_t zkHandleCreate(zkHandle_t** handle);
zkStatus_t zkHandleDestroy(zkHandle_t** handle);
zkStatus_t zkHandleAddResourceMode(zkHandle_t* handle, brantle_resource_t* resource,
                                   uint32_t mode);
zkStatus_t zkHandleClearResourceMode(zkHandle_t* handle, brantle_resource_t* resource,
                                     uint32_t mode);
zkStatus_t zkHandleClearAllResources(zkHandle_t* handle);
// 1 when the resource's descriptor is in the result set of the mode, else 0.
int zkHandleQueryResource(zkHandle_t* handle, brantle_resource_t* resource, uint32_t mode);
zkStatus_t zkBlock(zkHandle_t* handle, const zkTimeout_t* timeout);
// The stack's select; a width above 2048 or a negative time-out gives errno 22, and every
// failure other than errno 9 and 22 is reported as 4.
int zkSelect(int width, vx::fd_set* readFds, vx::fd_set* writeFds, vx::fd_set* exceptFds,
             vx::timeval* timeout);

// ---- networking (classic) ----
zkStatus_t zkNetSocket(int family, int type, int protocol, brantle_resource_t** resource);
zkStatus_t zkNetClose(brantle_resource_t* resource);
zkStatus_t zkNetBind(brantle_resource_t* resource, const vx::sockaddr* address, int length);
zkStatus_t zkNetConnect(brantle_resource_t* resource, const vx::sockaddr* address, int length);
zkStatus_t zkNetListen(brantle_resource_t* resource, int backlog);
// A TCP service's listener: binds the stream socket to every address of its family (an IPv6
// socket also takes IPv4 clients) on the port and listens with the backlog as zkNetListen.
zkStatus_t zkNetListenOn(brantle_resource_t* resource, int family, int port, int backlog);
zkStatus_t zkNetAccept(brantle_resource_t* resource, brantle_resource_t** accepted,
                       vx::sockaddr* address, int* length);
zkStatus_t zkNetShutdown(brantle_resource_t* resource, int how);
zkStatus_t zkNetGetPeerName(brantle_resource_t* resource, vx::sockaddr* address, int* length);
zkStatus_t zkNetGetSockName(brantle_resource_t* resource, vx::sockaddr* address, int* length);
// Byte counts, or a status.
zkStatus_t zkNetSend(brantle_resource_t* resource, const void* buffer, int length, int flags);
zkStatus_t zkNetRecv(brantle_resource_t* resource, void* buffer, int length, int flags);
zkStatus_t zkNetSendTo(brantle_resource_t* resource, const void* buffer, int length, int flags,
                       const vx::sockaddr* to, int toLength);
zkStatus_t zkNetRecvFrom(brantle_resource_t* resource, void* buffer, int length, int flags,
                         vx::sockaddr* from, int* fromLength);
zkStatus_t zkNetRecvMsg(brantle_resource_t* resource, vx::msghdr* message, int flags);
// Receives up to length bytes into a pooled cluster made a new network buffer (*zbuf; 0 when
// nothing came): the bytes received (0 at the peer's end), or a status as zkNetRecv.
zkStatus_t zkNetZbufSockRecv(brantle_resource_t* resource, int flags, int length, ZBUF_ID* zbuf);
bool zkNetIsPrintSocket(const brantle_resource_t* resource);

zkStatus_t zkNetSetKeepAlive(brantle_resource_t* resource, int on);
zkStatus_t zkNetSetLinger(brantle_resource_t* resource, int on, int seconds);
zkStatus_t zkNetSetSendLowWater(brantle_resource_t* resource, int bytes);
zkStatus_t zkNetSetRecvLowWater(brantle_resource_t* resource, int bytes);
zkStatus_t zkNetSetReUseAddr(brantle_resource_t* resource, int on);
zkStatus_t zkNetSetSendBuf(brantle_resource_t* resource, int bytes);
zkStatus_t zkNetSetRecvBuf(brantle_resource_t* resource, int bytes);
zkStatus_t zkNetSetNonBlocking(brantle_resource_t* resource, int on);
// group in network byte order; the interface by name (null or empty: any).
zkStatus_t zkNetIPSetMulticastJoin(brantle_resource_t* resource, uint32_t group,
                                   const char* interfaceName);
zkStatus_t zkNetIPSetMulticastLeave(brantle_resource_t* resource, uint32_t group,
                                    const char* interfaceName);
zkStatus_t zkNetIPSetMulticastIf(brantle_resource_t* resource, const char* name, int unit);
zkStatus_t zkNetIPSetMulticastHopLimit(brantle_resource_t* resource, int hops);
zkStatus_t zkNetIPSetMulticastLoop(brantle_resource_t* resource, int on);
zkStatus_t zkNetIPSetRecvDstAddr(brantle_resource_t* resource, int on);
zkStatus_t zkNetIPSetUnicastHopLimit(brantle_resource_t* resource, int hops);
zkStatus_t zkNetIPSetNoDelay(brantle_resource_t* resource, int on);
zkStatus_t zkNetIPSetReuseAddr(brantle_resource_t* resource, int on);
zkStatus_t zkNetIPSetReusePort(brantle_resource_t* resource, int on);
zkStatus_t zkNetIPSetBroadcast(brantle_resource_t* resource, int on);
zkStatus_t zkNetIPv6SetMulticastJoin(brantle_resource_t* resource, const vx::in6_addr* group,
                                     const char* interfaceName);
zkStatus_t zkNetIPv6SetMulticastLeave(brantle_resource_t* resource, const vx::in6_addr* group,
                                      const char* interfaceName);
zkStatus_t zkNetIPv6SetMulticastIf(brantle_resource_t* resource, const char* interfaceName);
zkStatus_t zkNetIPv6SetMulticastHopLimit(brantle_resource_t* resource, int hops);
zkStatus_t zkNetIPv6SetMulticastLoop(brantle_resource_t* resource, int on);
zkStatus_t zkNetIPv6SetUnicastHopLimit(brantle_resource_t* resource, int hops);
zkStatus_t zkNetIPv6SetV6Only(brantle_resource_t* resource, int on);
zkStatus_t zkNetIPv6SetPktInfo(brantle_resource_t* resource, int on);

// ---- interfaces and families ----
// Fills buffer with the card's interfaces, linked from *list; *size gives the room and gets
// the bytes used. ZK_ST_FAILURE when they do not fit or a key cannot be read.
zkStatus_t zkNetIPGetAllInterfaceInfo(void* buffer, int* size, int* count,
                                      zkInterfaceInfo_t** list);
zkStatus_t zkNetIPFindInterfaceByName(zkInterfaceInfo_t* list, const char* name,
                                      zkInterfaceInfo_t** out);
zkStatus_t zkNetIPFindInterfaceByIndex(zkInterfaceInfo_t* list, uint32_t index,
                                       zkInterfaceInfo_t** out);
// An IPv4 or IPv6 address record.
zkStatus_t zkNetIPFindInterfaceByIPAddr(zkInterfaceInfo_t* list, const vx::sockaddr* address,
                                        zkInterfaceInfo_t** out);
// The interface that carries the socket's local address.
zkStatus_t zkNetIPFindInterfaceByResource(zkInterfaceInfo_t* list, brantle_resource_t* resource,
                                          zkInterfaceInfo_t** out);
// The index, or 0.
uint32_t zkNetIPFindIndexByInterfaceName(zkInterfaceInfo_t* list, const char* name);
// AF_INET6 (28) when IPv6 is up, AF_INET (2) when IPv4 is, else ZK_NO_FAMILY.
uint32_t zkNetIPGetPreferredFamily(void);
// The family a server's listener takes: the preferred one; on a card whose IPv6 manager keeps
// no state key, IPv6 (one socket for both families) while the card's IPv6 switch is on and
// IPv4 is up, else IPv4 while its state is 1; ZK_NO_FAMILY when nothing is up.
uint32_t zkNetIPGetListenFamily(void);
// The families that are up, one bit each: ZK_FAMILY_IPV4, ZK_FAMILY_IPV6.
enum : uint32_t { ZK_FAMILY_IPV4 = 0x1, ZK_FAMILY_IPV6 = 0x2 };
uint32_t zkNetIPGetAvailableFamilies(void);

// ---- names and addresses ----
zkStatus_t zkNetIPGetHostname(char* name, int length);
// The IPv4 address in network byte order.
zkStatus_t zkNetIPGetHostByName(const char* name, uint32_t* address);
int zkNetIPGetAddrInfo(const char* node, const char* service, const vx::addrinfo* hints,
                       vx::addrinfo** result);
void zkNetIPFreeAddrInfo(vx::addrinfo* list);
int zkNetIPGetNameInfo(const vx::sockaddr* address, int length, char* host, int hostLength,
                       char* service, int serviceLength, int flags);
uint32_t zkInet_addr(const char* text);
uint32_t zkInet_lnaof(vx::in_addr address);
vx::in_addr zkInet_makeaddr(uint32_t net, uint32_t host);
void zkInet_makeaddr_b(uint32_t net, uint32_t host, vx::in_addr* out);
uint32_t zkInet_network(const char* text);
char* zkInet_ntoa(vx::in_addr address);
void zkInet_ntoa_b(vx::in_addr address, char* buffer);
int zkInet_aton(const char* text, vx::in_addr* out);
uint32_t zkInet_netof(vx::in_addr address);
void zkInet_netof_string(const char* text, char* netText);
// 0 when the text is an address of the family, else ZK_INET_INVALID.
uint32_t zkInet_pton(int family, const char* text, void* out);
const char* zkInet_ntop(int family, const void* address, char* buffer, int size);
uint32_t pell_tcpClientIpAddress(brantle_resource_t* resource);
int pell_tcpClientInetAddress(int fd, char* buffer, int size);

// The Ng socket calls: plain descriptors, -1 with errno.
int zkBSDSocket(int family, int type, int protocol);
int zkBSDBind(int fd, const vx::sockaddr* address, int length);
int zkBSDListen(int fd, int backlog);
// zkNetListenOn for a plain descriptor: 0, or -1.
int zkBSDListenOn(int fd, int family, int port, int backlog);
int zkBSDAccept(int fd, vx::sockaddr* address, int* length);
int zkBSDConnect(int fd, const vx::sockaddr* address, int length);
long zkBSDSend(int fd, const void* buffer, size_t length, int flags);
long zkBSDRecv(int fd, void* buffer, size_t length, int flags);
long zkBSDSendTo(int fd, const void* buffer, size_t length, int flags, const vx::sockaddr* to,
                 int toLength);
long zkBSDRecvFrom(int fd, void* buffer, size_t length, int flags, vx::sockaddr* from,
                   int* fromLength);
int zkBSDShutdown(int fd, int how);
int zkBSDClose(int fd);
int zkBSDSetsockopt(int fd, int level, int option, const void* value, int length);
int zkBSDGetsockopt(int fd, int level, int option, void* value, int* length);
int zkBSDGetsockname(int fd, vx::sockaddr* address, int* length);
int zkBSDGetpeername(int fd, vx::sockaddr* address, int* length);
int zkBSDGetaddrinfo(const char* node, const char* service, const vx::addrinfo* hints,
                     vx::addrinfo** result);
void zkBSDFreeaddrinfo(vx::addrinfo* list);
const char* zkBSDInet_ntop(int family, const void* address, char* buffer, int size);
// -1 with errno 9 for a descriptor <= 0; zkFcntl always fails with errno 22.
int zkIoctl(int fd, int command, intptr_t argument);
int zkFcntl(int fd, int command, intptr_t argument);

// ---- events: change records of the notification device ----
zkStatus_t zkEventOpen(brantle_resource_t** resource);
zkStatus_t zkEventClose(brantle_resource_t* resource);
zkStatus_t zkEventRegister(brantle_resource_t* resource, uint32_t key);
zkStatus_t zkEventUnregister(brantle_resource_t* resource, uint32_t key);
// One change record; ZK_ST_FAILURE when none could be read.
zkStatus_t zkEventRead(brantle_resource_t* resource, zkEventRecord_t* record);
int zkNgEventOpen(int* fd);
int zkNgEventClose(int fd);
int zkNgEventRegister(int fd, uint32_t key);
int zkNgEventUnregister(int fd, uint32_t key);
// 0, or -1 with errno 11 when no record could be read.
int zkNgEventRead(int fd, uint32_t* key, uint32_t* value, uint32_t* element);

// ---- timers: resources that become readable when they expire ----
constexpr int ZK_TIMER_MESSAGES = 10;
constexpr int ZK_TIMER_MESSAGE_BYTES = 100;
// Setting or cancelling a timer also drops an expiry still waiting in it, so that a stale
// time-out is never seen after a re-arm.
zkStatus_t zkTimerOpen(brantle_resource_t** resource, intptr_t argument);
zkStatus_t zkTimerSet(brantle_resource_t* resource, const zkTimeout_t* timeout);
zkStatus_t zkTimerCancel(brantle_resource_t* resource);
// Consumes one expiry; ZK_ST_FAILURE when none was waiting.
zkStatus_t zkTimerClear(brantle_resource_t* resource);
zkStatus_t zkTimerClose(brantle_resource_t* resource);
int zkNgTimerOpen(int* fd);
int zkNgTimerSet(int fd, const vx::timeval* timeout);
int zkNgTimerCancel(int fd);
int zkNgTimerClear(int fd);
int zkNgTimerClose(int fd);

// ---- message queues ----
struct MsgQ;
using zkMsgQ_t = MsgQ*;
zkStatus_t zkOSMsgQCreate(zkMsgQ_t* queue, int maxMessages, int maxLength);
zkStatus_t zkOSMsgQDestroy(zkMsgQ_t* queue);
zkStatus_t zkOSMsgQSend(zkMsgQ_t queue, const void* buffer, int length);
zkStatus_t zkOSMsgQTimedSend(zkMsgQ_t queue, const void* buffer, int length,
                             const zkTimeout_t* timeout);
// The received length, or a status.
zkStatus_t zkOSMsgQReceive(zkMsgQ_t queue, void* buffer, int length);
zkStatus_t zkOSMsgQTimedReceive(zkMsgQ_t queue, void* buffer, int length,
                                const zkTimeout_t* timeout);
int zkOSMsgQCount(zkMsgQ_t queue);
int zkNgOSMsgQCreate(zkMsgQ_t* queue, int maxMessages, int maxLength);
int zkNgOSMsgQDestroy(zkMsgQ_t* queue);
int zkNgOSMsgQSend(zkMsgQ_t queue, const void* buffer, int length);
int zkNgOSMsgQTimedSend(zkMsgQ_t queue, const void* buffer, int length,
                        const vx::timeval* timeout);
int zkNgOSMsgQReceive(zkMsgQ_t queue, void* buffer, int length);
int zkNgOSMsgQTimedReceive(zkMsgQ_t queue, void* buffer, int length,
                           const vx::timeval* timeout);
int zkNgOSMsgQCount(zkMsgQ_t queue);

// ---- job streams (Ng): printer channels as descriptors ----
enum zkJobStreamType : int {
    ZK_JOB_STREAM_MENU = 25,     // "/dev/hlio/menu.0"
    ZK_JOB_STREAM_CONFIG = 26,   // "/dev/hlio/config.0"
    ZK_JOB_STREAM_PRINT = 27,    // "/dev/hlio/print.0"; any other type "/dev/hlio/tcpip.0"
};
enum zkJobStreamEnd : int { ZK_EOJ_NORMAL = 1, ZK_EOJ_ABORT = 2 };
// The argument of the channel's zero-copy write.
typedef ZbufWrite zkZbufWrite_t;
int zkNgJobStreamOpen(int type, int* fd);
int zkNgJobStreamClose(int fd);
int zkNgJobStreamRead(int fd, void* buffer, int length);
int zkNgJobStreamWrite(int fd, const void* buffer, int length);
int zkNgJobStreamWriteEOJ(int fd, int kind);
int zkNgJobStreamWriteFlush(int fd);
int zkNgJobStreamSetJobType(int fd, int type);
int zkNgJobStreamSetReadSize(int fd, int size);
// The channel's answer, or the size last set when it answers 0.
int zkNgJobStreamGetReadSize(int fd, int* size);
int zkNgJobStreamSetWriteSize(int fd, int size);
int zkNgJobStreamGetWriteSize(int fd, int* size);
int zkNgJobStreamWriteZbuf(int fd, ZBUF_ID zbuf, int length);

// ---- job streams (classic): a resource of type 2 over one printer channel ----
constexpr zkStatus_t ZK_ST_JS_NO_DATA = int32_t(0x80000003u);       // channel 0x031f0005
constexpr zkStatus_t ZK_ST_JS_PRINTER_EOJ = int32_t(0x80000011u);   // channel 0x031faaa1
constexpr zkStatus_t ZK_ST_JS_NOT_ACTIVE = int32_t(0x80000006u);    // channel 0x031f0009
constexpr zkStatus_t ZK_ST_JS_FAILURE = int32_t(0x80000004u);
constexpr zkStatus_t ZK_ST_BAD_ARGUMENT = int32_t(0x90030008u);
// Stream types: any other value opens "/dev/hlio/tcpip.0".
constexpr int ZK_JS_TYPE_MENU = 0x19;
constexpr int ZK_JS_TYPE_CONFIG = 0x1a;
// End-of-job modes of the classic flavour (the Ng flavour numbers them the other way).
constexpr int ZK_JS_EOJ_ABORT = 1;
constexpr int ZK_JS_EOJ_NORMAL = 2;
constexpr int ZK_JS_JOB_TYPE_CLEAR = 1;
zkStatus_t zkJobStreamOpen(brantle_resource_t** resource, int type);
zkStatus_t zkJobStreamClose(brantle_resource_t** resource);
// Bytes read or written (a write may take fewer than asked), or a status.
int zkJobStreamRead(brantle_resource_t* resource, void* buffer, int size);
int zkJobStreamWrite(brantle_resource_t* resource, const void* buffer, int size);
// The length taken (the channel owns the buffer from then on), or a status (the caller keeps
// it; errno tells a busy channel, 0x031f0010, from a failed one).
int zkJobStreamWriteZbuf(brantle_resource_t* resource, ZBUF_ID zbuf, int length);
zkStatus_t zkJobStreamWriteEOJ(brantle_resource_t* resource, int mode);
zkStatus_t zkJobStreamWriteFlush(brantle_resource_t* resource);
zkStatus_t zkJobStreamSetJobType(brantle_resource_t* resource, int type);
zkStatus_t zkJobStreamSetReadSize(brantle_resource_t* resource, int size);
zkStatus_t zkJobStreamGetReadSize(brantle_resource_t* resource, int* size);
zkStatus_t zkJobStreamSetWriteSize(brantle_resource_t* resource, int size);
zkStatus_t zkJobStreamGetWriteSize(brantle_resource_t* resource, int* size);

// ---- logging and module registration ----
constexpr int ZK_LOG_MODULES = LM_LOG_MODULES;
constexpr int ZK_LOG_MODULE_NAME = LM_LOG_MODULE_NAME;
using zkModuleTest_t = LmLogModuleTest;
// The module id at *id (0 when refused); ZK_ST_FAILURE beyond ZK_LOG_MODULES. The name and
// test go to the module-test facility too.
zkStatus_t zkLogModuleRegister(uint32_t* id, const char* name, zkModuleTest_t test);
// The registered name of a module id, or null.
const char* zkLogModuleName(uint32_t id);
void brantleLogError(uint32_t code, uint32_t subCode, uint32_t w1, uint32_t w2, uint32_t w3,
                     uint32_t w4, uint32_t w5, uint32_t w6);
void brantleLogAssert(uint32_t code, uint32_t subCode, uint32_t w1, uint32_t w2, uint32_t w3,
                      uint32_t w4, uint32_t w5, uint32_t w6);
void brantleLogInit(void);
void brantleLogdInfo(void);
void brantleLogdModTest(void);
int zkObjectKeyEqual(uint32_t a, uint32_t b);
void zkObjectKeyCopy(uint32_t* destination, const uint32_t* source);

// ---- language strings and conversions ----
zkStatus_t zkNLSSetDispDestHandlers(int destination, zkNLSDispDestRoutine routine);
// Installs the language store's routine (zkNLSGetUtf8String_brantle) for every destination.
int brantleNLSInit(void);
int zkNLSGetUtf8String(uint32_t messageId, int language, int category, int destination,
                       int size, char* buffer);
int zkNLSGetUtf8StringStruct(const zkUtf8Struct_t* request);
zkStatus_t zkNLSGetLocale(void* out);
zkStatus_t zkNLSGetLocaleInfo(void* out);
zkStatus_t zkNLSGetCountryInfo(void* out);
zkStatus_t zkNLSGetLanguageInfo(void* out);
// Output length; the output is cut at a character boundary to fit size and terminated.
int zkNLSConvertStringAppleMacRomanToUnicodeUTF8(const char* text, char* output, int size);
int zkNLSConvertStringISO_8859_1ToUnicodeUTF8(const char* text, char* output, int size);
// The message (category 102, destination 14, at most 256 bytes) with "%1" and "%2" replaced,
// cut to size; returns the bytes written.
int zkNlsGetMessage(uint32_t messageId, char* buffer, int language, int size,
                    const char* first, const char* second);
int zkNlsGetCharMessage(uint32_t firstParameterId, uint32_t secondParameterId,
                        uint32_t messageId, char* buffer, int language, int size);
int zkNlsGetIntMessage(uint32_t messageId, char* buffer, int language, int size, int number);
int zkNlsGetByteLength(uint32_t messageId, int language);

}  // extern "C"
