// "trap-dest": the IPv4 destinations of the card's own traps, staged as a copy of the trap
// destination table in the caller's transaction session.
#include <cstdlib>
#include <cstring>

#include "config/keys/snmp_keys.h"
#include "config/tm/tm.h"
#include "ipconfig/ipconfig.h"
#include "snmp/traps/trap_table.h"
#include "telnet/cli/cli.h"

namespace {

constexpr char kDefaultCommunity[] = "mordex";
constexpr uint16_t kDefaultPort = 162;

// A destination must be a host: not 0.x, the loopback net, multicast or broadcast.
bool hostAddress(uint32_t networkOrder) {
    const auto* b = reinterpret_cast<const uint8_t*>(&networkOrder);
    return b[0] != 0 && b[0] != 127 && b[0] < 224;
}

bool portNumber(const char* text, uint16_t* port) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (!*text || *end || v < 1 || v > 65535) return false;
    *port = uint16_t(v);
    return true;
}

}  // namespace

// trap-dest ADDRESS [COMMUNITY [PORT]]: the destination gets the card's traps (its row is
// updated when it has one); "0" or 0.0.0.0 withdraws every destination.
int cliTrapDestination(tmSession_t s, char** words, int count) {
    if (count < 2) return CLI_E_MISSING;
    if (count > 4) return CLI_E_INVALID_VALUE;
    uint8_t table[kTrapDestTableBytes] = {};
    if (!tmReadOk(tmGetValue(s, cKeyTrapDestTableWithPml, table, sizeof table, 0, 0)))
        return CLI_E_INVALID_VALUE;
    uint32_t address = 0;
    if (std::strcmp(words[1], "0") == 0 ||
        (zkUtilTcpValidateIP(words[1], &address) && address == 0)) {
        trapDestTableClearOwn(table);
    } else {
        if (!zkUtilTcpValidateIP(words[1], &address) || !hostAddress(address)) return CLI_E_INVALID_VALUE;
        TrapDestination d{};
        d.address = address;
        d.port = kDefaultPort;
        const char* community = count >= 3 ? words[2] : kDefaultCommunity;
        if (!*community || std::strlen(community) > 32) return CLI_E_INVALID_VALUE;
        std::memcpy(d.community, community, std::strlen(community));
        if (count == 4 && !portNumber(words[3], &d.port)) return CLI_E_INVALID_VALUE;
        if (trapDestTablePut(table, d) < 0) return CLI_E_TRAPS_FULL;
    }
    return int(tmSetValue(s, cKeyTrapDestTableWithPml, table, sizeof table, 0, 0));
}
