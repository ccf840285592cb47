// The "zkmac" driver of the integrated MAC in the card's ASIC: its control record and the
// routines its files share. Private to netif/zkmac/ and its tests; the bring-up reaches the
// driver through zkmac.h.
#pragma once

#include <atomic>
#include <cstdint>

#include "host/seam/zkmac_hw.h"
#include "netif/lan/lan_port_driver.h"
#include "netif/zkmac/zkmac.h"
#include "platform/os/os.h"
#include "stack/mux/mux.h"

namespace zkmac {

inline constexpr const char* kDeviceName = "zkmac";
inline constexpr const char* kDescription = "ZK UMAC Enhanced Network Driver";
inline constexpr int kRingSize = 64;
inline constexpr int kRingBytes = 1296;          // 64 descriptors and the slack to align them
inline constexpr int kRingAlign = 256;
inline constexpr int kPoolBuffers = 1024;        // mBlks, cluster blocks and clusters each
inline constexpr int kClusterBytes = 1596;
inline constexpr int kRxOffset = 2;              // in front of each frame: the checksum word
inline constexpr int kRxBufferBytes = kClusterBytes - kRxOffset;
inline constexpr uint32_t kEndFlags = 0x28043;   // in the stack's interface-flag encoding
inline constexpr uint32_t kSpeed = 10000000;
inline constexpr int kMtu = 1500;
inline constexpr uint16_t kEtherTypeEapol = 0x888E;

using netif::kMacLinkDown;
using netif::kMacLinkUp;
using netif::kMacLoaded;
using netif::kMacLoading;
using netif::kMacOnline;

// The PHY found on the management bus.
struct Phy {
    int address = -1;
    uint16_t id = 0;
    uint16_t part = 0;
    uint16_t revision = 0;
    bool gigabit = false;
};

struct UmacDrvCtrl {
    END_OBJ end;                      // first: the MUX takes the record for the END object
    int unit = 0;
    uintptr_t bar0 = 0, bar1 = 0;     // PCI-interface block; ASIC configuration block
    uintptr_t intBase = 0, macBase = 0;
    int vector = -1;
    uint8_t stationAddr[6] = {};
    uint8_t previousAddr[6] = {};     // the address before a LAA change
    netif::LanPortDriver lp;          // what the LAN-port keys read
    bool link = false;
    bool linkLost = false;            // warning 14 raised by this driver and not cleared
    uint16_t linkSetting = 0;
    bool rxPause = false, txPause = false;
    uint8_t mauBlock[28] = {};
    uint8_t phyBlock[26] = {};
    Phy phy;
    // Rings: uncached views of the DMA memory; descriptors of four little-endian words.
    uint8_t* rxRingMem = nullptr;
    uint8_t* txRingMem = nullptr;
    volatile uint32_t* rxRing = nullptr;
    volatile uint32_t* txRing = nullptr;
    char* rxBuf[kRingSize] = {};      // the cluster behind each receive descriptor
    char* txBuf[kRingSize] = {};      // the cluster behind each transmit descriptor, or null
    int rxIndex = 0;
    int txHead = 0, txTail = 0;
    NET_POOL_ID pool = nullptr;
    CL_POOL_ID clPool = nullptr;
    uint8_t* poolMem = nullptr;       // mBlk and cluster memory
    uint8_t* clusterMem = nullptr;
    // Set by the interrupt routine, cleared by the network job it queued.
    std::atomic<bool> rxJobPending{false}, txJobPending{false}, linkJobPending{false},
        restartPending{false};
    bool txBlocked = false;
    bool loopback = false;
    std::atomic<bool> started{false};
    bool csumWord = false;            // the MAC appends the checksum word
    SEM_ID sem = nullptr;
};

// Register access: every access with interrupts locked (regRead/regWrite).
uint32_t pciRd(UmacDrvCtrl* d, uint32_t reg);
void pciWr(UmacDrvCtrl* d, uint32_t reg, uint32_t value);
uint32_t cfgRd(UmacDrvCtrl* d, uint32_t reg);
void cfgWr(UmacDrvCtrl* d, uint32_t reg, uint32_t value);
uint32_t intRd(UmacDrvCtrl* d, uint32_t reg);
void intWr(UmacDrvCtrl* d, uint32_t reg, uint32_t value);
uint32_t macRd(UmacDrvCtrl* d, uint32_t reg);
void macWr(UmacDrvCtrl* d, uint32_t reg, uint32_t value);
uint16_t miiRead(UmacDrvCtrl* d, int address, uint8_t reg);
void miiWrite(UmacDrvCtrl* d, int address, uint8_t reg, uint16_t value);

void umacSetMacState(UmacDrvCtrl* d, uint32_t state);
// The address in use: the locally administered one (key 0x900C0000), else the factory one.
int umacStationAddress(uint8_t* out);
void umacWarnLinkLost(UmacDrvCtrl* d);        // warning 14
void umacClearLinkWarnings(UmacDrvCtrl* d);   // warnings 1-19
void umacSleepMs(int ms);

// PHY (zkmac_phy.cpp)
int phyDetect(UmacDrvCtrl* d);            // 0, or -1 when no PHY or an unknown one answers
void umacGetJumpers(UmacDrvCtrl* d);
void phyConfig(UmacDrvCtrl* d);
void phyGetMauType(UmacDrvCtrl* d);
void umacLinkDetect(UmacDrvCtrl* d);
void umacQueueLinkDetect(UmacDrvCtrl* d);
void umacFillPhyBlocks(UmacDrvCtrl* d);

// Rings and frames (zkmac_rings.cpp, zkmac_rx.cpp, zkmac_tx.cpp)
int umacInitMem(UmacDrvCtrl* d);
void umacFreeMem(UmacDrvCtrl* d);
// Reset, purge both rings and configure the MAC; 0, or -1 when the PHY self-test fails.
int umacRestartSetup(UmacDrvCtrl* d);
void umacChannelsStop(UmacDrvCtrl* d);
void umacChannelsStart(UmacDrvCtrl* d);
void umacAddrFilterSet(UmacDrvCtrl* d);
void umacHandleRecvInt(UmacDrvCtrl* d);
void umacScrubTxRing(UmacDrvCtrl* d);
uint16_t umacRxChecksumAdjust(const uint8_t* frame, int length, uint16_t sum);
void umacIsr(void* arg);
void umacRestart(UmacDrvCtrl* d);
void umacQueueRestart(UmacDrvCtrl* d);
int umacMCastAddrAdd(END_OBJ* end, char* address);
int umacMCastAddrDel(END_OBJ* end, char* address);
int umacMCastAddrGet(END_OBJ* end, MULTI_TABLE* table);
int umacSend(END_OBJ* end, M_BLK_ID chain);
int umacIoctl(END_OBJ* end, uint32_t cmd, char* data);
uint32_t umacHashBit(const uint8_t* address);

// Descriptor words (little-endian in DMA memory).
uint32_t descGet(volatile uint32_t* ring, int index, int word);
void descSet(volatile uint32_t* ring, int index, int word, uint32_t value);

}  // namespace zkmac
