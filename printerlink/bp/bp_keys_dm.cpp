// The link's keys in the data manager. The backplane front end creates the backplane keys
// with their stores; any key the link writes that does not exist yet is created here with
// the front end's initial value, so the link works whichever comes first.
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "config/dm/dm.h"
#include "config/nls/nls.h"
#include "printerlink/bp/bp_data.h"
#include "printerlink/printerlink.h"

namespace printerlink {

namespace {

constexpr uint32_t kTextBytes = 1025;     // the status texts and the device identifier
constexpr uint32_t kNameBytes = 40;
constexpr uint32_t kBackplaneComponent = 0x000b0000;

struct U32Key {
    uint32_t key, initial;
};
// The 32-bit keys of the backplane component that the link writes, with their initial values.
constexpr U32Key kU32Keys[] = {
    {0x080b0000, 1}, {0x080b0001, 3}, {0x080b0003, kBpWaiting}, {0x080b0004, 0},
    {0x080b0005, 0}, {0x080b0006, 0}, {0x080b0007, 1}, {0x080b0008, 0},
    {0x080b0009, 0}, {0x080b000a, 0}, {0x080b000b, 0}, {0x080b000c, 0},
    {0x080b000d, 0}, {0x080b000e, 0}, {0x080b000f, 0}, {0x080b0010, 0},
    {0x080b0011, 0}, {0x080b0012, 0}, {0x080b0013, 0}, {0x080b0014, 0},
    {0x080b0015, 0}, {0x080b001c, 0}, {0x080b001d, 0}, {0x080b0020, 0},
    {0x080b0021, 0}, {0x080b0022, 0}, {0x080b0023, 0}, {0x080b0024, 0},
    {0x080b002c, 0}, {0x080b0037, 0}, {0x080b0038, 0}, {0x080b0039, 0},
    {0x080b003a, 0}, {0x080b003b, 0}, {0x080b003c, 0}, {0x080b003d, 0},
    {0x080b005b, 0}, {0x080b005e, 0}, {0x080b0060, 0}, {0x080b0068, 0},
    {0x080b0045, 0},   // USB mode: a backplane printer has no USB interface
};
struct StringKey {
    uint32_t key, max;
};
constexpr StringKey kStringKeys[] = {
    {0x180b0016, kTextBytes}, {0x180b0017, kTextBytes}, {0x180b0018, kTextBytes},
    {0x180b0019, kTextBytes}, {0x180b001a, kTextBytes}, {0x180b0027, kNameBytes},
    {0x180b0028, kNameBytes}, {0x180b0029, kNameBytes}, {0x180b002a, kNameBytes},
    {0x180b002b, kNameBytes}, {0x180b0049, kNameBytes}, {0x180b004a, kNameBytes},
    {0x180b004b, kNameBytes},   // the USB interface's names: empty without one
};

int validateBinary(uint32_t, const void* value) {
    uint32_t v;
    memcpy(&v, value, sizeof v);
    if (v <= 1) return 0;
    errno = S_dm_INVALID;
    return -1;
}

bool exists(uint32_t key) {
    uint32_t length = 0;
    int saved = errno;
    bool found = dmGetLength(key, &length, 0) >= 0;
    errno = saved;
    return found;
}

class DmBpKeys : public BpKeys {
public:
    int getUint32(uint32_t key, uint32_t* value) override { return dmGetUint32(key, value, 0); }
    int setUint32(uint32_t key, uint32_t value) override {
        ensure(key);
        return dmSetUint32(key, value, 0);
    }
    int getString(uint32_t key, std::string* value) override {
        std::vector<char> buf(kTextBytes, 0);
        int n = dmGetString(key, buf.data(), uint32_t(buf.size()), 0);
        if (n < 0) return -1;
        value->assign(buf.data(), strnlen(buf.data(), buf.size()));
        return int(value->size());
    }
    int setString(uint32_t key, const std::string& value) override {
        ensure(key);
        return dmSetString(key, value.c_str(), 0);
    }
    int increment(uint32_t key) override {
        ensure(key);
        return dmIncrement(key, 1, 0);
    }
    int setList(const std::vector<std::pair<uint32_t, uint32_t>>& values) override {
        std::vector<uint32_t> buffers(values.size());
        DmList* list = nullptr;
        if (dmListCreate(&list) < 0) return -1;
        int rc = 0;
        for (size_t i = 0; i < values.size() && rc >= 0; ++i) {
            ensure(values[i].first);
            buffers[i] = values[i].second;
            rc = dmListAddUint32(list, values[i].first, &buffers[i], 0);
        }
        uint32_t count = 0;
        if (rc >= 0) rc = dmListSet(list, &count);
        int saved = errno;
        dmListDestroy(list);
        errno = saved;
        return rc < 0 ? -1 : int(count);
    }
    int createIdentifyKeys() override {
        std::lock_guard<std::mutex> lk(mutex_);
        int rc = 0;
        if (BpDataMgr* d = BpDataMgrPtr) {
            // The front end's stores: a peripheral name written by anyone reaches the
            // AppleTalk name.
            if (!exists(key::kPeripheralName)) {
                d->addString(key::kPeripheralName, kNameBytes);
                if (dmCreateString(key::kPeripheralName, bpGetStringDefault, bpSetStringDefault,
                                   BpDataMgr::validateAtalkNameStringFunc, "", kNameBytes, d, d->printers()) < 0)
                    rc = -1;
            }
            for (uint32_t k : {key::kPhantomEojAck, key::kCrcParsing}) {
                if (exists(k)) continue;
                d->addUint32(k, 0);
                if (dmCreateUint32(k, bpGetUint32Default, bpSetUint32Default, BpDataMgr::validateBinUint32Func,
                                   0, d, d->printers()) < 0)
                    rc = -1;
            }
            return rc;
        }
        if (!exists(key::kPeripheralName) &&
            dmCreateString(key::kPeripheralName, dmGetDefault, dmSetDefault, BpDataMgr::validateAtalkNameStringFunc, "",
                           kNameBytes, text(kNameBytes), 1) < 0)
            rc = -1;
        for (uint32_t k : {key::kPhantomEojAck, key::kCrcParsing})
            if (!exists(k) && dmCreateUint32(k, dmGetDefault, dmSetDefault, validateBinary, 0, word(), 1) < 0)
                rc = -1;
        return rc;
    }
    bool languageCodePage(uint32_t language, uint16_t* codePage) override {
        const NlsMasterLanguage* row = nlsCheckLanguageTable(int(language));
        if (!row) return false;
        *codePage = uint16_t(row->encoding);
        return true;
    }

    // Creates every missing key of the tables, so that readers find them before the printer
    // has said anything.
    void ensureAll() {
        for (const U32Key& k : kU32Keys) ensure(k.key);
        for (const StringKey& k : kStringKeys) ensure(k.key);
    }

private:
    // Creates a missing backplane key the link writes.
    void ensure(uint32_t key) {
        if ((key & DM_KEY_COMPONENT_MASK) != kBackplaneComponent || exists(key)) return;
        std::lock_guard<std::mutex> lk(mutex_);
        if (exists(key)) return;
        int saved = errno;
        for (const U32Key& k : kU32Keys)
            if (k.key == key) dmCreateUint32(key, dmGetDefault, dmSetDefault, nullptr, k.initial, word(), 1);
        for (const StringKey& k : kStringKeys)
            if (k.key == key)
                dmCreateString(key, dmGetDefault, dmSetDefault,
                               key == 0x180b0027 ? BpDataMgr::validateAtalkNameStringFunc : nullptr, "", k.max, text(k.max), 1);
        errno = saved;
    }
    uint32_t* word() {
        words_.push_back(0);
        return &words_.back();
    }
    char* text(uint32_t max) {
        texts_.emplace_back(max, '\0');
        return texts_.back().data();
    }

    std::mutex mutex_;
    std::deque<uint32_t> words_;             // stores of the keys made here; never move
    std::deque<std::vector<char>> texts_;
};

}  // namespace

BpKeys* dmBpKeys() {
    static DmBpKeys* keys = new DmBpKeys;   // lives as long as the module
    keys->ensureAll();
    return keys;
}

}  // namespace printerlink
