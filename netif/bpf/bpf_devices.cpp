// The packet-capture devices under "/bpf/": each open is a capture unit at the MUX, read
// through the card's select; plain devices write raw frames, "/bpf/bootp" sends a broadcast
// IPv4 datagram, "/bpf/dhcpc" a datagram to a peer whose link address the kernel resolves,
// the ARP devices an ARP packet. Every IPv4 packet in or out passes the firewall call point.
#include "netif/bpf/bpf_devices.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "netif/netif.h"
#include "platform/io/io.h"
#include "platform/os/os.h"
#include "stack/mux/mux_hooks.h"
#include "stack/sockets/sockets.h"

namespace {

constexpr int kContextMagic = 0x309;
constexpr int kDhcpBuffer = 604, kArpBuffer = 48;
constexpr int kEther = 14, kIpHeader = 20, kMaxFrame = 1514;
constexpr uint16_t kTypeIpv4 = 0x0800, kTypeArp = 0x0806;
constexpr uint32_t kIfUp = 0x01, kIfRunning = 0x40;
constexpr int kNameBytes = 16, kRecordBytes = 276, kRecordFlags = 20;
constexpr int kErrnoNoDriver = 0x000C0001;
constexpr int kDefaultTtl = 64;
constexpr int kErrnoInterfaceDown = 0x000C0002;

// The BPF device record: what the driver keeps per device.
struct BpfDevRecord {
    int units;
    int bufferBytes;
    SEM_ID sem;
};

// Counts the live devices that have a record. Constructors and destructors change it and the
// driver flag under g_driverMutex, so that the first device installs the driver and the last one
// removes it.
std::atomic<int> deviceInstances{0};
bool g_driverInstalled = false;
int g_defaultBufferBytes = BPF_DEFAULT_BUFFER;   // for a device made without a size
std::mutex g_driverMutex;

// Needs the driver flag set and at least one unit, but sets errno only for a missing driver. A
// size of zero or less takes the default in force at that moment.
BpfDevRecord* zjBpfDevCreate(int units, int bufferBytes) {
    if (!g_driverInstalled) {
        errnoSet(kErrnoNoDriver);
        return nullptr;
    }
    if (units <= 0) return nullptr;
    auto* r = new BpfDevRecord{units, bufferBytes > 0 ? bufferBytes : g_defaultBufferBytes,
                               semBCreate(0, SEM_FULL)};
    return r;
}

// Refuses while the driver is not installed and then frees nothing, so callers must delete the
// record before they clear the flag. A null record is accepted.
int zjBpfDevDelete(BpfDevRecord* r) {
    if (!g_driverInstalled) {
        errnoSet(kErrnoNoDriver);
        return -1;
    }
    if (r && r->sem) semDelete(r->sem);
    delete r;
    return 0;
}

// One context exists per open and owns its capture unit. It is also the argument of the arrival
// callback, so it must outlive the callback's registration.
class vxwBpfContext : public VxwDeviceContext {
public:
    explicit vxwBpfContext(VxwDevice* d) : VxwDeviceContext(d) {}
    BpfUnit* unit = nullptr;
};

// The Internet checksum: the 16-bit words are added high byte first, carries are folded back in,
// and the result is inverted. Words 0xFFFF and 0x0002 sum to 0x10001, fold to 0x0002 and give
// 0xFFFD. Over a header that already holds its correct checksum the result is 0, which the verify
// command relies on.
uint16_t checksum(const uint8_t* p, int n) {
    uint32_t sum = 0;
    for (int i = 0; i + 1 < n; i += 2) sum += uint32_t(p[i] << 8 | p[i + 1]);
    // A last odd byte counts as the high half of a word whose low half is zero.
    if (n & 1) sum += uint32_t(p[n - 1] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

// The interface's flags in the stack's numbering, or false when it is unknown.
bool interfaceFlags(const char* ifName, uint32_t* flags) {
    struct {
        const char* name;
        void* buffer;
    } request{ifName, nullptr};
    uint8_t record[kRecordBytes] = {};
    request.buffer = record;
    int s = vx::socket(vx::AF_INET, vx::SOCK_DGRAM, 0);
    if (s < 0) return false;
    // The result of the call is not looked at. The record was zeroed beforehand, so a first byte
    // still zero afterwards marks the interface as unknown.
    vx::socketIoctl(s, int(vx::VX_SIOCGIFRECORD), reinterpret_cast<intptr_t>(&request));
    vx::socketClose(s);
    if (record[0] == 0) return false;
    std::memcpy(flags, record + kRecordFlags, 4);
    return true;
}

// Runs when the capture unit reports an arrival, and wakes the tasks that select on this context
// for reading.
void unitArrived(void* arg) {
    auto* c = static_cast<vxwBpfContext*>(arg);
    c->device->wakeupReader(c);
}

}  // namespace

// The plain capture device and base of the special ones, which replace write, and in one case
// ioctl, while open, close and read stay shared. The device holds the record with the buffer size;
// each open adds a context with a capture unit of its own, so readers do not take each other's
// frames.
class vxwBpfDevice : public VxwDevice {
public:
    // The first device sets the driver flag itself, because the record cannot be created without
    // it. If that creation fails and no other device exists, the flag is taken back. The object
    // then remains without a record, and open refuses it.
    vxwBpfDevice(const char* name, int units, int bufferBytes) : VxwDevice(name) {
        std::lock_guard<std::mutex> lk(g_driverMutex);
        if (deviceInstances.load() == 0) g_driverInstalled = true;   // bpfDrv
        record_ = zjBpfDevCreate(units, bufferBytes);
        if (record_) deviceInstances.fetch_add(1);
        else if (deviceInstances.load() == 0) g_driverInstalled = false;   // bpfDrvRemove
    }
    ~vxwBpfDevice() override {
        std::lock_guard<std::mutex> lk(g_driverMutex);
        if (deviceInstances.load() > 0 && record_) deviceInstances.fetch_sub(1);
        // The record goes before the flag is cleared, since zjBpfDevDelete would refuse without
        // the driver and leave the record behind.
        if (record_) zjBpfDevDelete(record_);
        if (deviceInstances.load() == 0) g_driverInstalled = false;
    }

    // The text after the device name must not be null, but its content is not examined: every
    // successful open gets a fresh unit with the device's buffer size.
    VxwDeviceContext* open(const char* rest, int, int) override {
        if (!record_ || !rest) return nullptr;
        // The unit is named by a non-zero decimal number, else "0"; each open has its own.
        auto* c = new vxwBpfContext(this);
        c->magic = kContextMagic;
        c->unit = bpfUnitOpen(record_->bufferBytes);
        if (!c->unit) {
            delete c;
            return nullptr;
        }
        bpfUnitSetNotify(c->unit, unitArrived, c);
        return c;
    }

    int close(VxwDeviceContext* context) override {
        auto* c = static_cast<vxwBpfContext*>(context);
        if (!c->unit) return -1;
        // The callback is removed before the unit is closed and the context deleted, so that no
        // arrival reaches a freed context. The context is gone even when closing the unit returns
        // an error.
        bpfUnitSetNotify(c->unit, nullptr, nullptr);
        int rc = bpfUnitClose(c->unit);
        delete c;
        return rc;
    }

    int read(VxwDeviceContext* context, char* buffer, int length) override {
        auto* c = static_cast<vxwBpfContext*>(context);
        if (!c->unit) return -1;
        int wouldBlock = 0;
        int n = bpfUnitRead(c->unit, buffer, length, &wouldBlock);
        if (n < 0) {
            errnoSet(wouldBlock ? 70 : 9);   // EWOULDBLOCK, or a unit without interface
            return -1;
        }
        // The count can shrink here, down to 0 when the firewall refuses every record read. A
        // result of 0 is therefore not an error.
        return firewallRecords(buffer, n);
    }

    int write(VxwDeviceContext* context, const char* buffer, int length) override {
        auto* c = static_cast<vxwBpfContext*>(context);
        return c->unit ? bpfUnitWrite(c->unit, buffer, length) : -1;
    }

    int ioctl(VxwDeviceContext* context, int command, intptr_t argument) override {
        auto* c = static_cast<vxwBpfContext*>(context);
        if (!c->unit) return -1;
        const uint32_t cmd = uint32_t(command);
        switch (cmd) {
        case FIOSELECT: {
            auto* node = reinterpret_cast<SEL_WAKEUP_NODE*>(argument);
            // The node is registered before the unit is checked. In the other order, a frame
            // arriving between the two steps would wake nobody, and the task would sleep although
            // data was waiting.
            handleSelect(c, node);
            // For writing the device is always ready, so a writer is woken at once.
            if (selWakeupType(node) == SELREAD ? bpfUnitReadable(c->unit) > 0 : true) {
                if (selWakeupType(node) == SELREAD) wakeupReader(c);
                else wakeupWriter(c);
            }
            return 0;
        }
        case FIOUNSELECT:
            handleUnselect(c, reinterpret_cast<SEL_WAKEUP_NODE*>(argument));
            return 0;
        case FIONREAD:
            if (!argument) return -1;
            *reinterpret_cast<int*>(argument) = bpfUnitReadable(c->unit);
            return 0;
        case FIONBIO:
            // The argument may be the value itself or a pointer to it. Numbers below 4096 are
            // taken as the value, so 1 switches to non-blocking and 0 back to blocking, while
            // anything larger is read as an address.
            bpfUnitSetNonBlocking(c->unit, argument && uintptr_t(argument) >= 4096
                                               ? *reinterpret_cast<int*>(argument)
                                               : int(argument));
            return 0;
        case BIOCSETIF: {
            char name[kNameBytes + 1] = {};
            if (!argument) return -1;
            // Always copies 16 bytes, so the caller must supply a buffer of that size and not just
            // a short string. The extra zero byte ends a name that fills all 16.
            std::memcpy(name, reinterpret_cast<const char*>(argument), kNameBytes);
            return bpfUnitAttach(c->unit, name);
        }
        case BIOCSETF: {
            auto* p = reinterpret_cast<const BpfProgram*>(argument);
            return p ? bpfUnitSetFilter(c->unit, p->bf_insns, p->bf_len) : -1;
        }
        case BIOCSRTIMEOUT: {
            auto* t = reinterpret_cast<const vx::timeval*>(argument);
            if (!t) return -1;
            // The unit counts in milliseconds: 1 second and 500000 microseconds become 1500. A
            // remainder below 1000 microseconds is dropped, so 999 alone becomes 0.
            bpfUnitSetTimeout(c->unit, uint32_t(t->tv_sec * 1000 + t->tv_usec / 1000));
            return 0;
        }
        case BIOCGBLEN:
            if (!argument) return -1;
            *reinterpret_cast<unsigned*>(argument) = unsigned(bpfUnitBufferBytes(c->unit));
            return 0;
        case BIOCSBLEN:
            return argument ? bpfUnitSetBufferBytes(c->unit, *reinterpret_cast<int*>(argument)) : -1;
        case BIOCFLUSH:
            bpfUnitFlush(c->unit);
            return 0;
        // Accepted so that callers which set it do not fail; it changes nothing here.
        case BIOCIMMEDIATE:
            return 0;
        case BIOCGSTATS: {
            auto* s = reinterpret_cast<BpfStats*>(argument);
            if (!s) return -1;
            uint32_t r = 0, d = 0;
            bpfUnitStats(c->unit, &r, &d);
            *s = BpfStats{r, d};
            return 0;
        }
        default:
            return -1;
        }
    }

protected:
    // Every IPv4 record of a read passes the firewall; refused ones are taken out one by one.
    static int firewallRecords(char* buffer, int n) {
        // With the firewall off the buffer goes back untouched. Otherwise the accepted records are
        // moved together in place, and the return value is their new total length.
        if (!zjFirewallEnabled.load()) return n;
        int in = 0, out = 0;
        while (in + BPF_RECORD_HEADER_BYTES <= n) {
            BpfRecordHeader h;
            std::memcpy(&h, buffer + in, BPF_RECORD_HEADER_BYTES);
            int rec = int(bpfWordAlign(h.bh_hdrlen + h.bh_caplen));
            // A record that claims to reach beyond the bytes read ends the loop. It and everything
            // after it are left out of the returned length.
            if (rec <= 0 || in + rec > n) break;
            const uint8_t* f = reinterpret_cast<const uint8_t*>(buffer + in + h.bh_hdrlen);
            bool ipv4 = h.bh_caplen >= uint32_t(kEther + kIpHeader) && (f[12] << 8 | f[13]) == kTypeIpv4;
            // The firewall gets the packet without its 14-byte link header. Records of other
            // types, such as ARP, are kept without asking it.
            if (!ipv4 || muxFirewallCheck(MUX_FW_IPV4_IN, f + kEther, int(h.bh_caplen) - kEther)) {
                // The write position never passes the read position, but the two ranges can
                // overlap, so memcpy would not do.
                std::memmove(buffer + out, buffer + in, size_t(rec));
                out += rec;
            }
            in += rec;
        }
        return out;
    }

    // Tells whether a write can go ahead: the device has its record and the context has its unit.
    // The context itself must not be null.
    bool ready(VxwDeviceContext* context) const {
        return record_ && static_cast<vxwBpfContext*>(context)->unit;
    }

    BpfDevRecord* record_ = nullptr;
};

namespace {

// A link header in front of a packet, sent on the interface.
int sendFramed(const char* ifName, const uint8_t* dst, uint16_t type, const uint8_t* packet, int length) {
    uint8_t frame[kMaxFrame];
    // 1514 less the 14 bytes of link header leaves 1500 for the packet. The check comes before the
    // copy, because the frame lies on the stack with a fixed size.
    if (length <= 0 || length > kMaxFrame - kEther) return -1;
    // Writes the interface's own address into bytes 6 to 11, the source field. An interface whose
    // address cannot be had ends the send before anything goes out.
    if (bpfStationAddress(ifName, frame + 6) != 0) return -1;
    std::memcpy(frame, dst, 6);
    frame[12] = uint8_t(type >> 8);
    frame[13] = uint8_t(type);
    std::memcpy(frame + kEther, packet, size_t(length));
    // Turns the sender's byte count into 0 for success and -1 for failure, which is what the
    // special devices return from write.
    return bpfFrameSend(ifName, reinterpret_cast<const char*>(frame), kEther + length) > 0 ? 0 : -1;
}

const uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

}  // namespace

class vxwBpfBootp : public vxwBpfDevice {
public:
    explicit vxwBpfBootp(const char* name) : vxwBpfDevice(name, 1, BPF_DEFAULT_BUFFER) {}

    // The buffer is not the data but a BpfBootpWrite with pointers to the interface name and a
    // complete IPv4 datagram, and the length is the datagram's. Returns 0 on success, where the
    // plain device passes on the unit's result.
    int write(VxwDeviceContext* context, const char* buffer, int length) override {
        auto* w = reinterpret_cast<const BpfBootpWrite*>(buffer);
        uint32_t flags = 0;
        if (!ready(context) || !w || !w->ifName || !w->datagram || length < kIpHeader) return -1;
        // The interface must be up and running.
        if (!interfaceFlags(w->ifName, &flags) || (flags & (kIfUp | kIfRunning)) != (kIfUp | kIfRunning)) {
            errnoSet(kErrnoInterfaceDown);
            return -1;
        }
        // A refused datagram is no error for the writer.
        if (!muxFirewallCheck(MUX_FW_IPV4_OUT, w->datagram, length)) return 0;
        return sendFramed(w->ifName, kBroadcast, kTypeIpv4, w->datagram, length);
    }

    // Handles the three commands that only this device knows and passes all others to the base
    // class, so select, filters and timeouts work as on a plain device.
    int ioctl(VxwDeviceContext* context, int command, intptr_t argument) override {
        const uint32_t cmd = uint32_t(command);
        if (cmd != BPF_BOOTP_IS_BROADCAST && cmd != BPF_BOOTP_BUILD_IP_HEADER && cmd != BPF_BOOTP_VERIFY_IP_HEADER)
            return vxwBpfDevice::ioctl(context, command, argument);
        if (!argument) return -1;
        if (cmd == BPF_BOOTP_IS_BROADCAST) return isBroadcast(*reinterpret_cast<const BpfIsBroadcast*>(argument));
        if (cmd == BPF_BOOTP_BUILD_IP_HEADER) {
            auto& a = *reinterpret_cast<const BpfBuildIpHeader*>(argument);
            if (!a.protocol || !a.source || !a.destination || !a.header || !a.totalLength) return -1;
            uint8_t* h = a.header;
            std::memset(h, 0, kIpHeader);
            // Version 4 and a header of five words, which is 20 bytes without options.
            h[0] = 0x45;
            // The length goes out high byte first: 328 is 0x0148, so the bytes are 0x01 and 0x48.
            h[2] = uint8_t(*a.totalLength >> 8);
            h[3] = uint8_t(*a.totalLength);
            h[8] = kDefaultTtl;
            h[9] = uint8_t(*a.protocol);
            // The addresses are copied byte for byte, so the caller must give them in network
            // order.
            std::memcpy(h + 12, a.source, 4);
            std::memcpy(h + 16, a.destination, 4);
            // Must come after all other fields are set and while bytes 10 and 11 are still zero,
            // because the sum covers the whole header.
            uint16_t sum = checksum(h, kIpHeader);
            h[10] = uint8_t(sum >> 8);
            h[11] = uint8_t(sum);
            return 0;
        }
        auto& v = *reinterpret_cast<const BpfVerifyIpHeader*>(argument);
        if (!v.packet || !v.length || !v.protocol || *v.length < kIpHeader) return -1;
        const uint8_t* p = v.packet;
        int ihl = (p[0] & 0x0F) * 4;
        int total = p[2] << 8 | p[3];
        // The header length is tested before the checksum, so the sum stays inside the packet. The
        // total may be smaller than the given length, which allows for the padding of short
        // Ethernet frames.
        bool ok = (p[0] >> 4) == 4 && ihl >= kIpHeader && ihl <= *v.length && total <= *v.length &&
                  checksum(p, ihl) == 0 && p[9] == *v.protocol;
        return ok ? 0 : -1;
    }

private:
    // Returns 1 for a broadcast address, 0 for any other, and -1 when the interface is unknown or
    // a pointer is missing, so callers cannot treat the result as a plain yes or no.
    static int isBroadcast(const BpfIsBroadcast& a) {
        if (!a.address || !a.ifName) return -1;
        struct {
            const char* name;
            void* buffer;
        } request{a.ifName, nullptr};
        uint8_t record[kRecordBytes] = {};
        request.buffer = record;
        int s = vx::socket(vx::AF_INET, vx::SOCK_DGRAM, 0);
        if (s < 0) return -1;
        vx::socketIoctl(s, int(vx::VX_SIOCGIFRECORD), reinterpret_cast<intptr_t>(&request));
        vx::socketClose(s);
        if (record[0] == 0) return -1;
        uint32_t address = 0, mask = 0, bcast = 0;
        constexpr int kAddressAt = 40;   // address, netmask, broadcast follow the link address
        std::memcpy(&address, record + kAddressAt, 4);
        std::memcpy(&mask, record + kAddressAt + 4, 4);
        std::memcpy(&bcast, record + kAddressAt + 8, 4);
        const uint32_t a4 = *a.address;
        return a4 == 0xFFFFFFFFu || a4 == 0 || (bcast && a4 == bcast) ||
                       (mask && (a4 & mask) == (address & mask) && (a4 | mask) == 0xFFFFFFFFu)
                   ? 1
                   : 0;
    }
};

class vxwBpfDhcp : public vxwBpfDevice {
public:
    explicit vxwBpfDhcp(const char* name) : vxwBpfDevice(name, 1, kDhcpBuffer) {}

    int write(VxwDeviceContext* context, const char* buffer, int length) override {
        auto* w = reinterpret_cast<const BpfDhcpWrite*>(buffer);
        // All three pointers must be set and the datagram must hold at least an IPv4 header. As
        // with the bootp device, a datagram refused by the firewall is reported to the writer as
        // 0.
        if (!ready(context) || !w || !w->ifName || !w->datagram || !w->destination || length < kIpHeader)
            return -1;
        if (!muxFirewallCheck(MUX_FW_IPV4_OUT, w->datagram, length)) return 0;
        auto* to = static_cast<const vx::sockaddr_in*>(w->destination);
        // A broadcast goes out framed as the client built it: the kernel's raw socket would
        // put the interface's address (an AutoIP or default one) over a DISCOVER's 0.0.0.0,
        // and servers drop a DISCOVER from a source they cannot reach.
        if (to->sin_addr.s_addr == 0xFFFFFFFFu)
            return sendFramed(w->ifName, kBroadcast, kTypeIpv4, w->datagram, length);
        return stackRawIpv4Send(w->ifName, to->sin_addr.s_addr, w->datagram, length, w->broadcast);
    }
};

class vxwBpfArp : public vxwBpfDevice {
public:
    explicit vxwBpfArp(const char* name) : vxwBpfDevice(name, 1, kArpBuffer) {}

    // The stand-in for the DHCP client's ARP send: requests go to every station, replies to
    // the target's hardware address.
    int write(VxwDeviceContext* context, const char* buffer, int length) override {
        auto* w = reinterpret_cast<const BpfArpWrite*>(buffer);
        // An ARP packet for Ethernet and IPv4 has 28 bytes. Byte 7 is the low half of the
        // operation, and the target's hardware address starts at byte 18.
        constexpr int kArpBytes = 28, kOp = 7, kTargetMac = 18;
        if (!ready(context) || !w || !w->ifName || !w->arp || length < kArpBytes) return -1;
        // Operation 2 is a reply and goes to its target alone; every other operation is broadcast.
        const uint8_t* dst = w->arp[kOp] == 2 ? w->arp + kTargetMac : kBroadcast;
        return sendFramed(w->ifName, dst, kTypeArp, w->arp, length);
    }
};

namespace {
// The type must be the one the device was created as, because a cast back from a void pointer does
// no adjustment and no check. Each delete function below therefore belongs to one create function.
template <class T>
void destroy(void* device) {
    delete static_cast<T*>(device);
}
}  // namespace

extern "C" {

// Installs the packet-capture driver at start, with the capture buffer of devices made
// without a size of their own; the driver goes again with the last device.
int usrNetBpfDrvInit(int defaultBufferBytes) {
    std::lock_guard<std::mutex> lk(g_driverMutex);
    // Applies to devices created later without a size; those that exist keep the size in their
    // record.
    g_defaultBufferBytes = defaultBufferBytes > 0 ? defaultBufferBytes : BPF_DEFAULT_BUFFER;
    g_driverInstalled = true;   // bpfDrv
    return 0;
}

void* vxwCreateBpfDevice(const char* name, int units, int bufferBytes) {
    // Zero or fewer units become 1, since a record needs at least one. A negative size becomes 0,
    // which selects the default buffer.
    return new vxwBpfDevice(name, units <= 0 ? 1 : units, bufferBytes < 0 ? 0 : bufferBytes);
}
void* vxwCreateBootpBpfDevice(const char* name) { return new vxwBpfBootp(name); }
void* vxwCreateDhcpBpfDevice(const char* name) { return new vxwBpfDhcp(name); }
void* vxwCreateArpBpfDevice(const char* name) { return new vxwBpfArp(name); }
void vxwDeleteBpfDevice(void* device) { destroy<vxwBpfDevice>(device); }
void vxwDeleteBootpBpfDevice(void* device) { destroy<vxwBpfBootp>(device); }
void vxwDeleteDhcpBpfDevice(void* device) { destroy<vxwBpfDhcp>(device); }
void vxwDeleteArpBpfDevice(void* device) { destroy<vxwBpfArp>(device); }
int bpfDevCreate(const char*, int, int) { return 0; }
int bpfDevDelete(const char*) { return 0; }

}  // extern "C"
