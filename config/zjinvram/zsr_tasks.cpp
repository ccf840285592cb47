// Start-up check, the restore decision, the restore and save tasks and the write window.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "config/dm/dm.h"
#include "config/nm/nm.h"
#include "config/zjinvram/zjinvram.h"
#include "config/zjinvram/zsr_image.h"
#include "platform/ezj/ezj.h"
#include "platform/io/io.h"
#include "platform/ipc/ipc.h"
#include "platform/os/os.h"
#include "platform/storage/storage.h"
#include "stack/select/select.h"
#include "config/keys/cardcfg_keys.h"
#include "config/keys/ipconfig_keys.h"
#include "config/keys/lan_port_keys.h"

namespace zsr {

namespace {

constexpr int kWindowSeconds = 900;
constexpr int kStartTypeColdReset = 4;
// In VxWorks a lower number is more urgent, so the restore task runs ahead of the save task
// spawned after it.
constexpr int kRestorePriority = 20;
constexpr int kSavePriority = 70;
constexpr int kTaskStack = 0x2000;
constexpr size_t kMacBytes = 6;
// Image byte 23, where the factory address field starts: the 5 must match that field's offset in
// kFields.
constexpr uint32_t kFactoryFieldAt = kFieldBase + 5;

// Watched by the restore task: the restored keys whose later change is re-applied once.
constexpr uint32_t kRestoreWatch[] = {cKeyLanLinkModeConfigured,    cKeyMacAddress,     pellKeyTcpConfigIP,
                                      cKeyTcpMethod, cKeyTcpSubnetMask, cKeyTcpGateway,
                                      kKeyDefaultChoice, pellKeyTcpConfigSysName};
// The factory address is left out because it identifies the card and is not taken over. The client
// id is restored but not watched, so it gets no second application.
constexpr uint32_t kRestoreOrder[] = {cKeyLanLinkModeConfigured,    cKeyMacAddress,     pellKeyTcpConfigIP,       cKeyTcpMethod,
                                      cKeyTcpSubnetMask,    cKeyTcpGateway, kKeyDefaultChoice, pellKeyTcpConfigSysName,
                                      cKeyBrClientId};
// The state key has no field in the image; it only opens the first full save. The factory address
// is not watched either and reaches the NVRAM through the saves of all fields.
constexpr uint32_t kSaveWatch[] = {pellKeyTcpConfigTCPIPState, cKeyLanLinkModeConfigured,    cKeyMacAddress,
                                   pellKeyTcpConfigIP,    cKeyTcpMethod, cKeyTcpSubnetMask,
                                   cKeyTcpGateway,   kKeyDefaultChoice, cKeyBrClientId,
                                   pellKeyTcpConfigSysName};

std::atomic<int> g_certFixup{0};
std::atomic<int> g_deferredWrite{0};
std::atomic<int> g_writeBlocked{0};
std::atomic<uint32_t> g_writes{0};
std::atomic<uint32_t> g_blocked{0};
WDOG_ID g_watchdog = nullptr;

void log(const char* text) { kkprintf("zsr: %s\n", text); }

void zsrWDCallback(intptr_t) {
    g_writeBlocked = 1;
    if (g_watchdog) wdDelete(g_watchdog);
    g_watchdog = nullptr;
}

// A blocked write counts in both counters and answers 0, so callers carry on as after a real write
// while the RAM image moves ahead of the NVRAM.
int zsrWriteByAccessType(int, uint32_t offset, uint32_t count, const uint8_t* buffer,
                         bool immediate) {
    ++g_writes;
    if (g_writeBlocked) {
        ++g_blocked;
        return 0;
    }
    int n = immediate ? ezjEngineNvramWriteImmediate(offset, buffer, count)
                      : ezjEngineNvramWrite(offset, buffer, count);
    return n == int(count) ? 0 : -1;
}

int zsrAddFilter(uint32_t key, int* counter, int nm) {
    if (nmAddFilter(nm, key) != 0) return -1;
    ++*counter;
    return 0;
}

// Takes the image lock itself, and std::mutex is not recursive, so the caller must not hold it. On
// the first restore the answer decides the watching: 0 ends it, while a positive count or -1 keeps
// it.
int restoreKey(uint32_t key) {
    const Field* f = fieldOfKey(key);
    if (!f) return 0;
    std::lock_guard<std::mutex> hold(zsrImageLock());
    return zsrDmSetFormatted(zsrImage(), *f);
}

// A negative time waits without limit. A timeout and an error both give false, and the callers
// simply try again.
bool waitReadable(int fd, int seconds) {
    vx::fd_set set;
    vx::fdZero(&set);
    vx::fdSet(fd, &set);
    vx::timeval tv{seconds, 0};
    return vx::select(fd + 1, &set, nullptr, nullptr, seconds < 0 ? nullptr : &tv) > 0;
}

int ZJIRestore(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
               intptr_t, intptr_t) {
    int nm = vx::open("/dev/nm", 0, 0);
    if (nm < 0) return -1;
    int watching = 0;
    bool watched[sizeof kRestoreWatch / sizeof kRestoreWatch[0]] = {};
    // The filters go in before the first restore, so a record raised by the restore itself is not
    // missed.
    for (size_t i = 0; i < sizeof kRestoreWatch / sizeof kRestoreWatch[0]; ++i)
        watched[i] = zsrAddFilter(kRestoreWatch[i], &watching, nm) == 0;
    for (uint32_t key : kRestoreOrder) {
        int records = restoreKey(key);
        // A key the restore left as it was raises no record of its own: watching it would
        // let the image overwrite the first later change, however late and by whomever.
        // A key that could not be set is not there yet: its owner creates it later, and the
        // record of that creation brings the image's value in.
        for (size_t i = 0; i < sizeof kRestoreWatch / sizeof kRestoreWatch[0]; ++i) {
            if (kRestoreWatch[i] != key || !watched[i] || records != 0) continue;
            nmDelFilter(nm, key);
            watched[i] = false;
            --watching;
        }
    }
    // The re-apply ends with the write window at the latest.
    while (watching > 0 && !g_writeBlocked) {
        // The one-second limit lets the loop notice g_writeBlocked even when no record arrives.
        if (!waitReadable(nm, 1)) continue;
        tNotification record{};
        if (vx::read(nm, &record, sizeof record) != int(sizeof record)) continue;
        for (size_t i = 0; i < sizeof kRestoreWatch / sizeof kRestoreWatch[0]; ++i) {
            if (kRestoreWatch[i] != record.key || !watched[i]) continue;
            // Cleared before the re-apply, because restoreKey can raise another record for the
            // same key; that one is then ignored instead of starting a cycle.
            watched[i] = false;
            --watching;
            restoreKey(record.key);
            nmDelFilter(nm, record.key);
        }
    }
    vx::close(nm);
    return 0;
}

void writeKeys(uint32_t mask) {
    int d = zsrNvramGlobalOpen();
    // Held over the whole save, so a restore cannot read a field between its value and its
    // checksum.
    std::lock_guard<std::mutex> hold(zsrImageLock());
    zsrWriteFormattedKeys(d, mask);
    zsrNvramGlobalClose(d);
}

int ZJISaveUpdate(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                  intptr_t, intptr_t, intptr_t) {
    int d = zsrNvramGlobalOpen();
    int nm = vx::open("/dev/nm", 0, 0);
    if (nm < 0) {
        zsrNvramGlobalClose(d);
        return -1;
    }
    int count = 0;
    for (uint32_t key : kSaveWatch) zsrAddFilter(key, &count, nm);
    bool first = true;
    for (;;) {
        if (!waitReadable(nm, -1)) continue;
        tNotification record{};
        if (vx::read(nm, &record, sizeof record) != int(sizeof record)) continue;
        if (first) {
            // Changes seen before the stack state becomes non-zero are passed over one by one: the
            // full save that follows reads the current values anyway.
            if (record.key != pellKeyTcpConfigTCPIPState || dmGetUint32D(pellKeyTcpConfigTCPIPState, 0, 0) == 0) continue;
            writeKeys(kAllFields);
            first = false;
            continue;
        }
        // One change writes one field. A later record of the state key finds no field and writes
        // nothing.
        if (const Field* f = fieldOfKey(record.key)) writeKeys(f->maskBit);
    }
}

}  // namespace

}  // namespace zsr

using namespace zsr;

extern "C" {

int zsrWrite(int d, uint32_t offset, uint32_t count, const uint8_t* buffer) {
    return zsrWriteByAccessType(d, offset, count, buffer, false);
}

int zsrWriteImmediate(int d, uint32_t offset, uint32_t count, const uint8_t* buffer) {
    return zsrWriteByAccessType(d, offset, count, buffer, true);
}

int zsrCheckCertFixup(void) { return g_certFixup.exchange(0); }
uint32_t zsrWriteCount(void) { return g_writes; }
uint32_t zsrBlockedCount(void) { return g_blocked; }

// Two comparisons are made with mac. A difference from the card's own stored address sets the
// fix-up flag and rules out a restore; a difference from the address in the NVRAM calls for one. A
// cold reset goes before the restore: it answers 0 and asks for a deferred full save, so the reset
// settings replace the old image.
int zsrDecideRestore(const uint8_t* mac, int haveMac) {
    if (haveMac) {
        uint8_t factory[kMacBytes];
        if (dmGetStruct(cKeyBrFactoryMac, factory, sizeof factory, 0) >= 0 &&
            std::memcmp(factory, mac, kMacBytes) != 0)
            g_certFixup = 1;
    }
    uint32_t startType = 0;
    if (dmGetUint32(cKeyBrStartType, &startType, 0) >= 0 && startType == kStartTypeColdReset) {
        g_deferredWrite = 1;
        return 0;
    }
    if (g_certFixup) return 0;
    std::lock_guard<std::mutex> hold(zsrImageLock());
    return zsrNvramFormatIsValid(zsrNvramGlobalOpen(), zsrImage()) &&
                   std::memcmp(zsrImage() + kFactoryFieldAt, mac, kMacBytes) != 0
               ? 1
               : 0;
}

int doZJISaveRestore(void) {
    uint32_t scale = ezjTimeScale() ? ezjTimeScale() : 1;
    // The 64-bit product is divided last: 60 ticks a second and a scale of 10 give 54000 / 10 =
    // 5400 ticks. A result of 0 is raised to 1 below.
    int ticks = int(int64_t(sysClkRateGet()) * kWindowSeconds / scale);
    g_watchdog = wdCreate();
    if (g_watchdog) wdStart(g_watchdog, ticks > 0 ? ticks : 1, zsrWDCallback, 0);

    uint8_t mac[kMacBytes];
    bool haveMac = mfginfoGetMacAddr(mac) == 0;
    if (!haveMac) std::memset(mac, 0xff, sizeof mac);

    int d = zsrNvramGlobalOpen();
    if (d > 0) {
        const bool restore = zsrDecideRestore(mac, haveMac) != 0;
        if (restore) log("the NVRAM holds another card's settings: taking them over");
        if (restore &&
            taskSpawn("tZJIRestore", kRestorePriority, 0, kTaskStack, ZJIRestore, 0, 0, 0, 0, 0,
                      0, 0, 0, 0, 0) == ERROR)
            log("cannot start tZJIRestore");
        zsrNvramGlobalClose(d);
        if (taskSpawn("tZJISave", kSavePriority, 0, kTaskStack, ZJISaveUpdate, 0, 0, 0, 0, 0, 0,
                      0, 0, 0, 0) == ERROR)
            log("cannot start tZJISave");
    }
    // Must follow zsrDecideRestore, which compares the previously stored address with mac; stored
    // earlier, the two would match and no fix-up would be flagged.
    dmSetStruct(cKeyBrFactoryMac, mac, sizeof mac, 0);
    return 0;
}

int doZJISaveRestoreDeferred(void) {
    // The exchange uses up the request, so a second call does nothing.
    if (!g_deferredWrite.exchange(0)) return 0;
    writeKeys(kAllFields);
    return 0;
}

}  // extern "C"
