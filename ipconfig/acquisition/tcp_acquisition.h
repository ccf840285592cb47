// The address acquisition methods of the configuration task: its timers, the start-up
// sequence per method, the default address and AutoIP, ARP-ping, RARP and BOOTP.
// Private to ipconfig/: included by its own room and the rooms above it, and tests.
#pragma once

#include <cstdint>

#include "config/tm/tm.h"

// The task's timers.
enum {
    TCP_ALARM_DHCP_RETRY,
    TCP_ALARM_DEFAULT,
    TCP_ALARM_BOOTP,
    TCP_ALARM_USER_CLASS,
    TCP_ALARM_TOGGLE,
    TCP_ALARM_COUNT
};
void tcpAlarmArm(int alarm, uint32_t seconds);
void tcpAlarmCancel(int alarm);
bool tcpAlarmArmed(int alarm);
// Ticks until the next armed timer, -1 when none is armed.
int64_t tcpAlarmTicksToNext(uint32_t now);
// The bits (1 << alarm) of the timers due now; they are disarmed.
uint32_t tcpAlarmTakeDue(uint32_t now);
uint32_t tcpDefaultAlarmMode(void);
// The DHCP retry period of a method in seconds, 0 when the timer stays unarmed.
uint32_t dhcpRetryPeriod(uint32_t method, bool dhcpEnabled);
// Runs the handlers of the due timers (on the configuration task).
void tcpAlarmsRun(uint32_t due);

// The LAN device name ("%s%u" of the device-name and unit keys, 16 bytes): 0, or -1. The DHCP
// client library calls it too.
int tcpGetFpDev(char* buffer);
// The card's own station address (6 bytes): 0, or -1.
int tcpOwnMac(uint8_t* mac);
// A delay of the card's clock, shortened by the host's time scale when scaled is set.
void tcpDelayMs(uint32_t ms, bool scaled);

// ---- AutoIP and the legacy default address ----
// The generator of the candidates: one seed, the C library's congruence.
struct TcpAutoIpRand {
    uint32_t seed = 0;
    void srand(uint32_t s) { seed = s; }
    int rand() {
        seed = seed * 1103515245u + 12345u;
        return (int32_t(seed) / 65536) & 0x7fff;
    }
};
// Bytes 2-5 of the station address, big-endian.
uint32_t tcpGetSeedFromMac(const uint8_t* mac);
// The next candidate (network order) that differs from last (network order, 0 for none).
uint32_t tcpGetAutoIPVal(TcpAutoIpRand& r, uint32_t last);
// The random waits in ticks: 0 to 1 s, and 1.34 to 1.5 s.
int tcpDefaultAutoIPZeroToOneTimer(TcpAutoIpRand& r, int rate);
int tcpDefaultAutoIPOneToTwoTimer(TcpAutoIpRand& r, int rate);

extern "C" {
void dhcpAlarmInit(void* timer);
int defaultAlarmInit(uint32_t mode);
void bootpAlarmInit(void);
void dhcpTag77AlarmInit(void);
void interfaceToggleInit(void);

void tcpDefaultIPStartSense(const char* interface);
int tcpDefaultIPStart(const char* interface, int mode);
void tcpDefaultIPStop(const char* interface, int mode);
int tcpStartAutoIP(int source);
void tcpAutoIPStop(void);
int tcpAutoIPInProgress(void);
void autoIPDupDetected(void);
void tcpDefaultStaticIPConfigure(void);

int tcpAppArpPingStartC(void);
int tcpAppArpPingStopC(void);
void tcpAppArpPingC(uint32_t source, uint32_t destination, const uint8_t* sourceMac,
                    const uint8_t* destinationMac);

int tcpRevarpStart(void);
int tcpRevarpStop(void);
int tcpRevarpInProgress(void);

int tcpBootpStart(const char* interface);
int tcpBootpStop(const char* interface);
int tcpBootpInProgress(void);
}

// A capture device opened on the LAN device with a filter expression: the descriptor, or -1
// (a failure flushes and closes it).
int tcpBpfOpen(const char* device, const char* filter, const char* ifName);
// Waits at most a second for records and reads them: each frame goes to seen. false when
// the device fails (a read that the firewall emptied is no failure).
bool tcpBpfPoll(int fd, void (*seen)(const uint8_t* frame, int length));
// The RARP retransmission value after value (seconds), before its random second.
uint32_t tcpRevarpNextValue(uint32_t value, uint32_t method);
// The BOOTP retransmission interval after interval (seconds), and the first one for a MAC.
uint32_t bootpNextInterval(uint32_t interval);
uint32_t bootpFirstInterval(const uint8_t* mac);
// Seeds the AutoIP generator from the station address.
void tcpAutoIpSeed(void);
void tcpDefaultIPSenseStop(void);
