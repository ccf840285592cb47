// What an Ethernet driver of the card keeps for the LAN-port keys and the LAA restart, and the
// calls it makes into the LAN-port code.
// Included by the Ethernet drivers of netif/, the LAN-port code and their tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace netif {

// Driver indexes, the rows of the device table: which slot of the common table a driver's
// record takes.
enum : int { kDriverRtl = 0, kDriverUmac = 1, kDrivers = 2 };

// The statistics block: 43 counters, numbered from 0 (172 bytes in the statistics ioctl).
enum : int { kStatWords = 43 };
enum StatWord : int {
    kStatTxOctets = 0,
    kStatRxOctets = 1,
    kStatTxFrames = 2,
    kStatRxFrames = 3,
    kStatRxUnicast = 4,
    kStatRxNonUnicast = 5,
    kStatRxMulticast = 6,
    kStatRxBroadcast = 7,
    kStatTxUnicast = 8,
    kStatTxNonUnicast = 9,
    kStatTxCollisionStatus = 10,      // integrated MAC: frames with collision status 0x4000
    kStatExcessCollisions = 26,       // frames aborted after excessive collisions
    kStatOneCollision = 27,           // frames sent after one collision
    kStatMultiCollision = 28,         // frames sent after more than one collision
    kStatCollisions = 29,             // total collisions
    kStatLostCarrier = 31,
    kStatLateCollisions = 33,
    kStatTxErrors = 34,
    kStatTxErrors2 = 35,
    kStatRxDescUnavailable = 37,
    kStatRxNoBuffer = 38,             // received frames dropped for lack of buffers
    kStatCrcErrors = 39,
    kStatLengthErrors = 40,
    kStatAlignErrors = 41,
    kStatMissed = 42,
};

// MAC states (key 0x080C0004) and the warning code of a lost link (key 0x080C0006).
enum : uint32_t { kMacLoading = 1, kMacLoaded = 2, kMacOnline = 6, kMacLinkDown = 8, kMacLinkUp = 9 };
enum : uint32_t { kWarningLinkLost = 14 };
// Jack type of both boards: an RJ-45 jack.
enum : uint16_t { kJackRj45 = 2 };
// Auto-negotiation administrative status (key 0x080C0500).
enum : uint16_t { kAutoNegEnabled = 1, kAutoNegDisabled = 2 };

// The fields of a driver's control record that the LAN-port keys read. A driver embeds one in
// its control record and installs it with lanPortInstallDriver at load; until then its slot
// holds a zero-filled placeholder, so a key always has a record to read. Every field is read
// from other tasks (the data manager's callers), hence atomic.
struct LanPortDriver {
    std::atomic<uint32_t> macState{0};
    std::atomic<uint32_t> warning{0};
    std::atomic<uint32_t> stats[kStatWords]{};
    std::atomic<uint32_t> portConfig{0};       // 1 no link, 10-13 (10/100 Mb/s, half/full)
    std::atomic<uint16_t> autoNegStatus{0};
    std::atomic<uint16_t> mauType{0};          // 0, 10, 11, 15, 16 (30 gigabit full)
    std::atomic<uint16_t> jackType{0};
    std::atomic<uint16_t> phyPart{0};          // PHY part number (0x1E, 0x21, ...)
    // The END object of the port (the MUX's record); null until the load made it.
    void* end = nullptr;
    // The driver's restart (fpDriverRestartRealtek, fpDriverRestartUmac), which counts itself
    // in key 0x080C0009 first; `owner` is its argument (the driver's control record).
    void (*restart)(void* owner) = nullptr;
    void* owner = nullptr;
    // LAA restart: requests since the last restart (owned by the LAN-port code), and the
    // LAN-port restarts that key 0x080C0009 reads.
    uint8_t restartRequests = 0;
    std::atomic<uint32_t> lanPortRestarts{0};

    // The station address: the driver's, which the LAA key's writes replace.
    void setStation(const uint8_t* mac) {
        std::lock_guard<std::mutex> lock(stationLock);
        std::memcpy(station, mac, sizeof station);
    }
    void getStation(uint8_t* mac) const {
        std::lock_guard<std::mutex> lock(stationLock);
        std::memcpy(mac, station, sizeof station);
    }

    void count(StatWord word, uint32_t amount = 1) {
        stats[word].fetch_add(amount, std::memory_order_relaxed);
    }
    // The 172-byte block of the statistics ioctl.
    void copyStats(uint32_t (&out)[kStatWords]) const {
        for (int i = 0; i < kStatWords; ++i) out[i] = stats[i].load(std::memory_order_relaxed);
    }

private:
    mutable std::mutex stationLock;
    uint8_t station[6] = {};
};

// Puts the driver's record into the common table at its driver index (0 or 1); null puts the
// placeholder back. The keys read it from then on.
void lanPortInstallDriver(int driverIndex, LanPortDriver* record);
// The record of a driver index: the driver's own, or the placeholder.
LanPortDriver* lanPortDriver(int driverIndex);
// A driver's new MAC state (key 0x080C0004), told to the key's subscribers; a link that came
// up is released from the network task. `record` may be null before the driver has one.
void lanPortSetMacState(LanPortDriver* record, uint32_t state);

}  // namespace netif

// The drivers' LAA restart request (ioctl 0xC0046913): starts the delayed restart, or restarts
// at once on the fourth request within it.
extern "C" void fpProcessLAARestart(netif::LanPortDriver* driver);
