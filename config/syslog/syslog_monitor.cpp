// The task "tSyslog": printer, stack and security key changes become messages.
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "config/dm/dm.h"
#include "config/nm/nm.h"
#include "config/syslog/syslog_client.h"
#include "platform/ezj/ezj.h"
#include "platform/io/io.h"
#include "platform/os/wait_backoff.h"
#include "stack/select/select.h"
#include "config/keys/cardcfg_keys.h"
#include "config/keys/ipconfig_keys.h"
#include "config/keys/printerlink_keys.h"
#include "config/keys/snmp_keys.h"
#include "config/keys/web_keys.h"

namespace syslogc {

namespace {

// Waits on "/dev/nm" for changes to the watched keys and turns each record into zero or more
// syslog messages. tcpSyslogMonitor reads one record at a time and hands it to tcpSyslogProcess,
// which picks the branch for the key under the client's mutex and formats through formatLocked.
// The flag makeup_, set when the stack goes down, can be cleared by certain printer messages for
// which formatLocked returns a positive result.
constexpr uint32_t kPrinterComponent = 0x000bffff;
constexpr uint32_t kKeyCaCert = cKeyTlsTrustedCaCert;
constexpr uint32_t kKeyIdCert = cKeySecInstalledCert;
constexpr uint32_t kMaxCertText = 16347;
// A new key outside the printer component needs an entry here and a branch in tcpSyslogProcess;
// with only one of the two it produces no message.
const uint32_t kWatched[] = {cKeyTcpPrintBusy, kPrinterComponent, cKeyBrTCPState,
                             pellKeyTcpConfigTCPIPState,    cKeySnmpSetCommunity,  cKeySnmpGetCommunity,
                             0x884f0001,       0x08501002,        pellKeyTcpconfigPasswdAdmin,
                             kKeyIdCert,       kKeyCaCert};

constexpr int kMsgNotReady = 11, kMsgDisconnected = 28, kMsgPoweredUp = 2,
              kMsgNpiFatal = 24, kMsgOffline = 13, kMsgReadyState = 10,
              kMsgReadyAction = 55, kMsgCleared = 54;

// Printer status keys with a fixed message while their value is non-zero.
struct StatusRow {
    uint32_t key;
    int message;
};
constexpr StatusRow kStatusRows[] = {
    {0x080b0004, 23}, {0x080b0007, 13}, {0x080b0009, 13}, {0x080b000a, 15},
    {0x080b000b, 16}, {0x080b000c, 17}, {0x080b000d, 18}, {0x080b000e, 19},
    {0x080b0012, 20}, {0x080b0014, 21}, {0x080b0015, 46},
};

bool readText(uint32_t key, uint32_t index, std::string* out) {
    // The heap keeps some 16 KB off the task's stack; the trailing parentheses zero the buffer, so
    // the text is terminated even if nothing is written.
    std::unique_ptr<char[]> buffer(new char[kMaxCertText + 1]());
    if (dmGetString(key, buffer.get(), kMaxCertText + 1, index) < 0) return false;
    *out = buffer.get();
    return true;
}

}  // namespace

// One cleared condition is not the end while the status error key is still set: nothing is said
// until that too reads 0. Then "error cleared" is followed by message 10 if the busy key is
// non-zero, or by 55 if it is 0. The caller holds mutex_.
void TcpSyslog::sendEnded(int port) {
    if (dmGetUint32D(printerlink::key::kStatusError, 0, uint32_t(port)) != 0) return;
    SyslogArg none[kMaxArgs];
    if (formatLocked(port, kMsgCleared, none) > 0) makeup_ = false;
    int kind = tcpSyslogRefreshDmVariables(port) & 7;
    if (dmGetUint32D(cKeyTcpPrintBusy, 0, uint32_t(port)) != 0) {
        SyslogArg a[kMaxArgs] = {sSyslogDeviceStat[kind]};
        formatLocked(port, kMsgReadyState, a);
    } else {
        SyslogArg a[kMaxArgs] = {sSyslogDeviceAction[kind]};
        formatLocked(port, kMsgReadyAction, a);
    }
}

void TcpSyslog::tcpSyslogProcess(uint32_t key, uint32_t index, uint32_t changedTo) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    ++counters_.events;
    const int port = int(index);
    SyslogArg none[kMaxArgs];
    SyslogArg blank[kMaxArgs] = {" "};
    std::string text;
    uint32_t value = 0;

    if (key == kKeyCaCert || key == kKeyIdCert) {
        if (!readText(key, index, &text)) {
            ++counters_.errors;
            return;
        }
        // The message follows the text present now, not changedTo: a non-empty CA certificate
        // gives 76, an empty one 77.
        bool installed = !text.empty();
        int message = key == kKeyCaCert ? (installed ? 76 : 77) : (installed ? 74 : 75);
        formatLocked(0, message, blank);
        return;
    }
    if (key == pellKeyTcpconfigPasswdAdmin) {
        formatLocked(0, 70, none);
        return;
    }
    if (key == cKeySnmpSetCommunity || key == cKeySnmpGetCommunity) {
        char word[8] = {};
        if (dmGetString(key, word, sizeof word, index) < 0) {
            ++counters_.errors;
            return;
        }
        // Only the exact word "SET" counts as set; an empty text or any other word picks 67 or 69.
        bool set = std::strcmp(word, "SET") == 0;
        formatLocked(0, key == cKeySnmpSetCommunity ? (set ? 66 : 67) : (set ? 68 : 69), none);
        return;
    }
    // This read only proves that the key and index can be read; its value is replaced below.
    if (dmGetUint32(key, &value, index) < 0) {
        ++counters_.errors;
        return;
    }
    // Each record is judged by the value it carries: the key may have moved on while the
    // record waited, and a state that went down and up again must still be seen going down.
    value = changedTo;
    // A port outside the range borrows port 0 for the kind; the mask then keeps the index inside
    // the eight-entry tables.
    const int kind = tcpSyslogRefreshDmVariables(port >= 0 && port < ports_ ? port : 0) & 7;
    if (key == cKeyTcpPrintBusy) {
        SyslogArg a[kMaxArgs] = {value ? sSyslogDeviceStat[kind] : sSyslogDeviceAction[kind]};
        formatLocked(port, value ? kMsgReadyState : kMsgReadyAction, a);
        return;
    }
    if (key == cKeyBrTCPState) {
        if (value == 0 && state_ == 1) tcpSyslogExit();
        else if (value == 1) tcpSyslogInitialize();
        // Acknowledged for every value, even when neither branch above ran.
        dmIncrement(cKeyBrTCPStateAck, 1, 0);
        return;
    }
    if (key == pellKeyTcpConfigTCPIPState) {
        if (value == 0) makeup_ = true;
        else if (value == 1) tcpSyslogMakeupForMissedMessages();
        return;
    }
    // 0x080b0012 masks to 0x000b0000 and goes on; 0x08501002 gives 0x00500000 and stops.
    if ((key & 0x00ff0000u) != 0x000b0000u) return;  // read, otherwise nothing to say
    if (key == printerlink::key::kBpState) {
        SyslogArg action[kMaxArgs] = {sSyslogDeviceAction[kind]};
        switch (value) {
        case 1: formatLocked(port, kMsgDisconnected, none); break;
        case 2:
        case 3:
            if (formatLocked(port, kMsgPoweredUp, none) > 0) makeup_ = false;
            break;
        case 4: break;
        case 5: formatLocked(port, kMsgNpiFatal, none); break;
        default: formatLocked(port, kMsgNotReady, action); break;
        }
        // Value 0 has already produced message 11 through the default case; the end of the error
        // is checked after it.
        if (value == 0) sendEnded(port);
        return;
    }
    for (const StatusRow& row : kStatusRows) {
        if (row.key != key) continue;
        if (value == 0) {
            sendEnded(port);
        } else if (formatLocked(port, row.message, none) > 0 && row.message == kMsgOffline) {
            makeup_ = false;
        }
        return;
    }
}

int TcpSyslog::tcpSyslogMonitor() {
    int nm = vx::open("/dev/nm", 0, 0);
    if (nm < 0) return -1;
    for (uint32_t key : kWatched) nmAddFilter(nm, key);
    WaitBackoff backoff;
    for (;;) {
        vx::fd_set set;
        // select overwrites the set with its result, so it is built anew on each pass.
        vx::fdZero(&set);
        vx::fdSet(nm, &set);
        if (vx::select(nm + 1, &set, nullptr, nullptr, nullptr) < 0) {
            // errno is saved first, since the calls after it may change it.
            const int error = errno;
            if (backoff.failed())
                kkprintf("syslog: the monitor's wait failed (errno 0x%x); retrying\n", unsigned(error));
            continue;
        }
        if (backoff.succeeded()) kkprintf("syslog: the monitor's wait works again\n");
        tNotification record{};
        int n = vx::read(nm, &record, sizeof record);
        // A read of 0 ends the task's loop; a short or failed read only counts as an error.
        if (n == 0) break;
        if (n != int(sizeof record)) {
            std::lock_guard<std::recursive_mutex> hold(mutex_);
            ++counters_.errors;
            continue;
        }
        tcpSyslogProcess(record.key, record.index, record.value);
    }
    vx::close(nm);
    return 0;
}

}  // namespace syslogc
