// The AppleTalk MIB's port table (1.3.6.1.2.1.13.3.1.1): one read-only row from the AppleTalk
// keys, present while they can be read.
#include "config/dm/dm.h"
#include "snmp/mib2/mib2_tables.h"
#include "config/keys/cardcfg_keys.h"
#include "config/keys/appletalk_keys.h"

namespace {

constexpr uint32_t kAtStateUp = 1;
constexpr int32_t kPortOperational = 1, kPortNotOperational = 3;

std::vector<mib2::Row> portRows() {
    uint32_t index, type, network, node, ifIndex;
    char descr[256] = "", zone[64] = "";
    if (dmGetUint32(cKeyNetAtalkAtportIndex, &index, 0) < 0 || dmGetString(cKeyNetAtalkAtportDesc, descr, sizeof descr, 0) < 0 ||
        dmGetUint32(cKeyNetAtalkAtportType, &type, 0) < 0 || dmGetUint32(cKeyNetAtalkNet, &network, 0) < 0 ||
        dmGetUint32(cKeyNetAtalkNode, &node, 0) < 0 || dmGetString(cKeyNetAtalkZone, zone, sizeof zone, 0) < 0 ||
        dmGetUint32(cKeyNetAtalkAtportIfIndex, &ifIndex, 0) < 0)
        return {};
    // The network number high byte first, then the node number's low byte.
    std::string address{static_cast<char>(network >> 8), static_cast<char>(network), static_cast<char>(node)};
    int32_t status = dmGetUint32D(cKeyBrATKState, 0, 0) == kAtStateUp ? kPortOperational : kPortNotOperational;
    mib2::Row r;
    r.index = {index};
    r.cells.resize(11);
    r.cells[0] = mib2::integer(static_cast<int32_t>(index));
    r.cells[1] = mib2::octets(std::string(descr));
    r.cells[2] = mib2::integer(static_cast<int32_t>(type));
    r.cells[5] = mib2::octets(address);
    r.cells[6] = mib2::integer(status);
    r.cells[9] = mib2::octets(std::string(zone));
    r.cells[10] = mib2::integer(static_cast<int32_t>(ifIndex));
    return {r};
}

mib2::Table atportTable{"atportTable", {1, 3, 6, 1, 2, 1, 13, 3, 1, 1}, 11, false, portRows};

}  // namespace

extern "C" int snmpMib2AppleInit(void) {
    // Only the served columns get leaves; a table without rows answers as missing.
    atportTable.columns = 11;
    return mib2::registerTable(&atportTable, {1, 2, 3, 6, 7, 10, 11});
}
