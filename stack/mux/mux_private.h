// The MUX's record of a loaded device and the TAP that carries its IP frames. Private to
// stack/mux.
#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "stack/mux/mux.h"

namespace mux {

struct Binding {
    long type;
    MUX_RCV_FUNC receive;
    MUX_SHUTDOWN_FUNC shutdown;
    MUX_TX_RESTART_FUNC txRestart;
    MUX_ERROR_FUNC error;
    void* spare;
    std::string protoName;
};

// The header in front of every frame the TAP carries (its IFF_VNET_HDR form, host order).
struct VnetHeader {
    uint8_t flags = 0, gsoType = 0;
    uint16_t headerBytes = 0, segmentSize = 0, checksumStart = 0, checksumOffset = 0;
};
static_assert(sizeof(VnetHeader) == 10);
constexpr uint8_t kVnetNeedsChecksum = 1;   // finish the checksum from checksumStart on
constexpr uint8_t kVnetDataValid = 2;       // the transport checksum was checked already
constexpr uint8_t kVnetTcpv4 = 1;           // a large TCP segment of segmentSize pieces

// A burst of received TCP segments of one flow, joined into one large segment (mux_coalesce.cpp).
struct RxBatch {
    std::vector<uint8_t> frame;   // the first segment's headers, then every segment's data
    size_t segments = 0, mss = 0, tcpHeader = 0;
    uint32_t nextSeq = 0;
    bool push = false;
};

struct Device {
    END_OBJ* end = nullptr;   // a cookie points here: its first word is the END object
    std::string tapName;
    std::atomic<int> tapFd{-1};   // opened by the start, read by the link events of the network task
    bool ipv4 = false, ipv6 = false;
    std::atomic<bool> started{false};   // read by the multicast updates on the network task
    std::vector<Binding*> bindings;
    volatile int32_t txRoom = 0;   // host semaphore: muxTxRestart gives it
    std::atomic<uint64_t> tapToDriver{0}, tapToDriverOctets{0}, driverToTap{0},
        driverToTapOctets{0}, toProtocols{0}, unknownType{0}, blocked{0}, sendErrors{0};
    std::atomic<int> linkUp{0};
    std::atomic<bool> announce{false};   // the station changed while the link was down
    std::atomic<bool> mcastQueued{false};   // a multicast update waits on the network task
    int readerTid = 0;
    std::mutex rxBatchMutex;
    RxBatch rxBatch;
    std::mutex mcastMutex;
    std::vector<std::array<uint8_t, ETHER_ADDR_LEN>> mcast;   // groups the MUX gave the driver
};

std::mutex& tableMutex();
std::vector<Device*>& devices();   // never freed: tasks may hold a device while it unloads
Device* deviceOf(END_OBJ* end);

// The TAP side (mux_tap.cpp).
int tapOpen(Device& d);                  // 0, or -1 with the reason on the console
void tapSyncAddress(Device& d);          // the station address of the driver into the TAP
void tapSetCarrier(Device& d, bool up);
void tapAnnounce(Device& d);             // a gratuitous ARP of a station changed without link
// Frees the chain; checked: its transport checksum is known to be right (the kernel skips it).
void tapWrite(Device& d, M_BLK_ID chain, bool checked);
int tapStartReader(Device& d);
// Received segments joined on the network task (mux_coalesce.cpp): rxJoin takes the chain
// (and frees it) when it joined or held it, and otherwise writes out what it held, so that
// the caller's frame follows; verdict is the controller's on its checksum (1 right, 0 wrong,
// -1 none: counted there); rxFlushAll writes every held burst, when the task has no more
// work; rxJoinHere marks the calling task as the one that joins.
bool rxJoin(Device& d, M_BLK_ID chain, int verdict);
void rxFlush(Device& d);
void rxFlushAll();
void rxJoinHere();
// Checksum offloads (mux_offload.cpp). rxTransportChecked: true when the controller's word
// (or, where it failed, a count in software) shows a received IPv4 TCP or UDP checksum right;
// *tcp tells which. txControllerTakes: the device finishes what the kernel left in the frame.
// txFinishChecksum: the kernel's partial checksum finished in software (false when its
// offsets lie outside the frame).
bool rxTransportChecked(const Device& d, M_BLK_ID m, bool* tcp);
bool txControllerTakes(const Device& d, M_BLK_ID m);
bool txFinishChecksum(M_BLK_ID m);
// The TAP's link-layer groups into the driver's filter, now and on every change (mux_mcast.cpp).
void mcastWatch(Device& d);

// The frame-level hooks (mux_hooks.cpp): true when a hook took the frame (and freed it).
bool hookReceive(Device& d, M_BLK_ID chain, int type);
bool hookSend(Device& d, M_BLK_ID chain);
// The firewall call point of a frame (mux_firewall.cpp): true lets it pass.
bool firewallFrame(M_BLK_ID chain, int point);
// Copies of the frame to the capture units attached to the device (bpf_unit.cpp).
void bpfTap(Device& d, M_BLK_ID chain);

// A pool of frames buffers in memory of its own, made once per caller and never freed (the
// MUX's own frames: the TAP reader's, the capture units' writes); null when it cannot be made.
NET_POOL_ID framePool(int frameBytes, int frames);

// The host level of the network task (netTaskInit), which the TAP readers share.
int netTaskLevel();

void say(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace mux
