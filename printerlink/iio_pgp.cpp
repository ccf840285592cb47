// The printer's requests to the card (packet class 2): each is answered exactly once, by
// sending the same packet back with a status and a reply length.
#include <cstring>
#include <string>

#include "platform/ezj/ezj.h"
#include "printerlink/iio_mgr.h"
#include "config/keys/cardcfg_keys.h"
#include "config/keys/dm_keys.h"
#include "config/keys/printerlink_keys.h"

namespace printerlink {

namespace {

// Statuses of the replies.
constexpr uint8_t kOk = 0;
constexpr uint8_t kRefused = 1;
constexpr uint8_t kRefusedNoData = 2;

constexpr uint8_t kAsciiStatusModifiers = 5;   // 0-3 status texts, 4 device identifier
constexpr size_t kTextMax = kGpBufferBytes - 1;
constexpr uint8_t kDescNameOffset = 8;
constexpr uint8_t kChannelDescRecord = 3;
constexpr uint16_t kVersionSwapsLanguages = 0x201;
constexpr uint16_t kVersionKeepsLanguage = 0x140;
constexpr uint8_t kKeepLanguage = 0xef;
constexpr int kStatusByteFirstHigh = 8;
constexpr uint8_t kIoDescModifiers = 2;

// The payload up to its first NUL (or its end) as text.
std::string text(const std::vector<uint8_t>& d, size_t from = 0, size_t* end = nullptr) {
    // Two calls split a keyword and value pair: on "AB", NUL, "CD" a start of 0 gives "AB" with
    // end 2, and a start of 3 gives "CD" with end 5, the payload size. An end equal to the size
    // therefore means that no NUL was found, and a start equal to the size gives an empty text.
    size_t i = from;
    while (i < d.size() && d[i]) ++i;
    if (end) *end = i;
    return std::string(d.begin() + long(std::min(from, d.size())), d.begin() + long(i));
}

// Bytes 3 to 7 have no key and give 0. From byte 8 on the keys are consecutive: byte 10 goes to
// kStatusByte8 + 2, and byte 18 is the last.
uint32_t statusKey(int index) {
    if (index == 0) return key::kStatusOffline;
    if (index == 1) return key::kStatusError;
    if (index == 2) return key::kStatusPaper;
    if (index >= kStatusByteFirstHigh && index < kStatusBytesKept)
        return key::kStatusByte8 + uint32_t(index - kStatusByteFirstHigh);
    return 0;
}

// The stream channel whose reset counter a reset on channel counts in; 0 for none.
uint32_t resetCounterKey(int channel) {
    switch (channel) {
    case 1: return key::kResetsNovell;
    case 2: return key::kResetsLanman;
    case 3: return key::kResetsTcpip;
    // Channels 4 to 6 share one counter, which is why a reset of all channels counts only channel
    // 4 of the three.
    case 4: case 5: case 6: return key::kResetsAtalkPrint;
    case 7: return key::kResetsDmode;
    default: return 0;
    }
}

}  // namespace

// The packet itself becomes the answer, so the handlers here take what they need from it first and
// leave it alone afterwards. The data area only grows to fit length; older bytes beyond it may
// stay, and hdr.length tells how many count.
void IioMgr::reply(Packet* p, uint8_t status, uint32_t length) {
    p->hdr.status = status;
    p->hdr.length = length;
    if (p->data.size() < length) p->data.resize(length);
    if (iio_trace) tracePacket("out", p->hdr);
    transport_->transSendPacket(p);
}

// errno is read here, so the call has to follow the failed key write directly.
void IioMgr::logKeyFailure(const char* what, uint32_t key) {
    kkprintf("iio: %s: key 0x%08x not written (errno 0x%x)\n", what, unsigned(key), unsigned(errno));
}

void IioMgr::handlePgp(Packet* p) {
    // A request whose payload the card could not take (too long, or outside printer memory).
    if (p->malformed) return reply(p, kRefused);
    switch (p->hdr.code) {
    case kPgpAllocatedMemory: return reply(p, kRefusedNoData);
    case kPgpAsciiStatus: return pgpAsciiStatus(p);
    case kPgpAsyncStatus: return pgpAsyncStatus(p);
    case kPgpChannelDesc: return pgpChannelDesc(p);
    case kPgpChannelMapping: return pgpChannelMapping(p);
    case kPgpIdentify: return pgpIdentify(p);
    case kPgpConfigPageData:
    case kPgpMenuData:
        // Answered by the message channels once their reader has written the reply.
        return iioMessageRequest(p);
    case kPgpReclaimPackets: return pgpReclaim(p);
    case kPgpSetCardConfig: return pgpSetCardConfig(p);
    case kPgpSetNls: return pgpSetNls(p);
    case kPgpIoDesc: return pgpIoDesc(p);
    case kPgpIoControl: return pgpIoControl(p);
    default:
        // Unknown requests are refused rather than kept: a kept packet is one the printer
        // never gets back.
        return reply(p, kRefused);
    }
}

void IioMgr::pgpAsciiStatus(Packet* p) {
    const IioPktHdr& h = p->hdr;
    if (h.modifier >= kAsciiStatusModifiers || h.word24() || h.jobId) return reply(p, kRefused);
    std::string value = text(p->data);
    if (h.modifier == 4) {
        DeviceIdFacts f = parseDeviceId(value);
        std::pair<uint32_t, bool> flags[] = {{key::kHasPjl, f.pjl}, {key::kHasPostScript, f.postscript},
                                             {key::kHasGl2, f.gl2}, {key::kHasPcl, f.pcl}};
        // Each flag is written as 0 or 1, so an identifier that lacks a language clears its flag.
        // page_languages_ below only gains bits, so the two can differ once the identifier
        // changes.
        for (auto [k, on] : flags)
            if (keys_->setUint32(k, on ? 1 : 0) < 0) logKeyFailure("device id", k);
        page_languages_ |= pageLanguageBits(f);
        if (keys_->setUint32(key::kPageLanguages, page_languages_) < 0)
            logKeyFailure("device id", key::kPageLanguages);
        if (!f.model.empty() && keys_->setString(key::kModel, f.model) < 0)
            logKeyFailure("device id", key::kModel);
    } else if (value.size() > kTextMax) {
        value.resize(kTextMax);
    }
    // The modifiers select consecutive keys, so the device identifier lands in kStatusText0 + 4.
    // It is stored at full length, while status texts are cut to kTextMax.
    uint32_t k = key::kStatusText0 + h.modifier;
    if (keys_->setString(k, value) < 0) logKeyFailure("ascii status", k);
    reply(p, kOk);
}

void IioMgr::pgpAsyncStatus(Packet* p) {
    const IioPktHdr& h = p->hdr;
    if (h.modifier || h.word24() || h.jobId) return reply(p, kRefused);
    std::vector<std::pair<uint32_t, uint32_t>> values;
    bool attention_changed = false;
    // Bytes past kStatusBytesKept are not looked at, and a shorter report leaves the remaining
    // bytes of status_ at their last values.
    size_t n = std::min<size_t>(p->data.size(), kStatusBytesKept);
    for (size_t i = 0; i < n; ++i) {
        // Only bytes that differ from the last report go on. status_ starts as zeros, so a first
        // report of zeros writes no key and does not raise the change count.
        if (p->data[i] == status_[i]) continue;
        status_[i] = p->data[i];
        uint32_t k = statusKey(int(i));
        if (!k) continue;
        values.emplace_back(k, status_[i]);
        if (i == 2 || i == 8 || i == 10 || i == 11) attention_changed = true;
    }
    if (!values.empty()) {
        // The summary is taken from status_ after the loop, so it also covers bytes that did not
        // change in this report: if byte 10 falls to 0 while byte 2 is still 5, attention stays 1.
        if (attention_changed)
            values.emplace_back(key::kStatusAttention,
                                (status_[2] || status_[8] || status_[10] || status_[11]) ? 1 : 0);
        // The count rises by one for a report that changed a key, however many bytes moved, and
        // goes out in the same setList call as the values.
        uint32_t changes = 0;
        keys_->getUint32(key::kStatusChanges, &changes);
        values.emplace_back(key::kStatusChanges, changes + 1);
        values.emplace_back(key::kStatusLength, uint32_t(p->data.size()));
        if (keys_->setList(values) < 0) logKeyFailure("async status", values.front().first);
    }
    reply(p, kOk);
}

void IioMgr::pgpChannelDesc(Packet* p) {
    const IioPktHdr& h = p->hdr;
    if (h.modifier || h.length || h.jobId || h.word24() >= 2) return reply(p, kRefusedNoData);
    const char* name = " ";
    // The name is looked up only when word24 is 0; a request with 1, or a channel without a name,
    // gets the single space.
    if (h.word24() == 0 && qioExtChannelName(h.channel)) name = qioExtChannelName(h.channel);
    size_t len = strlen(name);
    p->data.assign(kDescNameOffset + len + 1, 0);
    p->data[0] = kChannelDescRecord;
    memcpy(p->data.data() + kDescNameOffset, name, len);
    // Eight bytes before the name, the name and its NUL: the single space makes a reply of 10
    // bytes.
    reply(p, kOk, uint32_t(len + 9));
}

void IioMgr::pgpIdentify(Packet* p) {
    const IioPktHdr& h = p->hdr;
    // A bad identify request is still answered with kOk, but without data; the failure shows in
    // the card status instead. identify_ and the keys stay as they were.
    if (h.modifier || h.channel || h.word24() || h.jobId || p->data.size() < kIdentifyBytes) {
        transport_->setCardStatus(kCardStatusException);
        return reply(p, kOk);
    }
    // The record has to be copied out before the packet's data is overwritten with the card's own
    // record below. interfaceVersion() reads this copy: bytes 2 and 3 holding 0x40 and 0x01 give
    // version 0x140.
    memcpy(identify_.data(), p->data.data(), kIdentifyBytes);
    uint16_t v = interfaceVersion();
    eoj_ = eojModesForVersion(v);
    if (v == 0) cgp_.legacyMenu();
    if (identify_[1]) {
        keys_->setUint32(cKeyBrStartType, kStartTypeFactory);
        keys_->setUint32(cKeyDmReset, 1);
    }
    uint32_t printer_class = getLe32(identify_.data() + 20);
    const std::pair<uint32_t, uint32_t> values[] = {
        {key::kPrinterClass, printer_class == 6 ? 1 : printer_class},
        {key::kInterfaceVersion, v},
        {key::kIdentifyByte6, identify_[6]},
        {key::kIdentifyByte7, identify_[7]},
        {key::kIdentified, 1},
        {key::kHasPml, 1},
        {key::kBpType, uint32_t(transport_->getBackplaneType())},
        {key::kBpLinkSeen, 1},
        {key::kBpState, kBpIdentified},
    };
    for (auto [k, value] : values)
        if (keys_->setUint32(k, value) < 0) logKeyFailure("identify", k);
    if (keys_->createIdentifyKeys() < 0) kkprintf("iio: identify: persistent keys not created\n");
    uint32_t crc = 0;
    // Only the value 1 turns CRC parsing on; if the key cannot be read, the present setting stays.
    if (keys_->getUint32(key::kCrcParsing, &crc) >= 0) crc_parsing_ = crc == 1;
    p->data.assign(kIdentifyBytes, 0);
    cardIdentifyRecord(p->data.data());
    reply(p, kOk, kIdentifyBytes);
}

void IioMgr::pgpReclaim(Packet* p) {
    const IioPktHdr& h = p->hdr;
    // Channel 0 means every channel only when word20 is 0 as well. With another word20 the loop
    // below matches nothing, since it starts at channel 1.
    bool every_channel = h.channel == 0 && h.word20 == 0;
    auto streams = [&](bool reads) {
        // Service tasks share the stream state, so the lock is held while the queues are emptied.
        std::lock_guard<std::recursive_mutex> lk(stream_mutex_);
        for (int c = 1; c < chan::kStreamTableSize; ++c) {
            if (!every_channel && c != h.channel) continue;
            std::deque<Packet*>& q = reads ? sq_[size_t(c)].readQ : sq_[size_t(c)].writeQ;
            while (!q.empty()) {
                Packet* r = q.front();
                q.pop_front();
                if (reads) {
                    // Print data already in the buffer goes back with it, never dropped.
                    r->hdr.byte24 = 0;
                    r->hdr.eoj = 0;
                    r->hdr.word26 = 0;
                    if (!r->hdr.length) r->hdr.jobId = 0;
                } else {
                    r->hdr.length = 0;
                    r->hdr.eoj = 0;
                    r->hdr.word26 = 4;   // nothing was delivered
                }
                r->hdr.status = kOk;
                transport_->transSendPacket(r);
            }
        }
    };
    switch (h.modifier) {
    case 0: streams(true); break;
    case 1: streams(false); break;
    case 2: returnMessagePackets(); break;
    case 3: returnCarriers(); break;
    // The channel narrows only the stream queues: the calls for message packets and carriers take
    // no channel.
    case 0xff:
        streams(true);
        streams(false);
        returnMessagePackets();
        returnCarriers();
        break;
    default: break;
    }
    // Sent last, after the stream packets have been handed to the transport. An unknown modifier
    // returns nothing and gets kOk too.
    reply(p, kOk);
}

void IioMgr::pgpSetCardConfig(Packet* p) {
    const IioPktHdr& h = p->hdr;
    if (h.modifier || h.word24() || h.jobId) return reply(p, kRefused);
    size_t kw_end = 0;
    std::string keyword = text(p->data, 0, &kw_end);
    // An empty keyword would match the first name; the value ends at its NUL or the data.
    if (keyword.empty() || kw_end >= p->data.size()) return reply(p, kRefused);
    std::string value = text(p->data, kw_end + 1);
    if (value.size() > kTextMax) return reply(p, kRefused);
    // Compares only as many characters as the keyword has, so an abbreviation matches the first
    // name tested that starts with it: "PERIPHERAL" sets the peripheral name. The order of the
    // tests matters: "PERIPHERALTYPE" also begins the two names that end in a digit, and reaches
    // the plain type because that one is tested first.
    auto is = [&](const char* name) { return strncmp(name, keyword.c_str(), keyword.size()) == 0; };
    int rc;
    uint32_t k;
    if (is("PERIPHERALNAME")) {
        rc = keys_->setString(k = key::kPeripheralName, value);
    } else if (is("DEFAULTPERIPHERALNAME")) {
        std::string current;
        if (keys_->getString(key::kPeripheralName, &current) >= 0 && !current.empty())
            rc = keys_->setString(k = key::kDefaultPeripheralName, current);
        else
            rc = keys_->setString(k = key::kPeripheralName, value);
    } else if (is("PERIPHERALTYPE")) {
        rc = keys_->setString(k = key::kPeripheralType, value);
    } else if (is("PERIPHERALTYPE2")) {
        rc = keys_->setString(k = key::kPeripheralType2, value);
    } else if (is("PERIPHERALTYPE3")) {
        rc = keys_->setString(k = key::kPeripheralType3, value);
    } else {
        return reply(p, kRefused);
    }
    if (rc < 0) logKeyFailure("card config", k);
    // Counts the keyword, the value and two NULs. A value that ends with the data has no NUL of
    // its own, so the data size caps the sum: 14 + 3 + 2 is 19, but the payload has 18 bytes.
    uint32_t length = uint32_t(std::min(keyword.size() + value.size() + 2, p->data.size()));
    reply(p, kOk, length);
}

void IioMgr::pgpSetNls(Packet* p) {
    IioPktHdr& h = p->hdr;
    uint32_t code = h.byte24;
    uint16_t v = interfaceVersion();
    // This version has codes 12 and 13 the other way round: a 12 from the printer is stored as 13,
    // and the reply names 13 if the language is known.
    if (v == kVersionSwapsLanguages && (code == 12 || code == 13)) code = code == 12 ? 13 : 12;
    // Here the code 0xef stands for the language already stored, which is read back so that the
    // reply can name it with its code page.
    if (v == kVersionKeepsLanguage && code == kKeepLanguage) keys_->getUint32(key::kLanguage, &code);
    if (keys_->setUint32(key::kLanguage, code) < 0) logKeyFailure("language", key::kLanguage);
    uint16_t code_page = 0;
    bool known = keys_->languageCodePage(code, &code_page);
    // The reply has no data: the code travels in byte24 and its code page in jobId, and zeros in
    // both mean that the language is not known.
    h.byte24 = known ? uint8_t(code) : 0;
    h.jobId = known ? code_page : 0;
    reply(p, kOk);
}

void IioMgr::pgpIoDesc(Packet* p) {
    const IioPktHdr& h = p->hdr;
    if (h.length || h.word24() || h.jobId || h.modifier >= kIoDescModifiers) return reply(p, kRefused);
    std::string out = h.modifier == 0 ? "ZK Tessalink " : "Revision ";
    std::string value;
    // If the key cannot be read, the fixed prefix is sent alone.
    if (keys_->getString(h.modifier == 0 ? cKeyBrPartNum : cKeyBrFwRev, &value) >= 0)
        out += value;
    if (out.size() > kTextMax) out.resize(kTextMax);
    p->data.assign(out.begin(), out.end());
    p->data.push_back(0);
    reply(p, kOk, uint32_t(out.size() + 1));
}

void IioMgr::pgpIoControl(Packet* p) {
    int channel = p->hdr.channel;
    // Channel 0 raises each counter once; a channel above 7 has no counter and is passed over.
    auto count = [&](int ch) {
        if (ch == 0) {
            for (int c : {1, 2, 3, 4, 7}) keys_->increment(resetCounterKey(c));
        } else if (uint32_t k = resetCounterKey(ch)) {
            keys_->increment(k);
        }
    };
    auto reset = [&](int ch) {
        iioProcessStreamReset(ch);
        if (hooks_.stream_reset) hooks_.stream_reset(ch);
    };
    switch (p->hdr.modifier) {
    // A channel outside the print channels is answered with kOk although nothing is counted or
    // reset.
    case 0:
        if (channel >= 1 && channel <= kQioPrintChannels) {
            count(channel);
            reset(channel);
        }
        return reply(p, kOk);
    // Resets every print channel whatever channel the request names; that channel only chooses the
    // counters.
    case 1:
        count(channel);
        for (int c = 1; c <= kQioPrintChannels; ++c) reset(c);
        return reply(p, kOk);
    // Unlike modifier 0, this reset can be refused: for a channel that is no print channel, or
    // while the manager or the stream layer is closing it. Nothing is counted or reset then.
    case 4:
        if (channel == 0 || channel > kQioPrintChannels ||
            streamClosing(channel) || (hooks_.stream_closing && hooks_.stream_closing(channel)))
            return reply(p, kRefusedNoData);
        count(channel);
        reset(channel);
        return reply(p, kOk);
    default:
        return reply(p, kRefused);
    }
}

}  // namespace printerlink
