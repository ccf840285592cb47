// Debug-console command "lan": the loaded Ethernet driver's state and statistics, as the
// LAN-port keys publish them, and the counters of its statistics block.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "config/dm/dm.h"
#include "config/keys/lan_port_keys.h"
#include "config/nls/nls.h"
#include "netif/lan/lan_port.h"
#include "platform/debugconsole/debug_console.h"
#include "platform/entry/entry.h"
#include "platform/ezj/ezj.h"

namespace netif {
namespace {

const char* macStateName(uint32_t state) {
    switch (state) {
    case kMacLoading: return "loading";
    case kMacLoaded: return "loaded";
    case kMacOnline: return "online";
    case kMacLinkDown: return "link down";
    case kMacLinkUp: return "link up, not authorised";
    default: return "none";
    }
}

uint32_t word(uint32_t key) { return dmGetUint32D(key, 0, 0); }

struct Word {
    uint32_t value;
    const char* name;
};
const char* nameOf(const Word* words, size_t n, uint32_t value, const char* other) {
    for (size_t i = 0; i < n; ++i)
        if (words[i].value == value) return words[i].name;
    return other;
}
template <size_t N>
const char* nameOf(const Word (&words)[N], uint32_t value, const char* other = "unknown") {
    return nameOf(words, N, value, other);
}

// The MAU types of the MAU MIB and the port configuration codes the drivers report.
constexpr Word kMauTypes[] = {{0, "no link"},         {10, "10BASE-T half duplex"},
                              {11, "10BASE-T full duplex"}, {15, "100BASE-TX half duplex"},
                              {16, "100BASE-TX full duplex"}, {30, "1000BASE-T full duplex"}};
constexpr Word kPortConfigs[] = {{1, "no link"},           {10, "10 Mb/s half duplex"},
                                 {11, "10 Mb/s full duplex"}, {12, "100 Mb/s half duplex"},
                                 {13, "100 Mb/s full duplex"}};
constexpr Word kJacks[] = {{2, "RJ-45"}};
constexpr Word kAutoNegStatus[] = {{1, "enabled"}, {2, "disabled"}};
constexpr Word kLinkSettings[] = {{1, "automatic"},          {2, "10 Mb/s half duplex"},
                                  {3, "10 Mb/s full duplex"}, {4, "100 Mb/s half duplex"},
                                  {5, "100 Mb/s full duplex"}};

// The warning's text as the printer's panel shows it, "none" for none.
void warningText(uint32_t code, char* out, size_t size) {
    if (code == 0) {
        std::snprintf(out, size, "none");
        return;
    }
    nlsGetErrorMsg(int(code), out, size, int(size) - 1, NLS_LANG_ENGLISH, NLS_ENC_UTF8);
    size_t n = std::strlen(out);
    while (n > 0 && out[n - 1] == ' ') out[--n] = 0;
    const char* text = out + std::strspn(out, " ");
    if (!*text) std::snprintf(out, size, "code without a text");
    else std::memmove(out, text, std::strlen(text) + 1);
}

struct NamedStat {
    StatWord word;
    const char* name;
};
constexpr NamedStat kStats[] = {
    {kStatTxOctets, "tx octets"},          {kStatRxOctets, "rx octets"},
    {kStatTxFrames, "tx frames"},          {kStatRxFrames, "rx frames"},
    {kStatRxUnicast, "rx unicast"},        {kStatRxNonUnicast, "rx non-unicast"},
    {kStatRxMulticast, "rx multicast"},    {kStatRxBroadcast, "rx broadcast"},
    {kStatTxUnicast, "tx unicast"},        {kStatTxNonUnicast, "tx non-unicast"},
    {kStatExcessCollisions, "tx excessive collisions"},
    {kStatOneCollision, "tx one collision"}, {kStatMultiCollision, "tx multiple collisions"},
    {kStatCollisions, "collisions"},       {kStatLostCarrier, "lost carrier"},
    {kStatLateCollisions, "late collisions"}, {kStatTxErrors, "tx errors"},
    {kStatTxErrors2, "tx errors (2)"},     {kStatRxDescUnavailable, "rx descriptor unavailable"},
    {kStatRxNoBuffer, "rx no buffer"},     {kStatCrcErrors, "rx crc errors"},
    {kStatLengthErrors, "rx length errors"}, {kStatAlignErrors, "rx alignment errors"},
    {kStatMissed, "rx missed"},
};

// lan laa XX:XX:XX:XX:XX:XX: writes the locally administered address through the data
// manager, as a configurator does (FF:FF:FF:FF:FF:FF for none).
int setLaa(const char* text) {
    unsigned b[kMacBytes];
    if (std::sscanf(text, "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) !=
        kMacBytes) {
        kkprintf("usage: lan laa XX:XX:XX:XX:XX:XX\n");
        return -1;
    }
    uint8_t mac[kMacBytes];
    for (int i = 0; i < kMacBytes; ++i) mac[i] = uint8_t(b[i]);
    if (dmSetStruct(cKeyMacAddress, mac, sizeof mac, 0) < 0) {
        kkprintf("lan: laa refused, errno 0x%x\n", unsigned(errno));
        return -1;
    }
    kkprintf("lan: laa set\n");
    return 0;
}

// lan [stats] | laa MAC
int lanCommand(const char* args) {
    if (std::strncmp(args, "laa", 3) == 0) return setLaa(args + 3);
    char name[16] = {};
    if (dmGetString(cKeyLanDeviceName, name, sizeof name, 0) < 0 || !name[0]) {
        kkprintf("lan: no Ethernet driver loaded\n");
        return -1;
    }
    const uint32_t state = word(cKeyLanMacState);
    kkprintf("lan: device %s unit %u (driver %d), ports %u\n", name,
             unsigned(word(cKeyLanDeviceUnit)), g_endLoad, unsigned(word(cKeyLanPortCount)));
    const uint32_t warning = word(cKeyLanWarningCode);
    char warningWords[64];
    warningText(warning, warningWords, sizeof warningWords);
    kkprintf("lan: mac state %u (%s), warning %u (%s)\n", unsigned(state), macStateName(state),
             unsigned(warning), warningWords);
    uint8_t mac[kMacBytes] = {}, factory[kMacBytes] = {};
    dmGetStruct(cKeyMacAddress, mac, sizeof mac, 0);
    dmGetStruct(cKeyLanFactoryMac, factory, sizeof factory, 0);
    kkprintf("lan: station %02x:%02x:%02x:%02x:%02x:%02x factory %02x:%02x:%02x:%02x:%02x:%02x%s\n",
             mac[0], mac[1], mac[2], mac[3], mac[4], mac[5], factory[0], factory[1], factory[2],
             factory[3], factory[4], factory[5], fpLaaRestartPending() ? ", restart pending" : "");
    const uint32_t mau = word(cKeyLanMauType), port = word(cKeyLanLinkModeCurrent);
    const uint32_t jack = word(cKeyLanJackType), autoNeg = word(cKeyLanAutoNegStatus);
    kkprintf("lan: mau %u (%s) port config %u (%s) jack %u (%s) phy part %u autoneg status %u (%s)\n",
             unsigned(mau), nameOf(kMauTypes, mau), unsigned(port), nameOf(kPortConfigs, port),
             unsigned(jack), nameOf(kJacks, jack), unsigned(word(cKeyLanPhyPart)),
             unsigned(autoNeg), nameOf(kAutoNegStatus, autoNeg));
    const uint32_t setting = word(cKeyLanLinkModeConfigured);
    kkprintf("lan: link setting %u (%s; autoneg %s, speed %s, duplex %s), restarts %u\n",
             unsigned(setting), nameOf(kLinkSettings, setting),
             word(cKeyLanAutoNeg) == 1 ? "on" : "off", word(cKeyLanSpeed) ? "100 Mb/s" : "10 Mb/s",
             word(cKeyLanDuplex) ? "full" : "half", unsigned(word(cKeyLanChanged)));
    kkprintf("lan: in octets %u ucast %u nucast %u errors %u discards %u unknown %u\n",
             unsigned(word(cKeyLanInOctets)), unsigned(word(cKeyLanInUcastPkts)),
             unsigned(word(cKeyLanInNUcastPkts)), unsigned(word(cKeyLanInErrors)),
             unsigned(word(cKeyLanInDiscards)), unsigned(word(cKeyLanInUnknownProtos)));
    kkprintf("lan: out octets %u ucast %u nucast %u errors %u\n",
             unsigned(word(cKeyLanOutOctets)), unsigned(word(cKeyLanOutUcastPkts)),
             unsigned(word(cKeyLanOutNUcastPkts)), unsigned(word(cKeyLanOutErrors)));
    if (std::strncmp(args, "stats", 5) != 0) return 0;
    const LanPortDriver& d = *lanPortDriver(installedDriverIndex);
    for (const NamedStat& s : kStats)
        kkprintf("lan: stat %2d %-26s %u\n", int(s.word), s.name,
                 unsigned(d.stats[s.word].load(std::memory_order_relaxed)));
    return 0;
}

}  // namespace
}  // namespace netif

ZJ_CTOR(registerLanCommands) {
    dbgConsoleAddCommand("lan", "lan [stats] | laa MAC: the Ethernet driver's state and statistics; set the LAA",
                         netif::lanCommand);
}
