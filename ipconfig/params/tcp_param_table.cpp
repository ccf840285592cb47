// The table of TCP/IP parameters: key, keyword, kind, range or size, elements and default.
#include <limits>

#include "config/keys/ipconfig_keys.h"
#include "ipconfig/params/tcp_params.h"

namespace tcpmgr {

namespace {

constexpr int64_t kAny = -1;   // no range check on a 32-bit value

ParamRow u32(uint32_t key, const char* kw, uint32_t def, int64_t lo, int64_t hi,
             uint32_t elements = 1) {
    return {key, kw, Kind::U32, lo, hi, 4, elements, def, nullptr, nullptr, 0};
}
ParamRow any(uint32_t key, const char* kw, uint32_t def, uint32_t elements = 1) {
    return u32(key, kw, def, kAny, kAny, elements);
}
ParamRow i32(uint32_t key, const char* kw, int32_t def, int64_t lo, int64_t hi) {
    return {key, kw, Kind::I32, lo, hi, 4, 1, uint32_t(def), nullptr, nullptr, 0};
}
ParamRow onOff(uint32_t key, const char* kw, uint32_t def, uint32_t elements = 1) {
    return {key, kw, Kind::OnOff, 0, 1, 4, elements, def, nullptr, nullptr, 0};
}
ParamRow addr(uint32_t key, const char* kw) {
    return {key, kw, Kind::Addr, 0, 0, 4, 1, 0, nullptr, nullptr, 0};
}
ParamRow text(uint32_t key, const char* kw, uint32_t size) {
    return {key, kw, Kind::String, 0, 0, size, 1, 0, "", nullptr, 0};
}
ParamRow record(uint32_t key, const char* kw, uint32_t size, const uint8_t* def = nullptr,
                uint32_t defLength = 0) {
    return {key, kw, Kind::Struct, 0, 0, size, 1, 0, nullptr, def, defLength};
}
ParamRow unicode(uint32_t key, uint32_t size, uint32_t elements) {
    return {key, nullptr, Kind::Unicode, 0, 0, size, elements, 0, nullptr, nullptr, 0};
}

// The command record starts as {command 0, parameter 4, flags 0, session 0}, words in the
// card's order.
constexpr uint8_t kCommandDefault[16] = {0, 0, 0, 0, 4, 0, 0, 0};
// DUID: type bytes 0x00 0xff until the DHCPv6 glue builds one from the MAC address.
constexpr uint8_t kDuidDefault[2] = {0x00, 0xff};

std::vector<ParamRow> build() {
    return {
        u32(0x8801100d, "tcp-mss", 0, 0, 2),
        any(0x88011014, "dhcp-lease-time", 0),
        any(0x88011019, "dhcp-renew-time", 0),
        any(0x8801101a, "dhcp-rebind-time", 0),
        any(0x0801103e, nullptr, 0),
        u32(0x88012021, "dhcp-arbitration", 5, 1, 10),
        u32(0x8801102b, "idle-timeout", 270, 0, 3600),
        u32(0x8801102c, nullptr, 0, 0, 15),
        any(0x8801102e, nullptr, 0),
        any(0x8801102f, nullptr, 0),
        u32(0x88011033, "user-timeout", 900, 0, 3600, kPortsElements),
        u32(0x88011036, "mult-tcp-conn", 0, 0, 1),
        u32(0x08011044, "security-reset", 0, 0, 1),
        u32(0x88012018, "default-ip", 1, 1, 2),
        u32(cKeyTcpWindowSize, nullptr, kTcpWindowSizeDefault, 0, 65535),
        u32(cKeyTcpWindowSizeKept, nullptr, kTcpWindowSizeDefault, 0, 65535),
        any(0x88014004, nullptr, 0, 2),
        any(0x88014005, nullptr, 0, 2),
        any(0x88014008, nullptr, 0, 2),
        any(0x88014009, nullptr, 0, 2),
        any(0x8801400a, nullptr, 0, 2),
        any(0x8801400b, nullptr, 0, 2),
        u32(0x08012013, nullptr, 0, 0, 1),
        any(0x08012014, nullptr, 0),
        u32(0x88011037, nullptr, 0, 0, 1),
        u32(0x08012016, "tftp-parameter-attribute", 0, 0, 2),
        u32(0x88012104, nullptr, 1, 0, 1),
        u32(0x88012105, nullptr, 0, 0, 1),
        any(0x48011041, nullptr, 0),
        any(0x48011042, nullptr, 0),
        // A session that asks for a reconfiguration marks itself with 2.
        u32(0x08014010, nullptr, 0, 0, 2),
        u32(0x8801201e, nullptr, 0, 0, 3),
        any(0x08012023, "dns-cache-ttl", 60),
        any(0x88011027, nullptr, 4),
        u32(0x88012040, "ddns-update", 0, 0, 1),
        any(0x88011046, nullptr, 0, 5),
        u32(0x08012030, nullptr, 0, 0, 32),
        u32(0x88012029, "stateless-dhcpv4", 0, 0, 1),
        u32(0x08012031, nullptr, 1, 0, 15),
        u32(0x88012101, nullptr, 0, 0, 1),
        u32(0x88012103, nullptr, 1, 0, 1),
        u32(0x08012035, nullptr, 1, 0, 1),
        i32(0x08011043, nullptr, 1, 0, 32768),
        i32(0x88011026, "ip-config", 1, 0, 32768),
        i32(0x8801102d, "ttl-slp", 4, -1, 15),
        addr(0xa0011001, "ip"),
        addr(0xa0011002, "subnet-mask"),
        addr(0xa0011003, "default-gw"),
        addr(0xa0011004, "config-server"),
        addr(0x20011029, nullptr),
        addr(0xa0011010, "tftp-server"),
        addr(0xa0011018, "pri-dns-svr"),
        addr(0xa0011039, "sec-dns-svr"),
        addr(0xa001201a, nullptr),
        text(0x98011007, "host-name", 33),
        text(0x98011008, "domain-name", 256),
        text(0x9801100f, "tftp-filename", 65),
        text(0x1801103b, "parm-file", 65),
        text(0x98011020, "passwd", 17),
        text(0x98011035, "smtp-svr", 256),
        text(0x18012017, "upgrade", 93),
        text(0x98012106, nullptr, 85),
        onOff(0x88011011, "buffer-packing", 0),
        onOff(0x88011012, "write-mode", 0),
        onOff(0x8801101c, nullptr, 1),
        onOff(0x8801101d, nullptr, 1),
        onOff(0x8801101e, nullptr, 1),
        onOff(0x88011028, nullptr, 1),
        onOff(0x0801101f, "cold-reset", 0),
        onOff(0x88011022, "gw-disable", 0, kPortsElements),
        onOff(0x08011024, nullptr, 0),
        onOff(0x0801102a, "reconfig", 0),
        onOff(0x08011030, nullptr, 1),
        onOff(0x8801103e, "ipv4-multicast", 1),
        onOff(0x88012019, "default-ip-dhcp", 1),
        onOff(0x8801201b, nullptr, 1),
        onOff(0x88012026, "icmp-ts-config", 0),
        u32(0x88012025, "ipp-job-acct", 1, 0, 1),
        onOff(0x0801400e, nullptr, 0),
        unicode(0x28012027, 256, 32),
        unicode(0xa8012028, 256, 1),
        record(0x10011040, nullptr, 16, kCommandDefault, sizeof kCommandDefault),
        record(0x10012024, "peripheral-upgrade", 154),
        record(0x90011045, "duid", 136, kDuidDefault, sizeof kDuidDefault),
        record(0x90014012, nullptr, 32),
        record(0x90014011, nullptr, 64),
        record(0x10014013, nullptr, 32),
    };
}

}  // namespace

const std::vector<ParamRow>& paramTable() {
    static const std::vector<ParamRow> table = build();
    return table;
}

const ParamRow* findRow(uint32_t key) {
    for (const ParamRow& r : paramTable())
        if (r.key == key) return &r;
    return nullptr;
}

}  // namespace tcpmgr
