// The printer's CRC error lines on the back channel: captured by pattern, kept as the 20 most
// recent messages of each printer.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "config/dm/dm.h"
#include "config/lm/lm.h"
#include "printerlink/bp/bp_data.h"
#include "printerlink/printerlink.h"

namespace printerlink {

// Scans back-channel bytes for a marker text, collects the rest of that line and stores it in a
// per-printer ring of 20 rows that is read and written through data-manager keys.
// bpParseBackchannelForCrc keeps its progress between calls in a static count per printer, while
// the collected text sits in the store's capture string. The store is created at the first
// complete marker match, and Register then ties its keys to get and set. A finished line goes out
// through dmSetString on the next-message key, whose callback leads back to BpCrcMgr::set.
BpCrcMgr* BpCrcMgrPtr = nullptr;

namespace {
constexpr uint32_t kReservedKey = key::kCrcReserved;
constexpr uint32_t kCountKey = key::kCrcCount;
constexpr uint32_t kFirstRows = key::kCrcFirstRows;
constexpr uint32_t kLaterRows = key::kCrcLaterRows;
constexpr uint32_t kNextMessage = key::kCrcNextMessage;
constexpr uint32_t kParseChannelKey = key::kCrcParseChannel;
constexpr uint32_t kCountWrap = 0xffff;
// One more than the longest line kept: 78 captured bytes plus the channel byte make 79, which with
// the terminator fills the 80 bytes of a row.
constexpr size_t kCaptureBytes = 79;
constexpr uint32_t kLogBadIndex = 0x12010460;
constexpr uint32_t kLogNoStore = 0x12010480;
constexpr int kLogType = 8;
const char kBuiltInPattern[] = "\xff\xff\xff\xffPage";

// Row keys lie in two separate ranges: row 7 is kFirstRows + 7, row 8 is kLaterRows + 0 and row 19
// is kLaterRows + 11. rowOfKey is the inverse, so change both together.
uint32_t rowKey(int k) { return k < 8 ? kFirstRows + uint32_t(k) : kLaterRows + uint32_t(k - 8); }

int crcGet(void* ctx, void* buffer, uint32_t key, uint32_t length, uint32_t index) {
    return ctx ? static_cast<BpCrcMgr*>(ctx)->get(key, buffer, length, index) : -1;
}
int crcSet(void* ctx, void* buffer, uint32_t key, uint32_t length, uint32_t index) {
    return ctx ? static_cast<BpCrcMgr*>(ctx)->set(key, buffer, length, index) : -1;
}
}  // namespace

BpCrcMgr::BpCrcMgr(uint32_t printers)
    : capture(printers, "Page"), n_(printers), reserved_(printers, 0),
      messages_(printers, 0), rows_(printers, std::vector<std::string>(kRows)) {}

int BpCrcMgr::rowOfKey(uint32_t key) {
    if (key >= kFirstRows && key < kFirstRows + 8) return int(key - kFirstRows);
    if (key >= kLaterRows && key < kLaterRows + uint32_t(kRows - 8)) return int(key - kLaterRows) + 8;
    return -1;
}

// Carries on after a failed creation and reports -1 at the end, so some keys may exist even then.
// The keys receive this as their callback context, so the object must outlive them.
int BpCrcMgr::Register() {
    int rc = 0;
    for (uint32_t k : {kReservedKey, kCountKey})
        if (dmCreateUint32(k, crcGet, crcSet, nullptr, 0, this, n_) < 0) rc = -1;
    for (int k = 0; k < kRows; ++k)
        if (dmCreateString(rowKey(k), crcGet, crcSet, nullptr, "", kRowBytes, this, n_) < 0) rc = -1;
    // Creating the key stores its initial value, which is no message.
    registering_ = true;
    if (dmCreateString(kNextMessage, crcGet, crcSet, nullptr, "", kRowBytes, this, n_) < 0) rc = -1;
    registering_ = false;
    return rc;
}

std::string BpCrcMgr::row(uint32_t index, int k) const {
    return index < n_ && k >= 0 && k < kRows ? rows_[index][size_t(k)] : std::string();
}

int BpCrcMgr::get(uint32_t key, void* buffer, uint32_t length, uint32_t index) {
    if (index >= n_) return -1;
    if (key == kReservedKey || key == kCountKey) {
        if (length < sizeof(uint32_t)) return -1;
        memcpy(buffer, key == kCountKey ? &messages_[index] : &reserved_[index], sizeof(uint32_t));
        return 0;
    }
    int k = rowOfKey(key);
    // Reading this key gives the row just before the next write position. With a count of 21, 21 %
    // 20 - 1 is row 0; with 20 the result is -1, which becomes row 19.
    if (key == kNextMessage) {
        int r = int(messages_[index] % kRows) - 1;
        k = r < 0 ? kRows - 1 : r;
    }
    // Refusing a zero length also keeps length - 1 below from wrapping round. Longer rows are cut
    // to fit and still terminated.
    if (k < 0 || !length) return -1;
    const std::string& v = rows_[index][size_t(k)];
    size_t n = std::min<size_t>(v.size(), length - 1);
    memcpy(buffer, v.data(), n);
    static_cast<char*>(buffer)[n] = '\0';
    return 0;
}

int BpCrcMgr::set(uint32_t key, const void* buffer, uint32_t length, uint32_t index) {
    if (index >= n_) return -1;
    if (key == kReservedKey || key == kCountKey) {
        if (length < sizeof(uint32_t)) return -1;
        memcpy(key == kCountKey ? &messages_[index] : &reserved_[index], buffer, sizeof(uint32_t));
        return 0;
    }
    const char* text = static_cast<const char*>(buffer);
    // The text ends at its first NUL, at length or at 79 bytes, whichever comes first, so the
    // input needs no terminator.
    std::string v(text, strnlen(text, std::min(length, kRowBytes - 1)));
    if (key == kNextMessage) {
        if (registering_) return 0;
        // The count before the increment picks the slot: the 21st message arrives with count 20
        // and overwrites row 0. Writing a row key directly leaves the count alone.
        rows_[index][messages_[index] % kRows] = v;
        messages_[index] = messages_[index] + 1 > kCountWrap ? 0 : messages_[index] + 1;
        return 0;
    }
    int k = rowOfKey(key);
    if (k < 0) return -1;
    rows_[index][size_t(k)] = v;
    return 0;
}

}  // namespace printerlink

using namespace printerlink;

extern "C" int bpParseBackchannelForCrc(const uint8_t* data, int length, uint16_t channel,
                                        uint16_t index, const char* pattern) {
    uint32_t only = 0;
    // A failed read or a stored 0 lets any channel through. Skipped data leaves the printer's
    // saved count untouched.
    if (dmGetUint32(kParseChannelKey, &only, index) >= 0 && only && only != channel) return 0;
    if (!BpDataMgrPtr || index >= BpDataMgrPtr->printers()) {
        lmcLog(kLogType, kLogBadIndex, __FILE__, __LINE__, 0, 0, 0, "CRC parsing: printer %u", unsigned(index));
        return 0;
    }
    std::string pat = pattern ? pattern : kBuiltInPattern;
    size_t plen = pat.size();
    BpCrcMgr* crc = BpCrcMgrPtr;
    // The match may be split across calls before the store exists: the count lives apart.
    static std::vector<uint8_t> counts;
    if (counts.size() < BpDataMgrPtr->printers()) counts.resize(BpDataMgrPtr->printers(), 0);
    uint8_t count = counts[index];
    if (!crc && count >= plen) count = 0;   // a capture of a store that is gone
    int pos = 0;
    while (pos < length && data) {
        // Below plen, count is the number of marker bytes matched so far; from plen on, it is the
        // length of the captured line, marker included.
        if (count < plen) {
            count = data[pos] == uint8_t(pat[count]) ? uint8_t(count + 1) : 0;
            ++pos;
            if (count < plen) continue;
            if (!crc) {
                crc = new (std::nothrow) BpCrcMgr(BpDataMgrPtr->printers());
                if (!crc) {
                    lmcLog(kLogType, kLogNoStore, __FILE__, __LINE__, 0, 0, 0, "CRC parsing: no store");
                    return 0;
                }
                BpCrcMgrPtr = crc;
                crc->Register();
            }
            crc->capture[index] = pat;
            continue;
        }
        while (pos < length && count < kCaptureBytes && data[pos] != '\n') {
            crc->capture[index].resize(count);
            // A NUL becomes '@' because the message is later passed on as a C string, which would
            // end there.
            crc->capture[index] += data[pos] ? char(data[pos]) : '@';
            ++count;
            ++pos;
        }
        if (count >= kCaptureBytes) {
            count = 0;   // too long for a message: dropped
            continue;
        }
        if (pos >= length) break;   // the line goes on in the next data
        std::string message(1, char(channel));
        message += crc->capture[index].substr(0, count);
        count = 0;
        dmSetString(kNextMessage, message.c_str(), index);
    }
    counts[index] = count;
    return 0;
}
