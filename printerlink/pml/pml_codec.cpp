// The PML datagram codec: requests out, replies and traps in. Every scratch area is the
// caller's or on the stack, so any number of tasks may encode and decode at once.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "printerlink/pml/pml.h"

namespace printerlink {

namespace {
// An element starts with two bytes: the type in the upper six bits of the first, and a ten-bit
// length in its lower two bits and the second byte. A length of 300 (0x12c) puts 1 in the low bits
// and 0x2c in the second byte.
constexpr uint32_t kTypeAndLength = 2;
constexpr uint32_t kErrorElement = 3;
constexpr uint32_t kOidBytesEach = 5;   // the longest sub-identifier: prefix and four bytes
constexpr uint8_t kTypeMask = 0xfc;

// errno is set only here, so a function that gets -1 from another one of the codec passes it on
// without setting errno again.
int fail() {
    errno = kPmlFailed;
    return -1;
}

bool knownType(uint8_t type) {
    switch (type) {
    case kPmlTypeOid: case kPmlTypeEnum: case kPmlTypeSigned: case kPmlTypeReal:
    case kPmlTypeString: case kPmlTypeBinary: case kPmlTypeNull: case kPmlTypeCollection:
        return true;
    default:
        return false;
    }
}

bool bytesType(uint8_t type) {
    return type == kPmlTypeReal || type == kPmlTypeString || type == kPmlTypeBinary ||
           type == kPmlTypeCollection;
}

bool validReply(uint8_t command) {
    return command == 0x80 || command == 0x81 || (command >= 0x84 && command <= 0x87) ||
           command == kPmlTrap || command == 0xff;
}

// Reads the type-and-length at position; false when fewer than two bytes are left.
bool element(const uint8_t* d, uint32_t length, uint32_t pos, uint8_t* type, uint32_t* size) {
    // Checks only the two header bytes; the callers compare the end of the contents with the
    // length themselves before they read them.
    if (pos + kTypeAndLength > length) return false;
    *type = d[pos] & kTypeMask;
    *size = uint32_t(d[pos] & 3) << 8 | d[pos + 1];
    return true;
}
}  // namespace

int pmlRequestCommandAdd(uint8_t command, uint8_t* buffer, uint32_t size) {
    if (size < 1) return fail();
    switch (command) {
    case kPmlGet: case kPmlGetNext: case kPmlSet: case kPmlTrapRegister: case kPmlTrapWithdraw:
        buffer[0] = command;
        return 1;
    default:
        return fail();
    }
}

int pmlTypeAndLengthAdd(uint8_t type, uint32_t length, uint8_t* buffer, uint32_t size) {
    if (size < kTypeAndLength || length > kPmlMaxElement) return fail();
    buffer[0] = uint8_t((type & kTypeMask) | (length >> 8));
    buffer[1] = uint8_t(length);
    return int(kTypeAndLength);
}

int pmlOidEncode(const uint32_t* oid, uint32_t count, uint8_t* buffer, uint32_t size) {
    // Room for the longest form of every number is asked for up front, so no write in the loop can
    // pass the end: three numbers need 15 bytes even if each takes only one.
    if (count > uint32_t(kPmlMaxOid) || size < kOidBytesEach * count || size < 3) return fail();
    uint32_t pos = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t v = oid[i];
        // Numbers below 0x80 take one byte. Larger ones get a prefix of 0x80 plus their byte
        // count, then the bytes with the highest first: 300 becomes 0x82 0x01 0x2c.
        if (v < 0x80) {
            buffer[pos++] = uint8_t(v);
        } else {
            uint32_t n = v <= 0xff ? 1 : v <= 0xffff ? 2 : v <= 0xffffff ? 3 : 4;
            buffer[pos++] = uint8_t(0x80 + n);
            for (uint32_t k = n; k-- > 0;) buffer[pos++] = uint8_t(v >> (8 * k));
        }
        // The last three bytes must stay free. size is at least 3 here, so the subtraction cannot
        // wrap.
        if (pos > size - 3) return fail();
    }
    return int(pos);
}

int pmlValueAdd(const uint8_t* value, uint32_t length, uint8_t* buffer, uint32_t size) {
    if (length > size || (length && !value)) return fail();
    if (length) memcpy(buffer, value, length);
    return int(length);
}

int snmpToPmlValueEncode(const PmlRequest* r, uint8_t* buffer, uint32_t size) {
    // The three extra bytes meet the margin that pmlOidEncode keeps free, so kPmlMaxOid numbers of
    // five bytes each still fit.
    uint8_t scratch[kOidBytesEach * kPmlMaxOid + 3];
    uint32_t n = 0;
    const uint8_t* bytes = scratch;
    switch (r->type) {
    case kPmlTypeEnum:
    case kPmlTypeSigned: {
        if (!r->value || r->valueLength < 4 || size < kTypeAndLength + 4) return fail();
        uint32_t v;
        memcpy(&v, r->value, 4);
        // Shifting puts the highest byte first whatever the host's byte order. All four bytes are
        // sent even for a small number: 258 gives 0, 0, 1, 2.
        for (int k = 0; k < 4; ++k) scratch[k] = uint8_t(v >> (24 - 8 * k));
        n = 4;
        break;
    }
    case kPmlTypeReal:
    case kPmlTypeString:
    case kPmlTypeBinary:
    case kPmlTypeCollection:
        // The first test keeps the subtraction in the second from wrapping.
        if (size < kTypeAndLength + 4 || r->valueLength > size - kTypeAndLength - 4 ||
            r->valueLength > kPmlMaxElement)
            return fail();
        bytes = r->value;
        n = r->valueLength;
        break;
    case kPmlTypeNull:
        n = 0;
        break;
    case kPmlTypeOid: {
        if (r->valueLength && !r->value) return fail();
        uint32_t words[kPmlMaxOid];
        // For this type valueLength counts 32-bit numbers, not bytes. The limit has to be tested
        // before the copy into words.
        if (r->valueLength > uint32_t(kPmlMaxOid)) return fail();
        memcpy(words, r->value, r->valueLength * 4);
        int k = pmlOidEncode(words, r->valueLength, scratch, sizeof scratch);
        if (k < 0) return -1;
        n = uint32_t(k);
        break;
    }
    default:
        return fail();
    }
    if (pmlTypeAndLengthAdd(r->type, n, buffer, size) < 0) return -1;
    if (pmlValueAdd(bytes, n, buffer + kTypeAndLength, size - kTypeAndLength) < 0) return -1;
    return int(kTypeAndLength + n);
}

int pmlEncode(const PmlRequest* r, uint8_t* buffer, uint32_t size) {
    if (!r || !buffer || size < 3) return fail();
    if (pmlRequestCommandAdd(r->command, buffer, size) < 0) return -1;
    uint32_t pos = 1;
    uint8_t oid[kOidBytesEach * kPmlMaxOid];
    // The command byte and the element header take three bytes. The identifier is encoded into its
    // own array first, because its length stands in front of it. A get for 1, 2, 300 makes 1 + 2 +
    // 5 = 8 bytes, yet the buffer must have 18, since pmlOidEncode asks for 15.
    uint32_t room = size - 3;
    int n = pmlOidEncode(r->oid, r->oidLength, oid, std::min<uint32_t>(room, sizeof oid));
    if (n < 0) return -1;
    if (pos + kTypeAndLength + uint32_t(n) > size) return fail();
    pos += uint32_t(pmlTypeAndLengthAdd(kPmlTypeOid, uint32_t(n), buffer + pos, size - pos));
    memcpy(buffer + pos, oid, size_t(n));
    pos += uint32_t(n);
    if (r->command == kPmlSet) {
        int v = snmpToPmlValueEncode(r, buffer + pos, size - pos);
        if (v < 0) return -1;
        pos += uint32_t(v);
    }
    return int(pos);
}

int pmlReplyCommandAdd(uint8_t command, PmlRequest* reply) {
    if (!validReply(command)) return fail();
    reply->command = command;
    return 0;
}

int pmlOutcomeDecode(const uint8_t* d, uint32_t length, uint32_t* pos, PmlRequest* reply) {
    // Depends on reply->command, so pmlReplyCommandAdd has to run first.
    if (reply->command == kPmlTrap) {
        // A trap has no outcome; its identifier element follows the command at once.
        reply->port = kPmlOk;
        // pos stays on this byte, because pmlDecode reads it again as the start of the identifier
        // element.
        if (*pos >= length || d[*pos] != 0) return fail();
        return 0;
    }
    if (*pos >= length) return fail();
    reply->port = d[(*pos)++];
    if (*pos + kErrorElement <= length && d[*pos] == kPmlTypeError) *pos += kErrorElement;
    return 0;
}

// Picks the outcomes after which pmlDecode stops, leaving the identifier and value lengths at 0
// even if more bytes follow.
int pmlOutcomeCheck(uint8_t outcome) {
    return outcome == kPmlNoData || outcome == kPmlTooBig || outcome == kPmlReadOnly ? 1 : 0;
}

// Undoes pmlOidEncode; count is in bytes, max and the result in numbers. A form longer than needed
// is accepted, so 0x82 0x00 0x05 gives 5.
int pmlOidDecode(const uint8_t* d, uint32_t count, uint32_t* out, uint32_t max) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < count;) {
        if (n >= max) return fail();
        uint8_t b = d[i++];
        uint32_t v = b;
        if (b >= 0x80) {
            uint32_t k = b - 0x80u;
            // Prefixes above 0x84, and numbers cut off by the end of the identifier, are refused
            // before their bytes are read.
            if (k > 4 || i + k > count) return fail();
            v = 0;
            while (k--) v = v << 8 | d[i++];
        }
        out[n++] = v;
    }
    return int(n);
}

int pmlToSnmpTypeAndValueDecode(const uint8_t* d, uint32_t length, uint32_t* pos, PmlRequest* reply) {
    uint8_t type = 0;
    uint32_t n = 0;
    reply->valueLength = 0;
    if (*pos == length) {
        reply->type = kPmlTypeNull;
        return 0;
    }
    if (!element(d, length, *pos, &type, &n) || *pos + kTypeAndLength + n > length) return fail();
    const uint8_t* v = d + *pos + kTypeAndLength;
    *pos += kTypeAndLength + n;
    reply->type = type;
    // An empty element is accepted before the type and the buffer are checked, so it may have any
    // type and needs no reply->value.
    if (n == 0) return 0;
    // The caller supplies the buffer, and its size is not passed: it must hold kPmlValueBuffer
    // bytes, and also kPmlMaxOid 32-bit numbers for an identifier.
    if (!knownType(type) || !reply->value) return fail();
    switch (type) {
    case kPmlTypeOid: {
        uint32_t words[kPmlMaxOid];
        int k = pmlOidDecode(v, n, words, kPmlMaxOid);
        if (k < 0) return -1;
        memcpy(reply->value, words, size_t(k) * 4);
        reply->valueLength = uint32_t(k);
        return 0;
    }
    case kPmlTypeEnum:
    case kPmlTypeSigned: {
        if (n > 4) return fail();
        // Starting from all ones extends the sign of a short number: the single byte 0xfe becomes
        // 0xfffffffe, which is -2, while the same byte as an enum is 254.
        uint32_t x = (type == kPmlTypeSigned && (v[0] & 0x80)) ? 0xffffffffu : 0;
        for (uint32_t i = 0; i < n; ++i) x = x << 8 | v[i];
        memcpy(reply->value, &x, 4);
        reply->valueLength = 4;
        return 0;
    }
    case kPmlTypeNull:
        return fail();   // a null element has no bytes
    default:
        if (!bytesType(type) || n > kPmlValueBuffer) return fail();
        memcpy(reply->value, v, n);
        reply->valueLength = n;
        return 0;
    }
}

// Returns 0 when nothing more is to be read, or for a trap the number of bytes after its first
// entry, which pmlTrapRequestDecode turns into a position.
int pmlDecode(const uint8_t* d, uint32_t length, PmlRequest* reply) {
    if (!d || !reply || length < 2 || (length == 2 && d[1] == 0)) return fail();
    if (pmlReplyCommandAdd(d[0], reply) < 0) return -1;
    uint32_t pos = 1;
    if (pmlOutcomeDecode(d, length, &pos, reply) < 0) return -1;
    reply->oidLength = 0;
    reply->valueLength = 0;
    // A refusal may come without any element.
    if (pmlOutcomeCheck(reply->port) || pos == length) return 0;
    uint8_t type = 0;
    uint32_t n = 0;
    if (!element(d, length, pos, &type, &n) || type != kPmlTypeOid || pos + kTypeAndLength + n > length)
        return fail();
    int k = pmlOidDecode(d + pos + kTypeAndLength, n, reply->oid, kPmlMaxOid);
    if (k < 0) return -1;
    reply->oidLength = uint32_t(k);
    pos += kTypeAndLength + n;
    if (pmlToSnmpTypeAndValueDecode(d, length, &pos, reply) < 0) return -1;
    if (pos == length) return 0;
    if (reply->command != kPmlTrap) return fail();
    return int(length - pos);
}

// Steps over groups made of an error element, one element of any type and an empty null element,
// and returns the bytes skipped. With four content bytes in the middle a group takes 3 + 6 + 2 =
// 11. A group of another form gives the whole length, so everything left is dropped.
uint32_t pmlDiscardError(const uint8_t* d, uint32_t length) {
    uint32_t pos = 0;
    while (pos < length && d[pos] == kPmlTypeError) {
        uint8_t type = 0;
        uint32_t n = 0;
        if (pos + kErrorElement > length || d[pos + 1] != 1) return length;
        uint32_t at = pos + kErrorElement;
        if (!element(d, length, at, &type, &n) || at + kTypeAndLength + n > length) return length;
        at += kTypeAndLength + n;
        if (at + kTypeAndLength > length || (d[at] & kTypeMask) != kPmlTypeNull || d[at + 1] != 0)
            return length;
        pos = at + kTypeAndLength;
    }
    return pos;
}

int pmlTrapRequestDecode(const uint8_t* d, uint32_t length, PmlRequest* reply) {
    if (!d || !reply) return fail();
    // timeout serves as the position in the datagram: 0 for the first entry, and afterwards the
    // start of the next entry, or 0 when there is none. The caller passes it back unchanged to get
    // the next entry.
    uint32_t at = reply->timeout;
    if (at > length || length - at < 3) return fail();
    const uint8_t* rest = d + at;
    uint32_t left = length - at;
    if (rest[0] != kPmlTrap && rest[0] != 0) return fail();
    // A later entry begins directly with its identifier element, whose first byte is 0, in place
    // of a command byte.
    bool continuation = rest[0] == 0;
    uint32_t body = continuation ? 0 : 1;   // where the entries start within rest
    uint32_t skipped = pmlDiscardError(rest + body, left - body);
    if (skipped) {
        // The skipped groups are reported as one entry of the error type. With at 0, the command
        // byte and 11 bytes skipped out of 30, the next position is 12.
        if (body + skipped < left) reply->timeout = at + body + skipped;
        else reply->timeout = 0;
        reply->type = kPmlTypeError;
        reply->port = kPmlOk;
        reply->command = kPmlTrap;
        reply->oidLength = 0;
        reply->valueLength = 0;
        return 0;
    }
    // A continuation is decoded as a trap of its own: it is given the leading command byte.
    uint8_t scratch[kPmlMaxDatagram + 1];
    const uint8_t* trap = rest;
    uint32_t size = left;
    if (continuation) {
        if (left + 1 > sizeof scratch) return fail();
        scratch[0] = kPmlTrap;
        memcpy(scratch + 1, rest, left);
        trap = scratch;
        size = left + 1;
    }
    int k = pmlDecode(trap, size, reply);
    if (k < 0) return -1;
    // k counts from the end of the datagram, so the byte added for a continuation does not shift
    // the result: 8 bytes left of 30 give position 22.
    reply->timeout = k > 0 ? length - uint32_t(k) : 0;
    return 0;
}

void snmpFillAccessRequest(PmlRequest* r, const uint32_t* oid, uint32_t count, uint8_t type,
                           uint32_t timeout, uint8_t port) {
    uint32_t n = std::min<uint32_t>(count, kPmlMaxOid);
    if (n) memcpy(r->oid, oid, n * 4);
    // The full count is kept although at most kPmlMaxOid numbers were copied, so pmlOidEncode
    // refuses an overlong identifier instead of sending it cut short.
    r->oidLength = count;
    r->type = type;
    r->timeout = timeout;
    r->port = port;
}

void snmpFillAccessSetRequest(PmlRequest* r, const uint32_t* oid, uint32_t count, uint8_t type,
                              const uint8_t* value, uint32_t length, uint32_t timeout, uint8_t port) {
    snmpFillAccessRequest(r, oid, count, type, timeout, port);
    r->command = kPmlSet;
    switch (type) {
    case kPmlTypeOid:
        // Only the pointer is kept, so the value must live until the request is encoded. The
        // length comes in bytes and is turned into numbers: 12 bytes make 3.
        r->value = const_cast<uint8_t*>(value);
        r->valueLength = length / 4;
        break;
    case kPmlTypeEnum: case kPmlTypeSigned: case kPmlTypeReal: case kPmlTypeString:
    case kPmlTypeBinary: case kPmlTypeCollection: case 0x41:
        r->value = const_cast<uint8_t*>(value);
        r->valueLength = length;
        break;
    default:
        r->value = nullptr;
        r->valueLength = 0;
        break;
    }
}

}  // namespace printerlink
