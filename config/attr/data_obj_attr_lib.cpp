// Who set each tracked configuration object last, and whether a configurator may overwrite it.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "config/attr/attr_private.h"
#include "config/dm/dm.h"
#include "config/lm/lm_modules.h"
#include "config/tm/transaction_manager.h"
#include "platform/ezj/ezj.h"
#include "config/keys/ipconfig_keys.h"

namespace attr {
namespace {

// Objects whose setter is tracked, all first owned by the default address.
constexpr uint32_t kTracked[] = {
    0x8801100d, 0x88011014, 0x88011019, 0x8801101a, 0x0801103e, 0x88012021, 0x8801102b,
    0x8801102c, 0x8801102e, 0x8801102f, 0x88011033, 0x88011036, 0x08011044, 0x88012018,
    0x0801201c, 0x08012013, 0x08012014, 0x8801201e, 0x08012023, 0x88011027, 0x8801102d,
    0x20011029, 0xa0011010, 0xa0011018, 0xa0011039, 0xa001201a, 0x28012027, 0xa8012028,
    0x98011007, 0x98011008, 0x9801100f, 0x1801103b, 0x98011020, 0x98011035, 0x18012017,
    0x88011011, 0x88011012, 0x88011022, 0x08011024, 0x08011030, 0x8801103e, 0x88012019,
    0x88012025, 0x10012024, 0x90011045, 0xa0011016, 0xa0011017, 0x98501004, 0x9050100b,
    0xa0011005, 0x88011006, 0x8801200d, 0x88012004, 0x88012005,
};
constexpr uint32_t kInitialConfigurator = TM_CFG_DEFAULT;
// Kept by ClearAll: the keys below, and the IPv6 address while DHCPv6 owns it.
constexpr uint32_t kKeepOnClearAll[] = {0x98501004, 0x9050100b};

constexpr uint32_t kManual = TM_CFG_TELNET | TM_CFG_WEB | TM_CFG_PANEL | TM_CFG_SNMP |
                             TM_CFG_INTERNAL | TM_CFG_USER | TM_CFG_ARP_PING | TM_CFG_XML;

uint8_t dataObjAttrLibStorage[ATTR_TABLE_BYTES];
std::atomic<bool> g_ready{false};
uint32_t g_logModule = 0;

bool tracked(uint32_t key) {
    for (uint32_t k : kTracked)
        if (k == key) return true;
    return false;
}

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool readTable(tmSession_t session, Table* table) {
    uint8_t bytes[ATTR_TABLE_BYTES];
    tmSessionObject_t o;
    tmFillSessObjStruct(&o, cKeyDataObjAttrStorage, bytes, sizeof bytes, 0, 0);
    if (tmGet(session, &o) != TM_OK || o.length != ATTR_TABLE_BYTES) return false;
    *table = decode(bytes);
    return true;
}

bool stageTable(tmSession_t session, const Table& table) {
    uint8_t bytes[ATTR_TABLE_BYTES];
    encode(table, bytes);
    tmSessionObject_t o;
    tmFillSessObjStruct(&o, cKeyDataObjAttrStorage, bytes, sizeof bytes, 0, 0);
    return tmSet(session, &o) == TM_OK;
}

Entry* entryOf(Table& table, uint32_t key) {
    for (Entry& e : table)
        if (e.key == key) return &e;
    return nullptr;
}

int rankOf(uint32_t configurator, const uint32_t (&masks)[ATTR_PRECEDENCE_MASKS]) {
    int rank = ATTR_RANK_NONE;
    for (int i = 0; i < ATTR_PRECEDENCE_MASKS; ++i)
        if ((masks[i] & configurator) == configurator) rank = i;
    return rank;
}

bool readMasks(tmSession_t session, uint32_t (&masks)[ATTR_PRECEDENCE_MASKS]) {
    for (uint32_t i = 0; i < ATTR_PRECEDENCE_MASKS; ++i) {
        tmSessionObject_t o;
        tmFillSessObjUint32(&o, cKeyTcpPrecedenceMasks, &masks[i], 1, i);
        if (tmGet(session, &o) != TM_OK) return false;
    }
    return true;
}

// Stages one configurator for an object's entry.
uint32_t record(tmSession_t session, uint32_t key, uint32_t configurator) {
    Table table;
    if (!readTable(session, &table)) return TM_E_NOT_KEPT;
    Entry* e = entryOf(table, key);
    if (!e) return TM_OK;
    e->configurator = configurator;
    return stageTable(session, table) ? TM_OK : TM_E_NOT_KEPT;
}

}  // namespace

void encode(const Table& table, uint8_t* out) {
    for (size_t i = 0; i < table.size(); ++i) {
        put32(out + 8 * i, table[i].key);
        put32(out + 8 * i + 4, table[i].configurator);
    }
}

Table decode(const uint8_t* bytes) {
    Table t;
    for (size_t i = 0; i < t.size(); ++i) {
        t[i].key = get32(bytes + 8 * i);
        t[i].configurator = get32(bytes + 8 * i + 4);
    }
    return t;
}

uint32_t effectiveConfigurator(uint32_t configurator) {
    return (configurator & kManual) ? TM_CFG_USER : configurator;
}

}  // namespace attr

using namespace attr;

extern "C" {

int isConfiguratorHigherPreced(tmSession_t session, tmSessionObject_t* object) {
    Table table;
    if (!readTable(session, &table)) return 0;
    const Entry* e = entryOf(table, object->key);
    if (!e) return 1;
    uint32_t masks[ATTR_PRECEDENCE_MASKS];
    if (!readMasks(session, masks)) return 0;
    const int mine = rankOf(effectiveConfigurator(session->configurator()), masks);
    return mine <= rankOf(e->configurator, masks) ? 1 : 0;
}

uint32_t dataObjAttrLibCheck(tmSession_t session, tmSessionObject_t* object) {
    if (!g_ready || !session || object->key == cKeyTcpPrecedenceMasks) return 0;
    if (!tracked(object->key)) return TM_E_NOT_REGISTERED;
    if (isConfiguratorHigherPreced(session, object)) return 0;
    object->precedence = 1;
    return 1;
}

uint32_t dataObjAttrLibSet(tmSession_t session, tmSessionObject_t* object) {
    if (!g_ready || !session || !tracked(object->key)) return 0;
    record(session, object->key, effectiveConfigurator(session->configurator()));
    return 0;
}

uint32_t dataObjAttrLibGet(tmSession_t session, tmSessionObject_t* object) {
    Table table;
    if (!g_ready || !session || !readTable(session, &table)) return 0;
    const Entry* e = entryOf(table, object->key);
    return e ? e->configurator : 0;
}

uint32_t dataObjAttrLibClearObject(tmSession_t session, tmSessionObject_t* object) {
    if (!g_ready || !session) return 0;
    return record(session, object->key, kInitialConfigurator);
}

uint32_t dataObjAttrLibClearAll(tmSession_t session) {
    Table table;
    if (!g_ready || !session || !readTable(session, &table)) return 0;
    for (Entry& e : table) {
        if (!e.key) continue;
        bool keep = e.key == pellKeyTcpConfigSysName && e.configurator == TM_CFG_DHCPV6;
        for (uint32_t k : kKeepOnClearAll) keep = keep || e.key == k;
        if (!keep) e.configurator = kInitialConfigurator;
    }
    stageTable(session, table);
    return 0;
}

int dataObjAttrLibInit(void) {
    lmLogModuleRegister(&g_logModule, "DATAOBJATTRLIB ASSET", dataObjAttrLibTest);
    if (statusWarningsInit() != 0) return -1;
    Table initial{};
    size_t n = 0;
    for (uint32_t k : kTracked) initial[n++] = {k, kInitialConfigurator};
    uint8_t bytes[ATTR_TABLE_BYTES];
    encode(initial, bytes);
    if (dmCreateStruct(cKeyDataObjAttrStorage, dmGetDefault, dmSetDefault, nullptr, bytes,
                       sizeof bytes, dataObjAttrLibStorage, 1) != 0 &&
        errno != S_dm_KEY_EXISTS)
        return -1;
    // A stored table from an older image may lack objects tracked now.
    uint8_t stored[ATTR_TABLE_BYTES];
    if (dmGetStruct(cKeyDataObjAttrStorage, stored, sizeof stored, 0) < 0) return -1;
    Table table = decode(stored);
    bool changed = false;
    for (uint32_t k : kTracked) {
        if (entryOf(table, k)) continue;
        for (Entry& e : table) {
            if (e.key || e.configurator) continue;
            e.key = k;
            changed = true;
            break;
        }
    }
    if (changed) {
        encode(table, stored);
        dmSetStruct(cKeyDataObjAttrStorage, stored, sizeof stored, 0);
    }
    g_ready = true;
    return 0;
}

int dataObjAttrLibActv(void) { return 0; }

void dataObjAttrLibShow(void) {
    uint32_t masks[ATTR_PRECEDENCE_MASKS] = {};
    for (uint32_t i = 0; i < ATTR_PRECEDENCE_MASKS; ++i)
        dmGetUint32(cKeyTcpPrecedenceMasks, &masks[i], i);
    kkprintf("precedence masks: %#x %#x %#x %#x %#x\n", masks[0], masks[1], masks[2], masks[3],
             masks[4]);
    uint8_t stored[ATTR_TABLE_BYTES];
    if (dmGetStruct(cKeyDataObjAttrStorage, stored, sizeof stored, 0) < 0) return;
    for (const Entry& e : decode(stored))
        if (e.key) kkprintf("  %#010x set by %#x\n", e.key, e.configurator);
}

int dataObjAttrLibTest(void) {
    dataObjAttrLibShow();
    return 0;
}

int brantle_dataobjattrlibinit(void) { return dataObjAttrLibInit(); }
int brantle_dataobjattrlibactv(void) { return dataObjAttrLibActv(); }

}  // extern "C"
