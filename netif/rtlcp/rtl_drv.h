// The "rtlcp" driver of the RTL8139C+ controller in C+ descriptor mode: its control record,
// the controller's registers and descriptor bits, and the driver's internal calls.
// Private to netif/rtlcp/ and its tests.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "netif/lan/lan_port_driver.h"
#include "netif/rtlcp/rtlcp.h"
#include "netif/rtlcp/rtl_platform.h"

namespace rtlcp {

inline constexpr const char* kDevName = "rtlcp";
inline constexpr const char* kDevDescription = "RTL8139C+ Fast Ethernet Enhanced Network Driver";
inline constexpr int kMaxUnits = 4;

// Ring sizes: powers of two between 2^2 and 2^7.
inline constexpr int kRxDescs = 64, kTxDescs = 64;
inline constexpr int kDescBytes = 16;
inline constexpr int kRingAlign = 256, kRingSlack = 271;
inline constexpr int kClusterBytes = 1596;
inline constexpr int kCacheSpan = 1600;     // flushed or invalidated around each buffer
inline constexpr int kPoolBlocks = 640;     // 64 receive + 64 transmit + 512 spare
inline constexpr int kMinFrame = 60;        // without FCS
inline constexpr uint32_t kMaxGoodFrame = 1518;   // without FCS; one more is a length error
inline constexpr uint32_t kFcsBytes = 4;
inline constexpr int kMtu = 1500;
inline constexpr int kEtherHeader = 14;
inline constexpr uint32_t kEndFlags = 0x28843;   // up, broadcast, running, multicast, ...
inline constexpr uint32_t kChipTypeCPlus = 9;

// Driver flags
inline constexpr uint32_t kFlagCacheFuncs = 0x2, kFlagMemMapped = 0x4, kFlagPolled = 0x8;

// Registers (offsets in the register window)
enum Reg : uint32_t {
    IDR0 = 0x00, IDR4 = 0x04, MAR0 = 0x08, MAR4 = 0x0C, TNPDS = 0x20, TNPDS_HI = 0x24,
    CHIP_CMD = 0x37, INTR_MASK = 0x3C, INTR_STATUS = 0x3E, TX_CONFIG = 0x40, RX_CONFIG = 0x44,
    RX_MISSED = 0x4C, CFG9346 = 0x50, CONFIG0 = 0x51, CONFIG1 = 0x52, MEDIA_STATUS = 0x58,
    CONFIG3 = 0x59, CONFIG4 = 0x5A, BMCR = 0x62, BMSR = 0x64, ANAR = 0x66, ANLPAR = 0x68,
    CSCR = 0x74, PHY_PARM1 = 0x78, PHY_PARM2 = 0x7C, PHY_PARM3 = 0x80, CONFIG5 = 0xD8,
    TP_POLL = 0xD9, RX_MAX_SIZE = 0xDA, CPLUS_CMD = 0xE0, INTR_MITIGATE = 0xE2, RDSAR = 0xE4,
    RDSAR_HI = 0xE8, ETTHR = 0xEC,
};

inline constexpr uint8_t kCmdReset = 0x10, kCmdRxTxOn = 0x0C;
inline constexpr uint16_t kIntSysErr = 0x8000, kIntLinkChg = 0x0020, kIntRxNoDesc = 0x0010,
                          kIntTxErr = 0x0008, kIntTxOk = 0x0004, kIntRxErr = 0x0002,
                          kIntRxOk = 0x0001;
inline constexpr uint16_t kIntAll = 0x80EF;   // every event the driver serves
inline constexpr uint32_t kRevisionMask = 0x7E000000u;
inline constexpr uint32_t kRevisionA = 0x74000000u, kRevisionB = 0x76000000u;
inline constexpr uint32_t kTxConfigNormal = 0x03000600u, kTxConfigLoopback = 0x03060600u;
inline constexpr uint32_t kRxConfigBase = 0x6E00, kRxAcceptMBO = 0x0E, kRxAcceptAll = 0x01;
inline constexpr uint16_t kRxMaxSize = 0x600;
inline constexpr uint16_t kCPlusNormal = 0x23, kCPlusSelftest = 0x2B;
inline constexpr uint16_t kIntrMitigation = 0x5555;
inline constexpr uint8_t kPollNormal = 0x40;
inline constexpr uint8_t kCfgUnlock = 0xC0, kCfgLock = 0x00;
inline constexpr uint8_t kMediaSpeed10 = 0x08;
// PHY register bits
inline constexpr uint16_t kBmcrReset = 0x8000, kBmcrSpeed100 = 0x2000, kBmcrAnEnable = 0x1000,
                          kBmcrAnRestart = 0x0200, kBmcrFullDuplex = 0x0100;
inline constexpr uint16_t kBmsrLink = 0x0004, kBmsrAnDone = 0x0020;
inline constexpr uint16_t kAnarAll = 0x01E1;
inline constexpr uint16_t kCscrLinkChangeEnable = 0x0040;

// Descriptor word 0
inline constexpr uint32_t kDescOwn = 1u << 31, kDescEor = 1u << 30, kDescFs = 1u << 29,
                          kDescLs = 1u << 28;
inline constexpr uint32_t kRxArm = 0x90040600u, kRxArmLast = 0xD0040600u;
inline constexpr uint32_t kTxArm = 0xB0000000u, kTxArmLast = 0xF0000000u;
inline constexpr uint32_t kRxAlignErr = 1u << 27, kRxMcast = 1u << 26, kRxPhysMatch = 1u << 25,
                          kRxBcast = 1u << 24, kRxErrBits = 0x00F80000u, kRxCrcErr = 1u << 18;
inline constexpr uint32_t kRxCsumShift = 13, kRxCsumMask = 0x1F;
inline constexpr uint32_t kDescLenMask = 0x1FFF;
inline constexpr uint32_t kTxErr = 1u << 23, kTxExcessColl = 1u << 20;
// The C+ mode's transmit offloads: large send with its segment size, or the checksums.
inline constexpr uint32_t kTxLargeSend = 1u << 27, kTxMssShift = 16, kTxMssMask = 0x7FF;
inline constexpr uint32_t kTxLargeLenMask = 0xFFFF;
inline constexpr uint32_t kTxIpCs = 1u << 18, kTxUdpCs = 1u << 17, kTxTcpCs = 1u << 16;
inline constexpr uint16_t kTxGroupMark = 0x8000;
inline constexpr uint32_t kTxCollShift = 16, kTxCollMask = 0xF;
inline constexpr uint16_t kEapolType = 0x888E;

// Link setting word
inline constexpr uint16_t kSetAutoNeg = 0x1000, kSetFullDuplex = 0x0100, kSetSpeed100 = 0x0010;
enum : int { kMediaAuto = 1, kMediaForced = 2 };
// Link re-detection reasons
enum : int { kLinkReasonNormal = 0, kLinkReasonRedetect = 6 };

// The control record of one loaded unit.
struct RtlDrv {
    END_OBJ end;   // first: the stack's END object is the driver's handle
    netif::LanPortDriver lan;
    int unit = 0;
    uintptr_t base = 0;          // the register window
    uintptr_t base2 = 0, pciMemBase = 0;
    int ivec = 0, ilevel = 0;
    long memAdrs = -1, memSize = -1, memWidth = -1;
    uint32_t csrOffset = 0;
    int offset = 0;              // receive offset: free bytes in front of each frame
    uint32_t flags = 0;
    uint8_t chipType = 0;
    uint8_t mac[6] = {};
    int pciHandle = -1;

    uint8_t* rxRing = nullptr;   // aligned ring
    void* rxRingMem = nullptr;   // its allocation
    int rxCount = kRxDescs;
    int rxIndex = 0;
    size_t rxBytes = 0;
    char* rxBuf[kRxDescs] = {};  // the cluster lent to each receive descriptor

    uint8_t* txRing = nullptr;
    void* txRingMem = nullptr;
    int txCount = kTxDescs;
    int txHead = 0, txTail = 0;
    char* txBuf[kTxDescs] = {};
    // At a frame's last descriptor: the frames it puts on the wire, and kTxGroupMark for a
    // multicast or broadcast destination (the completion counts them).
    uint16_t txFrames[kTxDescs] = {};

    std::atomic<bool> rxPending{false};
    std::atomic<bool> txBlocked{false};
    std::atomic<bool> txPending{false};
    std::atomic<bool> inInterrupt{false};
    bool started = false;
    bool connected = false;

    NET_POOL_ID pool = nullptr;
    CL_POOL_ID clPool = nullptr;
    void* mblkMem = nullptr;     // the pool's memory
    void* clusterMem = nullptr;

    uint16_t linkSetting = 0;
    int mediaMode = kMediaAuto;
};

// Register access: every access is one load or store at base + offset, interrupts locked.
inline uint8_t rd8(const RtlDrv* d, uint32_t r) { return regRead8(d->base, r); }
inline uint16_t rd16(const RtlDrv* d, uint32_t r) { return regRead16(d->base, r); }
inline uint32_t rd32(const RtlDrv* d, uint32_t r) { return regRead32(d->base, r); }
inline void wr8(const RtlDrv* d, uint32_t r, uint8_t v) { regWrite8(d->base, r, v); }
inline void wr16(const RtlDrv* d, uint32_t r, uint16_t v) { regWrite16(d->base, r, v); }
inline void wr32(const RtlDrv* d, uint32_t r, uint32_t v) { regWrite32(d->base, r, v); }

// Descriptor words in the uncached ring view.
uint32_t descWord(const uint8_t* ring, int index, int word);
void setDescWord(uint8_t* ring, int index, int word, uint32_t value);
inline uint32_t busAddress(const void* p) { return ezjDmaBusAddress(p); }

// The big-endian Ethernet CRC-32 whose bits 31-26 pick the multicast filter bit.
uint32_t rtlEtherCrc(const uint8_t mac[6]);
bool revisionSupported(uint32_t txConfig);

// Internal calls between the driver's files.
int rtlInitParse(RtlDrv* d, const char* loadString);
int rtlInitMem(RtlDrv* d);
void rtlFreeMem(RtlDrv* d);
void rtlRestartSetup(RtlDrv* d);
void rtlConfig(RtlDrv* d);
void rtlAddrFilterSet(RtlDrv* d);
void rtlMediaConfig(RtlDrv* d);
void rtlMediaSet(RtlDrv* d);
uint16_t rtlGetJumpers(RtlDrv* d);
void rtlLinkDetect(RtlDrv* d, int reason);
// MAC state through key 0x080C0004 (d may be null before the record exists).
void rtlSetMacState(RtlDrv* d, uint32_t state);
int rtlPhyRead(RtlDrv* d, int reg, uint16_t* value);
int rtlPhyWrite(RtlDrv* d, int reg, uint16_t value);
void rtlInt(void* drv);
void rtlHandleRecvInt(RtlDrv* d);
void rtlHandleTxInt(RtlDrv* d);
void rtlLoopbackEnable(RtlDrv* d);
void rtlRearmRx(RtlDrv* d, int index, char* cluster);
void rtlSetJumpers(RtlDrv* d, uint16_t setting);
// Waits up to `ticks` for cond, checking once a tick; true when it held.
template <typename Cond>
bool waitTicks(int ticks, Cond cond) {
    for (int i = 0; i < ticks; ++i) {
        if (cond()) return true;
        taskDelay(1);
    }
    return cond();
}

}  // namespace rtlcp
