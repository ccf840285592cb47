// The MUX: device load and start, sends, received-frame dispatch by EtherType, bindings,
// transmit restart and driver errors.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host/kernel/host_api.h"
#include "stack/mux/mux_private.h"
#include "stack/netcfg/ipv6_events.h"

namespace mux {

// Connects END drivers with the kernel stack, reached through a TAP interface, and with the
// protocols bound to a device. muxDevLoad creates the Device and installs the receive routine, and
// muxDevStart then starts the driver and brings up the TAP side. A received frame goes to the
// hooks first, then to the TAP if it belongs to an attached IP family, else to the bindings in
// order until one takes it. Sends pass the hooks and then the driver. The table mutex guards the
// device list and the bindings, which are copied under it so that callbacks run without it.
std::mutex& tableMutex() {
    static std::mutex& m = *new std::mutex;
    return m;
}

// Callers hold tableMutex while using the list. Both objects are allocated and never destroyed, so
// a task still running while the process exits can go on using them.
std::vector<Device*>& devices() {
    static std::vector<Device*>& d = *new std::vector<Device*>;
    return d;
}

Device* deviceOf(END_OBJ* end) { return end ? static_cast<Device*>(end->muxPrivate) : nullptr; }

void say(const char* format, ...) {
    char line[256];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    // vsnprintf returns the length the full text would have had, so a 300-character message is
    // written as the 255 characters that fit in the line.
    if (n > 0) host_console_write(line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1);
}

namespace {

constexpr int kEtherTypeOffset = 12;
constexpr int kTypeIpv4 = 0x0800, kTypeArp = 0x0806, kTypeIpv6 = 0x86DD;

// Gives -1 for a null chain or when the first buffer does not hold the whole Ethernet header;
// receive frees such frames.
int etherType(M_BLK_ID chain) {
    if (!chain || chain->m_len < SIZEOF_ETHERHEADER) return -1;
    const auto* p = reinterpret_cast<const uint8_t*>(chain->m_data);
    return (p[kEtherTypeOffset] << 8) | p[kEtherTypeOffset + 1];
}

// An 802.3 frame (a length where Ethernet II has its type) is offered by its SNAP type, then
// by its DSAP, then to the LLC catch-all; each receiver may leave it to the next.
constexpr int kMaxLengthField = 1500;
constexpr uint8_t kSapSnap = 0xAA;

// Returns true once a receiver has taken the chain; on false the chain still belongs to the
// caller. Bindings for MUX_PROTO_SNARF are not offered these frames.
bool offerLengthFrame(Device& d, const std::vector<Binding*>& bindings, M_BLK_ID chain,
                      LL_HDR_INFO* info) {
    const auto* p = reinterpret_cast<const uint8_t*>(chain->m_data);
    const int n = chain->m_len;
    const int dsap = n > SIZEOF_ETHERHEADER ? p[SIZEOF_ETHERHEADER] : -1;
    // After the 14-byte header come three LLC bytes, three of organisation code and two of type,
    // so the type lies at offsets 20 and 21 and at least 22 bytes must be in the first buffer.
    const int snapType = n >= SIZEOF_ETHERHEADER + 8 && dsap == kSapSnap
                             ? (p[SIZEOF_ETHERHEADER + 6] << 8) | p[SIZEOF_ETHERHEADER + 7]
                             : -1;
    // Tries the matching bindings in the order they were bound and passes each the type it matched
    // on, not the length found in the frame.
    auto offer = [&](auto wanted, long type) {
        for (Binding* b : bindings) {
            if (!wanted(b->type) || !b->receive) continue;
            if (b->receive(&d.end, type, chain, info, b->spare)) {
                d.toProtocols.fetch_add(1, std::memory_order_relaxed);
                return true;
            }
        }
        return false;
    };
    // A SNAP type of 1500 or less is not offered as a type, since it could be confused with a
    // binding made for a DSAP, which is at most 255.
    if (snapType > kMaxLengthField && offer([&](long t) { return t == snapType; }, snapType))
        return true;
    if (dsap >= 0 && offer([&](long t) { return t == dsap && t != MUX_PROTO_SNARF; }, dsap))
        return true;
    return offer([](long t) { return t == MUX_PROTO_LLC; }, MUX_PROTO_LLC);
}

// The END object's receive routine: IP to the kernel stack, other types to their protocols.
void receive(END_OBJ* end, M_BLK_ID chain) {
    Device* d = deviceOf(end);
    int type = etherType(chain);
    if (!d || type < 0) {
        netMblkClChainFree(chain);
        return;
    }
    // A hook that returns true has taken the chain, so it must not be touched or freed here.
    if (hookReceive(*d, chain, type)) return;
    // ARP follows the IPv4 switch, as IPv4 cannot resolve addresses without it. Until muxIpAttach
    // sets the family's switch, these frames go to the bindings like any other type.
    bool ip = ((type == kTypeIpv4 || type == kTypeArp) && d->ipv4) || (type == kTypeIpv6 && d->ipv6);
    if (ip && d->tapFd >= 0) {
        bool tcp = false;
        const bool checked = rxTransportChecked(*d, chain, &tcp);
        // The verdict has three values: -1 when the driver reports no checksum result, 1 when the
        // transport checksum was checked, 0 when there is a result but it does not vouch for the
        // frame.
        const int verdict = d->end->rxChecksumWord == END_RX_CSUM_NONE ? -1 : checked ? 1 : 0;
        // Either rxJoin keeps the chain or tapWrite gets it, never both.
        if (!rxJoin(*d, chain, verdict)) tapWrite(*d, chain, checked);
        return;
    }
    // The receivers work from a copy made under the lock, so they may bind or unbind themselves
    // without a deadlock. The pointers stay good because muxUnbind does not delete the binding.
    std::vector<Binding*> bindings;
    {
        std::lock_guard<std::mutex> lk(tableMutex());
        bindings = d->bindings;
    }
    LL_HDR_INFO info{};
    endEtherPacketDataGet(chain, &info);
    // Values up to 1500 are an 802.3 length, larger ones an EtherType: 0x05DC takes the first
    // branch, 0x0800 the second.
    if (type <= kMaxLengthField) {
        if (offerLengthFrame(*d, bindings, chain, &info)) return;
    } else {
        for (Binding* b : bindings) {
            // A MUX_PROTO_SNARF binding matches every type here but has no precedence: whichever
            // matching binding was made first gets the frame first, and the next sees it only if
            // that one returns zero.
            if (b->type != type && b->type != MUX_PROTO_SNARF) continue;
            if (b->receive && b->receive(&d->end, type, chain, &info, b->spare)) {
                d->toProtocols.fetch_add(1, std::memory_order_relaxed);
                return;
            }
        }
    }
    // Nobody took the frame, so it is still owned here and has to be freed.
    d->unknownType.fetch_add(1, std::memory_order_relaxed);
    netMblkClChainFree(chain);
}

Device* findDevice(const char* name, int unit) {
    std::lock_guard<std::mutex> lk(tableMutex());
    for (Device* d : devices())
        if (d->end && d->end->devObject.unit == unit && std::strcmp(d->end->devObject.name, name) == 0)
            return d;
    return nullptr;
}

// A cookie is the address of the Device's end field, as handed out by muxDevLoad and muxBind, and
// not the END_OBJ pointer itself.
END_OBJ* endOf(void* cookie) { return cookie ? *static_cast<END_OBJ**>(cookie) : nullptr; }

}  // namespace
}  // namespace mux

extern "C" {

void* muxDevLoad(int unit, END_LOAD_FUNC endLoad, char* initString, int, void* pBSP) {
    using namespace mux;
    if (!endLoad) return nullptr;
    char name[END_NAME_MAX * 2] = {};
    endLoad(name, pBSP);   // the name query
    char load[512];
    // The driver gets the unit in front of its own string: unit 0 with "abc" is passed as "0:abc".
    // Text beyond 511 characters is cut.
    std::snprintf(load, sizeof load, "%d:%s", unit, initString ? initString : "");
    END_OBJ* end = endLoad(load, pBSP);
    if (!end) return nullptr;
    auto* d = new Device;
    d->end = end;
    char tap[32];
    // The interface name is the driver's name and unit joined, such as "rtlcp" and 0 giving
    // "rtlcp0". It is built from the END object, not from the name query.
    std::snprintf(tap, sizeof tap, "%s%d", end->devObject.name, end->devObject.unit);
    d->tapName = tap;
    // Set before receiveRtn, because receive finds its Device through this pointer and drops
    // frames without it. The device enters the table last, when it is complete.
    end->muxPrivate = d;
    end->receiveRtn = receive;
    end->attached = 1;
    std::lock_guard<std::mutex> lk(tableMutex());
    devices().push_back(d);
    return &d->end;
}

// Starts the driver before the TAP side. If a later step fails, started stays true, so
// muxDevUnload still stops the driver.
int muxDevStart(void* cookie) {
    using namespace mux;
    END_OBJ* end = endOf(cookie);
    Device* d = deviceOf(end);
    if (!d || !end->pFuncTable || !end->pFuncTable->start) return MUX_ERROR;
    if (end->pFuncTable->start(end) != MUX_OK) return MUX_ERROR;
    d->started = true;
    // An interface that is already open is reused, so a stop followed by a start does not open a
    // second one.
    if (d->tapFd < 0 && tapOpen(*d) != 0) return MUX_ERROR;
    tapSyncAddress(*d);
    // The driver may already have reported its link while starting, so the carrier is set from the
    // stored state.
    tapSetCarrier(*d, d->linkUp.load() != 0);
    if (tapStartReader(*d) != MUX_OK) return MUX_ERROR;
    mcastWatch(*d);
    return MUX_OK;
}

int muxDevStop(void* cookie) {
    using namespace mux;
    END_OBJ* end = endOf(cookie);
    Device* d = deviceOf(end);
    if (!d || !end->pFuncTable || !end->pFuncTable->stop) return MUX_ERROR;
    d->started = false;
    // Frames held back for joining are flushed before the carrier goes down and the driver stops.
    rxFlush(*d);
    tapSetCarrier(*d, false);
    return end->pFuncTable->stop(end);
}

int muxDevUnload(const char* name, int unit) {
    using namespace mux;
    Device* d = findDevice(name, unit);
    if (!d) return MUX_ERROR;
    END_OBJ* end = d->end;
    // The driver is stopped while the device is still in the table; only then is it taken out and
    // unloaded. The unload call is made without the table lock, so a driver may use MUX look-ups
    // in it.
    if (d->started) muxDevStop(&d->end);
    {
        std::lock_guard<std::mutex> lk(tableMutex());
        auto& all = devices();
        for (auto it = all.begin(); it != all.end(); ++it)
            if (*it == d) {
                all.erase(it);
                break;
            }
    }
    if (end->pFuncTable && end->pFuncTable->unload) end->pFuncTable->unload(end);
    return MUX_OK;
}

END_OBJ* endFindByName(const char* name, int unit) {
    mux::Device* d = name ? mux::findDevice(name, unit) : nullptr;
    return d ? d->end : nullptr;
}

END_OBJ* endOfTap(const char* interfaceName) {
    if (!interfaceName) return nullptr;
    std::lock_guard<std::mutex> lk(mux::tableMutex());
    for (mux::Device* d : mux::devices())
        if (d->tapName == interfaceName) return d->end;
    return nullptr;
}

int muxIoctl(void* cookie, uint32_t cmd, char* data) {
    END_OBJ* end = mux::endOf(cookie);
    if (!end || !end->pFuncTable || !end->pFuncTable->ioctl) return MUX_ERROR;
    return end->pFuncTable->ioctl(end, cmd, data);
}

// Takes over the chain except when it returns END_ERR_BLOCK: then the caller keeps it and may send
// it again, as bpfFrameSend does, or must free it.
int muxSend(void* cookie, M_BLK_ID chain) {
    using namespace mux;
    END_OBJ* end = endOf(cookie);
    if (!end || !end->pFuncTable || !end->pFuncTable->send) {
        netMblkClChainFree(chain);
        return MUX_ERROR;
    }
    Device* d = deviceOf(end);
    // A frame a hook takes counts as sent, as the stack's output answers for a disabled family.
    if (d && hookSend(*d, chain)) return MUX_OK;
    int rc = end->pFuncTable->send(end, chain);
    if (d && rc == END_ERR_BLOCK) d->blocked.fetch_add(1, std::memory_order_relaxed);
    if (d && rc == MUX_ERROR) d->sendErrors.fetch_add(1, std::memory_order_relaxed);
    return rc;
}

void muxTxRestart(END_OBJ* end) {
    using namespace mux;
    Device* d = deviceOf(end);
    if (!d) return;
    // Signalled before the bindings are told, so a task waiting on txRoom does not depend on what
    // their callbacks do.
    host_sem_signal(&d->txRoom);
    std::vector<Binding*> bindings;
    {
        std::lock_guard<std::mutex> lk(tableMutex());
        bindings = d->bindings;
    }
    for (Binding* b : bindings)
        if (b->txRestart) b->txRestart(&d->end, b->spare);
}

void muxError(END_OBJ* end, END_ERR* error) {
    using namespace mux;
    Device* d = deviceOf(end);
    if (!d || !error) return;
    switch (error->errCode) {
    case END_ERR_LINKUP:
        // The address is synchronised before the carrier comes up, so the interface does not go
        // live with an old one; the announcement comes last because it needs a working link.
        tapSyncAddress(*d);
        d->linkUp.store(1);
        tapSetCarrier(*d, true);
        tapAnnounce(*d);
        break;
    case END_ERR_LINKDOWN:
        d->linkUp.store(0);
        tapSetCarrier(*d, false);
        break;
    // A reset or restart may have changed the station address, so only that is refreshed; the link
    // state is left alone.
    case END_ERR_RESET:
    case END_ERR_UP:
        tapSyncAddress(*d);
        break;
    default:
        break;
    }
    // Every error code reaches the bindings, including those the switch ignores, and after the TAP
    // side has been updated.
    std::vector<Binding*> bindings;
    {
        std::lock_guard<std::mutex> lk(tableMutex());
        bindings = d->bindings;
    }
    for (Binding* b : bindings)
        if (b->error) b->error(end, error, b->spare);
}

// Switches the family on for receive, which from then on sends its frames to the TAP instead of
// the bindings. The protocol name must match exactly, case included.
int muxIpAttach(const char* name, int unit, const char* protocol) {
    mux::Device* d = name && protocol ? mux::findDevice(name, unit) : nullptr;
    if (!d) return MUX_ERROR;
    if (std::strcmp(protocol, "IPv4") == 0) d->ipv4 = true;
    else if (std::strcmp(protocol, "IPv6") == 0) {
        d->ipv6 = true;
        // The address and router events of IPv6 come from the stack from now on.
        stackIpv6EventsStart(mux::netTaskLevel());
    }
    else return MUX_ERROR;
    return MUX_OK;
}

// Only the receive routine is required; restart and error callbacks may be null and are then
// skipped. The cookie returned is the same for all bindings of a device, which is why muxUnbind
// also needs the type and the routine.
void* muxBind(const char* name, int unit, MUX_RCV_FUNC receive, MUX_SHUTDOWN_FUNC shutdown,
              MUX_TX_RESTART_FUNC txRestart, MUX_ERROR_FUNC error, long type,
              const char* protoName, void* spare) {
    using namespace mux;
    Device* d = name ? findDevice(name, unit) : nullptr;
    if (!d || !receive) return nullptr;
    auto* b = new Binding{type, receive, shutdown, txRestart, error, spare,
                          protoName ? protoName : ""};
    std::lock_guard<std::mutex> lk(tableMutex());
    d->bindings.push_back(b);
    return &d->end;
}

int muxUnbind(void* cookie, long type, MUX_RCV_FUNC receive) {
    using namespace mux;
    Device* d = deviceOf(endOf(cookie));
    if (!d) return MUX_ERROR;
    std::lock_guard<std::mutex> lk(tableMutex());
    for (auto it = d->bindings.begin(); it != d->bindings.end(); ++it) {
        // Removes the first match only. The spare argument is not compared, so of two bindings
        // with equal type and routine the older one goes.
        if ((*it)->type == type && (*it)->receive == receive) {
            // Kept allocated: a receive in flight may still hold it.
            d->bindings.erase(it);
            return MUX_OK;
        }
    }
    return MUX_ERROR;
}

int muxTypeBound(void* cookie, long type) {
    using namespace mux;
    Device* d = deviceOf(endOf(cookie));
    if (!d) return 0;
    std::lock_guard<std::mutex> lk(tableMutex());
    // Compares the exact type, so a MUX_PROTO_SNARF binding does not make other types count as
    // bound.
    for (Binding* b : d->bindings)
        if (b->type == type) return 1;
    return 0;
}

int muxDevStats(const char* name, int unit, MUX_DEV_STATS* out) {
    mux::Device* d = name && out ? mux::findDevice(name, unit) : nullptr;
    if (!d) return MUX_ERROR;
    // Each counter is loaded on its own while traffic goes on, so related values such as frames
    // and octets may be slightly apart.
    out->tapToDriver = d->tapToDriver.load();
    out->tapToDriverOctets = d->tapToDriverOctets.load();
    out->driverToTap = d->driverToTap.load();
    out->driverToTapOctets = d->driverToTapOctets.load();
    out->toProtocols = d->toProtocols.load();
    out->unknownType = d->unknownType.load();
    out->blocked = d->blocked.load();
    out->sendErrors = d->sendErrors.load();
    out->linkUp = d->linkUp.load();
    return MUX_OK;
}

}  // extern "C"
