// The backplane front end's key catalogue and the stores behind it.
#include "printerlink/bp_data.h"

#include <cerrno>
#include <cstring>

#include "config/dm/dm.h"
#include "printerlink/printerlink.h"
#include "config/keys/printerlink_keys.h"

namespace printerlink {

// Created and registered by BpInit and deleted by bpDataDestroy. The callbacks below fall back on
// it when they get no context.
BpDataMgr* BpDataMgrPtr = nullptr;

namespace {

constexpr uint32_t kTextBytes = 1025;   // 1024 characters and the terminator
constexpr uint32_t kNameBytes = 40;
constexpr uint32_t kModelBytes = 40;
constexpr uint32_t kAtalkNameMax = 32;

enum class Kind { U32, Text };
struct Entry {
    uint32_t key;
    Kind kind;
    uint32_t initial_or_max;   // 32-bit: the initial value; text: its size
    // Null where this table adds no check to the key.
    DmValidateFn validate;
};

// In the order the keys are created.
const Entry kCatalogue[] = {
    {0x080b0000, Kind::U32, 1, nullptr}, {0x080b0001, Kind::U32, 3, nullptr},
    {0x080b0002, Kind::U32, 0, nullptr}, {0x080b0003, Kind::U32, kBpWaiting, nullptr},
    {0x080b0004, Kind::U32, 0, nullptr}, {0x080b0005, Kind::U32, 0, nullptr},
    {0x080b0006, Kind::U32, 0, nullptr}, {0x080b0007, Kind::U32, 1, nullptr},
    {0x080b0008, Kind::U32, 0, nullptr}, {0x080b0009, Kind::U32, 0, nullptr},
    {0x080b000a, Kind::U32, 0, nullptr}, {0x080b000b, Kind::U32, 0, nullptr},
    {0x080b000c, Kind::U32, 0, nullptr}, {0x080b000d, Kind::U32, 0, nullptr},
    {0x080b000e, Kind::U32, 0, nullptr}, {0x080b000f, Kind::U32, 0, nullptr},
    {0x080b0010, Kind::U32, 0, nullptr}, {0x080b0011, Kind::U32, 0, nullptr},
    {0x080b0012, Kind::U32, 0, nullptr}, {0x080b0013, Kind::U32, 0, nullptr},
    {0x080b0014, Kind::U32, 0, nullptr}, {0x080b0015, Kind::U32, 0, nullptr},
    {0x080b004d, Kind::U32, 0, nullptr}, {0x080b005a, Kind::U32, 0, nullptr},
    {0x080b005b, Kind::U32, 0, nullptr}, {0x080b005c, Kind::U32, 0, nullptr},
    {0x180b0016, Kind::Text, kTextBytes, nullptr}, {0x180b0017, Kind::Text, kTextBytes, nullptr},
    {0x180b0018, Kind::Text, kTextBytes, nullptr}, {0x180b0019, Kind::Text, kTextBytes, nullptr},
    {0x180b001a, Kind::Text, kTextBytes, nullptr}, {0x080b001b, Kind::U32, 0, nullptr},
    {0x080b001c, Kind::U32, 0, nullptr}, {0x080b001d, Kind::U32, 0, nullptr},
    {0x080b001e, Kind::U32, 0, nullptr}, {0x080b001f, Kind::U32, 0, nullptr},
    {0x080b0020, Kind::U32, 0, nullptr}, {0x080b0021, Kind::U32, 0, nullptr},
    {0x080b0022, Kind::U32, 0, nullptr}, {0x080b0023, Kind::U32, 0, nullptr},
    {0x080b005e, Kind::U32, 0, nullptr}, {0x080b0024, Kind::U32, 0, nullptr},
    {0x080b0068, Kind::U32, 0, nullptr}, {0x080b0060, Kind::U32, 0, nullptr},
    {key::kDefaultPeripheralName, Kind::Text, kNameBytes, BpDataMgr::validateAtalkNameStringFunc},
    {0x180b0028, Kind::Text, kNameBytes, nullptr}, {0x180b0029, Kind::Text, kNameBytes, nullptr},
    {0x180b002a, Kind::Text, kNameBytes, nullptr}, {0x180b002b, Kind::Text, kModelBytes, nullptr},
    {0x080b002c, Kind::U32, 0, nullptr},
    {0x080b003c, Kind::U32, 0, BpDataMgr::validateUint32Func},
    {0x080b003d, Kind::U32, 0, BpDataMgr::validateUint32Func},
    {0x080b0041, Kind::U32, 0, nullptr}, {0x080b0037, Kind::U32, 0, nullptr},
    {0x080b0038, Kind::U32, 0, nullptr}, {0x080b0039, Kind::U32, 0, nullptr},
    {0x080b003a, Kind::U32, 0, nullptr}, {0x080b003b, Kind::U32, 0, nullptr},
};

}  // namespace

// Creates every catalogue key with this object as the context of its callbacks, so the object must
// outlive the use of the keys. A key that fails does not stop the others; the result is then -1.
// The argument is ignored.
int BpDataMgr::Register(int) {
    int rc = 0;
    for (const Entry& e : kCatalogue) {
        if (e.kind == Kind::U32) {
            // The store comes before the key, so that a callback made during creation already
            // finds it.
            addUint32(e.key, e.initial_or_max);
            if (dmCreateUint32(e.key, bpGetUint32Default, bpSetUint32Default, e.validate,
                               e.initial_or_max, this, n_) < 0)
                rc = -1;
        } else {
            addString(e.key, e.initial_or_max);
            if (dmCreateString(e.key, bpGetStringDefault, bpSetStringDefault, e.validate, "",
                               e.initial_or_max, this, n_) < 0)
                rc = -1;
        }
    }
    return rc;
}

// Gives each of the n_ printers its own value. Calling it again for a key resets all of them to
// initial.
void BpDataMgr::addUint32(uint32_t key, uint32_t initial) { u32_[key].assign(n_, initial); }

// Text stores exist for at most kBpStringStores printers, even when n_ is larger; get and set
// treat the printers beyond them differently.
void BpDataMgr::addString(uint32_t key, uint32_t max) {
    Text& t = strings_[key];
    t.max = max;
    t.values.assign(std::min(n_, kBpStringStores), std::string());
}

// Looks for the key among the 32-bit values first, then among the texts. Returns 0 on success and
// -1 for an unknown key, a 32-bit index out of range or a buffer that is too small.
int BpDataMgr::get(uint32_t key, void* buffer, uint32_t length, uint32_t index) {
    if (auto it = u32_.find(key); it != u32_.end()) {
        // The buffer must hold a whole value, but a larger one is accepted and only its first four
        // bytes are written.
        if (index >= it->second.size() || length < sizeof(uint32_t)) return -1;
        memcpy(buffer, &it->second[index], sizeof(uint32_t));
        return 0;
    }
    auto it = strings_.find(key);
    // A length of 0 has to be refused here, because length - 1 below would wrap round.
    if (it == strings_.end() || !length) return -1;
    // A printer beyond the string stores reads as the empty text.
    const std::string empty;
    const std::string& v = index < it->second.values.size() ? it->second.values[index] : empty;
    // One byte is kept for the terminator: a 12-character text read into 10 bytes gives 9
    // characters and the zero.
    size_t n = std::min<size_t>(v.size(), length - 1);
    memcpy(buffer, v.data(), n);
    static_cast<char*>(buffer)[n] = '\0';
    return 0;
}

// Stores a value without validating it; the validators are handed to the data manager when the
// keys are created.
int BpDataMgr::set(uint32_t key, const void* buffer, uint32_t length, uint32_t index) {
    if (auto it = u32_.find(key); it != u32_.end()) {
        if (index >= it->second.size() || length < sizeof(uint32_t)) return -1;
        memcpy(&it->second[index], buffer, sizeof(uint32_t));
        return 0;
    }
    auto it = strings_.find(key);
    // Unlike a read, a write beyond the string stores fails, as there is nowhere to keep the text.
    if (it == strings_.end() || index >= it->second.values.size()) return -1;
    const char* text = static_cast<const char*>(buffer);
    // The text need not be terminated within length. It is cut to max - 1 characters, so a 40-byte
    // name keeps at most 39.
    size_t n = strnlen(text, std::min(length, it->second.max - 1));
    it->second.values[index].assign(text, n);
    // Only the first printer's name is passed on, and neither an empty text nor a single space
    // replaces the AppleTalk name.
    if (key == key::kPeripheralName && index == 0 && n && !(n == 1 && text[0] == ' ')) {
        // The peripheral name is the AppleTalk name too, unless it says nothing.
        std::string copy(text, n);
        // This may lead back into set, but with the other key, so the copying ends there. Its
        // result does not change the answer of this call.
        dmSetString(key::kDefaultPeripheralName, copy.c_str(), 0);
    }
    return 0;
}

// Accepts an empty name, and one of up to 32 characters once trailing line ends are dropped: 32
// characters followed by CR and LF still pass. It only judges the text; the stored value keeps its
// line ends.
int BpDataMgr::validateAtalkNameStringFunc(uint32_t, const void* value) {
    const char* text = static_cast<const char*>(value);
    // Looking one byte past the name size is enough to see that a text is too long, without
    // running through all of it.
    size_t n = strnlen(text, kNameBytes + 1);
    // A trailing line end is not part of the name.
    while (n && (text[n - 1] == '\r' || text[n - 1] == '\n')) --n;
    if (n > kAtalkNameMax) {
        errno = S_dm_INVALID;
        return -1;
    }
    // Starts false for an empty name, so that only a name made wholly of spaces is refused below.
    bool spaces = n > 0;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // AppleTalk name lookup gives these characters a meaning of their own, for instance ':'
        // and '@' between object, type and zone. errno differs from the one for a name that is too
        // long.
        if (c == '*' || c == ':' || c == '=' || c == '@' || c == 0xc5) {
            errno = S_dm_NO_VALIDATOR;
            return -1;
        }
        if (c != ' ') spaces = false;
    }
    if (spaces) {
        errno = S_dm_NO_VALIDATOR;
        return -1;
    }
    return 0;
}

// Accepts only 0 and 1. The value is copied out with memcpy, so the pointer needs no alignment.
int BpDataMgr::validateBinUint32Func(uint32_t, const void* value) {
    uint32_t v;
    memcpy(&v, value, sizeof v);
    if (v <= 1) return 0;
    errno = S_dm_INVALID;
    return -1;
}

// Accepts every value, so a key can have a validator without any limit.
int BpDataMgr::validateUint32Func(uint32_t, const void*) { return 0; }

}  // namespace printerlink

using namespace printerlink;

namespace {
// The context is the manager given at creation; without one the global manager serves, which may
// be null too.
BpDataMgr* storeOf(void* context) { return context ? static_cast<BpDataMgr*>(context) : BpDataMgrPtr; }
}  // namespace

extern "C" {

int bpGetUint32Default(void* context, void* buffer, uint32_t key, uint32_t length, uint32_t index) {
    BpDataMgr* d = storeOf(context);
    return d ? d->get(key, buffer, length, index) : -1;
}
int bpSetUint32Default(void* context, void* buffer, uint32_t key, uint32_t length, uint32_t index) {
    BpDataMgr* d = storeOf(context);
    return d ? d->set(key, buffer, length, index) : -1;
}
// Can share the 32-bit callback because get itself finds out from the key which kind of store is
// meant.
int bpGetStringDefault(void* context, void* buffer, uint32_t key, uint32_t length, uint32_t index) {
    return bpGetUint32Default(context, buffer, key, length, index);
}
int bpSetStringDefault(void* context, void* buffer, uint32_t key, uint32_t length, uint32_t index) {
    return bpSetUint32Default(context, buffer, key, length, index);
}

// Each output is optional. All are zeroed first, so a caller reads 0 rather than an unset variable
// when there is no manager yet.
void bpGetPeriphFormatValues(uint32_t index, uint32_t* language, uint32_t* languages, uint32_t* pjl) {
    if (language) *language = 0;
    if (languages) *languages = 0;
    if (pjl) *pjl = 0;
    if (!BpDataMgrPtr) return;
    if (language) dmGetUint32(key::kLanguage, language, index);
    if (languages) dmGetUint32(key::kPageLanguages, languages, index);
    if (pjl) dmGetUint32(key::kHasPjl, pjl, index);
}

}  // extern "C"
