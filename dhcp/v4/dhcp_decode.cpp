// Decoding a DHCPv4 reply into its parameter record: the option walk over the options area
// and the overloaded header fields, the handler table, and the T1/T2 corrections. Every
// option length is checked against the area it lies in: what does not fit is ignored and
// counted, never read past.
#include <cstring>

#include "dhcp/v4/dhcp_msg.h"

namespace dhcp4 {
namespace {

// Turns the bytes of a reply into a Param and repairs its lease timers. decode checks the header,
// walks the options area first because only that area can say that the file and sname fields hold
// options too, then walks those fields or reads them as text. The walk looks up each tag's handler
// in a table, and a stored value sets the tag's bit in got, which tells received values from
// defaults. pickupOption searches the raw message without a Param, and merge lays a decoded ACK
// over the offer.
enum Handler : uint8_t { H_NONE, H_ADDRESS, H_NUMBER, H_LIST, H_TEXT, H_FLAG, H_PAIRS, H_U16S, H_RAW };

// Tags not listed keep H_NONE, so adding an option means naming it here, with its width as well if
// it is a number. A number left at width 0 would be stored as 0 whatever its length.
struct Table {
    Handler h[256] = {};
    uint8_t width[256] = {};   // bits of a number's field
    Table() {
        for (int t : {1, 16, 28, 32, 54}) h[t] = H_ADDRESS;
        const struct { int tag, bits; } numbers[] = {
            {2, 32}, {13, 16}, {22, 16}, {23, 8}, {24, 32}, {26, 16}, {35, 32}, {37, 8},
            {38, 32}, {46, 8}, {51, 32}, {58, 32}, {59, 32}};
        for (auto n : numbers) {
            h[n.tag] = H_NUMBER;
            width[n.tag] = uint8_t(n.bits);
        }
        for (int t : {3, 4, 5, 6, 7, 8, 9, 10, 11, 41, 42, 44, 45, 48, 49, 65, 68, 69, 70, 71,
                      72, 73, 74, 75, 76})
            h[t] = H_LIST;
        for (int t : {12, 14, 15, 17, 18, 40, 47, 56, 64, 66, 67}) h[t] = H_TEXT;
        for (int t : {19, 20, 27, 29, 30, 31, 34, 36, 39}) h[t] = H_FLAG;
        h[21] = h[33] = H_PAIRS;
        h[25] = H_U16S;
        h[43] = H_RAW;
    }
};
const Table& table() {
    // Built on first use and constant from then on.
    static const Table t;
    return t;
}

// memcpy is used because options start at arbitrary offsets, where a direct 32-bit load could be
// misaligned.
uint32_t word(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;   // network order kept
}
uint32_t hostWord(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void ignore(DecodeNotes* notes, uint8_t tag) {
    if (!notes) return;
    ++notes->ignoredOptions;
    notes->lastIgnored = tag;
}

// One option of the handler table; false fails the whole decoding.
bool handle(Param& p, uint8_t tag, const uint8_t* v, int len, DecodeNotes* notes) {
    const Table& t = table();
    // The walk passes only lengths of 1 or more that lie inside the area. An unlisted tag is
    // skipped without being marked or counted as ignored.
    switch (t.h[tag]) {
    case H_NONE:
        return true;
    case H_ADDRESS:
        // The early return skips the mark below, so a default or earlier value stays and has()
        // does not report this copy.
        if (len != 4) return ignore(notes, tag), true;
        p.address[tag] = word(v);
        break;
    case H_NUMBER: {
        int32_t value;
        // Values are sign-extended: a lease of 0xffffffff is stored as -1, and the cast in decode
        // turns it back into kInfinite. A length other than 1, 2 or 4 fails the whole reply.
        if (len == 1) value = int8_t(v[0]);
        else if (len == 2) value = int16_t(uint16_t(v[0] << 8 | v[1]));
        else if (len == 4) value = int32_t(hostWord(v));
        else return false;
        // A value of another width than the field's is stored as 0.
        p.number[tag] = len * 8 == t.width[tag] ? value : 0;
        break;
    }
    case H_LIST: {
        if (len < 4) return ignore(notes, tag), true;
        std::vector<uint32_t> list;
        // Only whole addresses are taken: 10 bytes give two, and the last 2 bytes are dropped
        // without a note.
        for (int i = 0; i + 4 <= len; i += 4) list.push_back(word(v + i));
        p.addressList[tag] = list;
        break;
    }
    case H_TEXT: {
        // Trailing NULs (a server that ends its text as a C string) are dropped; a NUL inside
        // stays, so that the text's reader sees it and refuses the value rather than a prefix.
        int n = len;
        while (n > 0 && v[n - 1] == 0) --n;
        // A text made up only of NULs becomes an empty string but is still marked as received.
        p.text[tag] = std::string(reinterpret_cast<const char*>(v), size_t(n));
        break;
    }
    case H_FLAG:
        if (len != 1) return ignore(notes, tag), true;
        p.flag[tag] = v[0] ? 1 : 0;
        break;
    case H_PAIRS: {
        if (len < 8) return ignore(notes, tag), true;
        std::vector<uint32_t> list;
        for (int i = 0; i + 8 <= len; i += 8) {
            list.push_back(word(v + i));
            list.push_back(word(v + i + 4));
        }
        p.addressPairs[tag] = list;
        break;
    }
    case H_U16S:
        // Clearing first makes a repeated option replace the earlier list, as the assignments for
        // the other kinds do.
        p.mtuPlateau.clear();
        for (int i = 0; i + 2 <= len; i += 2) p.mtuPlateau.push_back(uint16_t(v[i] << 8 | v[i + 1]));
        break;
    case H_RAW:
        p.vendor.assign(v, v + len);
        break;
    }
    p.mark(tag);
    return true;
}

// Walks one area; false when a handler failed. overload receives TAG_OVERLOAD's value.
bool walk(Param& p, const uint8_t* area, int size, int* overload, DecodeNotes* notes) {
    for (int at = 0; at < size;) {
        const uint8_t tag = area[at];
        if (tag == TAG_PAD) {
            ++at;
            continue;
        }
        if (tag == TAG_END) break;
        // The first test must stay in front: it ensures that the length byte lies in the area
        // before the second test reads it.
        if (at + 2 > size || at + 2 + area[at + 1] > size) {
            ignore(notes, tag);   // runs past the area: the walk ends here
            break;
        }
        const int len = area[at + 1];
        const uint8_t* v = area + at + 2;
        if (tag == TAG_OVERLOAD) {
            // The overloaded fields are walked with a null overload, so an overload option inside
            // them cannot redirect the walk and is counted as ignored.
            if (len == 1 && overload) *overload = v[0];
            else ignore(notes, tag);
        } else if (tag == TAG_MESSAGE_TYPE) {
            // Only the presence is recorded, which decode uses to tell DHCP from BOOTP; the value
            // itself comes from messageType.
            p.mark(TAG_MESSAGE_TYPE);
        } else if (len == 0) {
            ignore(notes, tag);
        } else if (!handle(p, tag, v, len, notes)) {
            return false;
        }
        at += 2 + len;
    }
    return true;
}

std::string headerText(const uint8_t* f, int bytes) {
    // The length is bounded because a name may fill its field and leave no terminating NUL.
    return std::string(reinterpret_cast<const char*>(f), strnlen(reinterpret_cast<const char*>(f), size_t(bytes)));
}

// Returns a pointer to the tag byte of the first match, with its length and value known to lie in
// the area. An overload option met before the match is reported on the way.
const uint8_t* find(const uint8_t* area, int size, uint8_t tag, int* overload) {
    for (int at = 0; at < size;) {
        const uint8_t t = area[at];
        if (t == TAG_PAD) {
            ++at;
            continue;
        }
        if (t == TAG_END || at + 2 > size || at + 2 + area[at + 1] > size) return nullptr;
        if (t == TAG_OVERLOAD && overload && area[at + 1] == 1) *overload = area[at + 2];
        if (t == tag) return area + at;
        at += 2 + area[at + 1];
    }
    return nullptr;
}

// The minimum of 240 bytes also covers the file and sname fields and the addresses that decode
// reads at fixed offsets.
bool validHeader(const uint8_t* msg, int length) {
    return msg && length >= kOptionsAt && std::memcmp(msg + kFixedHeader, kCookie, 4) == 0;
}

}  // namespace

// The defaults are stored without marking their tags, so has() stays false for them while
// addressOf and the maps still return them.
Param::Param() {
    number[TAG_DEFAULT_TTL] = 64;
    number[TAG_TCP_TTL] = 64;
    number[TAG_INTERFACE_MTU] = 576;
    number[TAG_MAX_REASSEMBLY] = 576;
    number[TAG_ARP_TIMEOUT] = 60;
    number[TAG_TCP_KEEPALIVE] = 7200;
    flag[TAG_ROUTER_DISCOVERY] = 1;
    address[TAG_ROUTER_SOLICITATION] = 0xffffffffu;
}

uint32_t Param::serverId() const { return addressOf(TAG_SERVER_ID); }
uint32_t Param::addressOf(uint8_t tag) const {
    auto i = address.find(tag);
    return i == address.end() ? 0 : i->second;
}
uint32_t Param::firstOf(uint8_t tag, size_t index) const {
    auto i = addressList.find(tag);
    return i == addressList.end() || i->second.size() <= index ? 0 : i->second[index];
}
std::string Param::textOf(uint8_t tag) const {
    auto i = text.find(tag);
    return i == text.end() ? std::string() : i->second;
}

const uint8_t* pickupOption(const uint8_t* msg, int length, uint8_t tag) {
    if (!validHeader(msg, length)) return nullptr;
    int overload = 0;
    // The first copy of an option wins here, whereas decode keeps the last one it accepts. The
    // result points into msg and is valid only as long as that buffer.
    if (const uint8_t* o = find(msg + kOptionsAt, length - kOptionsAt, tag, &overload)) return o;
    if (overload == 1 || overload == 3)
        if (const uint8_t* o = find(msg + kFileAt, kFileBytes, tag, nullptr)) return o;
    if (overload == 2 || overload == 3)
        if (const uint8_t* o = find(msg + kSnameAt, kSnameBytes, tag, nullptr)) return o;
    return nullptr;
}

uint8_t messageType(const uint8_t* msg, int length) {
    const uint8_t* o = pickupOption(msg, length, TAG_MESSAGE_TYPE);
    return o && o[1] == 1 ? o[2] : 0;
}

void correctTimers(Param& p, DecodeNotes* notes) {
    // With a lease of 3600 and no timers sent, t1 becomes 1800 and t2 3150. The corrected tags are
    // marked, so has() is true for them although the reply may have lacked them.
    const uint32_t lease = p.lease;
    if (p.t1 < 30) {
        p.t1 = lease / 2;
        p.mark(TAG_RENEWAL_TIME);
        if (notes) notes->t1Adjusted = true;
    }
    if (p.t2 < 52) {
        // The product needs 64 bits: lease * 7 exceeds 32 bits from a lease of 613566757 on.
        p.t2 = uint32_t(uint64_t(lease) * 7 / 8);
        p.mark(TAG_REBINDING_TIME);
        if (notes) notes->t2Adjusted = true;
    }
    // Keeps t1 below t2 below the lease by replacing both: 3000 and 2000 in a lease of 3600 become
    // 1800 and 3150. A lease of 0 leaves both at 0.
    if (p.t1 >= p.t2 || p.t2 >= lease) {
        p.t1 = lease / 2;
        p.t2 = uint32_t(uint64_t(lease) * 7 / 8);
        p.mark(TAG_RENEWAL_TIME);
        p.mark(TAG_REBINDING_TIME);
        if (notes) notes->bothAdjusted = true;
    }
}

int decode(const uint8_t* msg, int length, Param& p, bool bootpAcceptable, DecodeNotes* notes) {
    if (!validHeader(msg, length)) return -1;
    // Only the marks are cleared; values from an earlier use of p remain in the maps. A failure
    // further down leaves p partly filled, so it should not be used after -1.
    std::memset(p.got, 0, sizeof p.got);
    int overload = 0;
    if (!walk(p, msg + kOptionsAt, length - kOptionsAt, &overload, notes)) return -1;
    const bool fileOver = overload == 1 || overload == 3, snameOver = overload == 2 || overload == 3;
    if (fileOver) {
        if (!walk(p, msg + kFileAt, kFileBytes, nullptr, notes)) return -1;
    } else {
        p.file = headerText(msg + kFileAt, kFileBytes);
    }
    if (snameOver) {
        if (!walk(p, msg + kSnameAt, kSnameBytes, nullptr, notes)) return -1;
    } else {
        p.sname = headerText(msg + kSnameAt, kSnameBytes);
    }
    p.ciaddr = word(msg + 12);
    p.yiaddr = word(msg + 16);
    // The fallback needs the server identifier, so it has to come after the walks.
    p.siaddr = word(msg + 20) ? word(msg + 20) : p.serverId();
    p.giaddr = word(msg + 24);
    if (!p.has(TAG_MESSAGE_TYPE)) {
        if (!bootpAcceptable) return -1;
        p.kind = KIND_BOOTP;
        // A BOOTP reply returns here, before the timer corrections, with an infinite lease even if
        // it carried a lease option.
        p.lease = kInfinite;
        return 0;
    }
    p.kind = KIND_DHCP;
    // When the field held options, its name can come only from an option, which may have been in
    // any of the walked areas; without one the name is empty.
    if (fileOver) p.file = p.textOf(TAG_BOOT_FILE);
    if (snameOver) p.sname = p.textOf(TAG_SERVER_NAME);
    // The has() tests keep values left from an earlier decode out of the timers.
    p.lease = p.has(TAG_LEASE_TIME) ? uint32_t(p.number[TAG_LEASE_TIME]) : 0;
    p.t1 = p.has(TAG_RENEWAL_TIME) ? uint32_t(p.number[TAG_RENEWAL_TIME]) : 0;
    p.t2 = p.has(TAG_REBINDING_TIME) ? uint32_t(p.number[TAG_REBINDING_TIME]) : 0;
    correctTimers(p, notes);
    return 0;
}

void merge(Param& offer, const Param& ack) {
    for (int tag = 0; tag < 256; ++tag)
        if (ack.has(uint8_t(tag))) offer.mark(uint8_t(tag));
    // Addresses, numbers and flags have defaults, so only marked ones are copied. Otherwise an ACK
    // without an MTU would replace the offer's 1500 with its default 576. The lists and texts have
    // no defaults and need no such test.
    for (const auto& [k, v] : ack.address)
        if (ack.has(k)) offer.address[k] = v;
    for (const auto& [k, v] : ack.addressList) offer.addressList[k] = v;
    for (const auto& [k, v] : ack.addressPairs) offer.addressPairs[k] = v;
    for (const auto& [k, v] : ack.text) offer.text[k] = v;
    for (const auto& [k, v] : ack.number)
        if (ack.has(k)) offer.number[k] = v;
    for (const auto& [k, v] : ack.flag)
        if (ack.has(k)) offer.flag[k] = v;
    if (ack.has(TAG_MTU_PLATEAU)) offer.mtuPlateau = ack.mtuPlateau;
    if (ack.has(TAG_VENDOR)) offer.vendor = ack.vendor;
    offer.kind = ack.kind;
    offer.ciaddr = ack.ciaddr;
    // A zero address or empty name in the ACK keeps the offer's, while ciaddr and giaddr are taken
    // even when zero.
    if (ack.yiaddr) offer.yiaddr = ack.yiaddr;
    if (ack.siaddr) offer.siaddr = ack.siaddr;
    offer.giaddr = ack.giaddr;
    if (!ack.sname.empty()) offer.sname = ack.sname;
    if (!ack.file.empty()) offer.file = ack.file;
    if (ack.has(TAG_LEASE_TIME)) offer.lease = ack.lease;
    offer.t1 = ack.t1;
    offer.t2 = ack.t2;
    // A DHCP ACK without a lease time was decoded with a lease of 0, which made both its timers 0.
    // They are worked out again from the lease kept from the offer, such as 1800 and 3150 for
    // 3600.
    if (!ack.has(TAG_LEASE_TIME)) correctTimers(offer, nullptr);
}

}  // namespace dhcp4
