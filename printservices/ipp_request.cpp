// The request parser: the 8-byte header, then the attribute groups up to the end tag, into
// the request record. Every length is checked against what the request and the record can
// hold before a byte is copied; values of attributes the table does not know are skipped by a
// count, so even a value larger than any buffer passes without being held.
#include <algorithm>
#include <cstring>

#include "printservices/ipp.h"

namespace ipp {

namespace {

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
// The casts come before the shifts because a byte promoted to int and shifted by 24 would run into
// the sign bit from 0x80 on.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Copies at most room - 1 bytes and a terminator.
void keep(char* field, size_t room, const uint8_t* value, size_t length) {
    // room must be at least 1, since room - 1 would wrap at 0. A longer value is cut without a
    // report: 100 bytes into a 64-byte field keep 63 and the terminator.
    const size_t n = std::min(length, room - 1);
    std::memcpy(field, value, n);
    field[n] = 0;
}

bool tagFits(uint32_t rowTag, uint8_t tag) {
    if (rowTag == kTagText) return tag == kTagText || tag == kTagTextLang;
    if (rowTag == kTagName) return tag == kTagName || tag == kTagNameLang || tag == kTagKeyword;
    return tag == rowTag;
}

bool withLanguage(uint8_t tag) { return tag == kTagTextLang || tag == kTagNameLang; }

}  // namespace

// Ends parsing for good: feed() loops only while result_ is kNeedMore, so a later call returns
// kError again and uses no bytes.
IppParser::Result IppParser::fail(uint32_t status) {
    req_.status = status;
    state_ = kErrorState;
    held_.clear();
    return result_ = kError;
}

// The head of the attribute in held_: tag, name length, name and value length.
bool IppParser::headComplete(size_t* headLength, uint32_t* valueLength) const {
    if (held_.size() < 3) return false;
    const size_t n = be16(&held_[1]);
    // The head is 1 tag byte, 2 of name length, the name and 2 of value length. For "job-id" n is
    // 6, so the head takes 11 bytes and the value length starts at offset 9.
    if (held_.size() < 5 + n) return false;
    *headLength = 5 + n;
    *valueLength = be16(&held_[3 + n]);
    return true;
}

// Runs a state machine over one block and may stop in the middle of a field; state_, held_ and
// skipLeft_ carry the rest over to the next call. kNeedMore means that the block was used up.
// After kDone, *used points just past the end tag, where the document begins.
IppParser::Result IppParser::feed(const uint8_t* data, size_t length, size_t* used) {
    size_t at = 0;
    auto take = [&](size_t want) {   // moves bytes into held_ until it holds want
        // The inner min keeps the subtraction from wrapping when held_ already has want bytes or
        // more. With want 8, 5 bytes held and 20 left in the block, n is 3.
        const size_t n = std::min(want - std::min(want, held_.size()), length - at);
        held_.insert(held_.end(), data + at, data + at + n);
        at += n;
        return held_.size() >= want;
    };
    while (result_ == kNeedMore) {
        if (state_ == kHeader) {
            if (!take(8)) break;
            req_.version[0] = held_[0];
            req_.version[1] = held_[1];
            req_.operationId = be16(&held_[2]);
            req_.requestId = be32(&held_[4]);
            held_.clear();
            state_ = kGroupTag;
        } else if (state_ == kGroupTag) {
            if (at >= length) break;
            // The tag is looked at but not consumed: a value tag has to become the first byte of
            // held_ in kAttrHead, while a group tag is stepped over below.
            const uint8_t tag = data[at];
            if (tag >= 0x80) {
                fail(kBadRequest);
                break;
            }
            if (tag >= 0x10) {   // the value tag of the group's next attribute
                if (group_ == 0) {
                    fail(kBadRequest);
                    break;
                }
                state_ = kAttrHead;
                continue;
            }
            ++at;
            // The operation group has to come first, so an end tag right after the header is
            // refused as well.
            if (group_ == 0 && tag != kTagOperation) {
                fail(kBadRequest);
                break;
            }
            if (tag == kTagEnd) {
                req_.status = kOk;
                state_ = kDoneState;
                result_ = kDone;
                break;
            }
            if (tag == 0x00 || tag == kTagPrinter || tag == kTagUnsupportedGroup) {
                fail(kBadRequest);
                break;
            }
            group_ = tag;
            // Groups 0x06 to 0x0F are accepted but not stored; their attributes are walked by
            // length without a look at tag or name.
            skipGroup_ = tag >= 0x06;
            // A value without a name continues the attribute before it; the reset keeps it from
            // reaching back into the previous group.
            prevRow_ = -1;
            prevTag_ = 0;
        } else if (state_ == kAttrHead) {
            size_t head = 0;
            uint32_t value = 0;
            if (!take(3)) break;
            // Checked before the name is collected, so a head held here stays within 5 + 255 = 260
            // bytes.
            if (be16(&held_[1]) >= 256) {
                fail(kBadRequest);
                break;
            }
            if (!take(5 + be16(&held_[1])) || !headComplete(&head, &value)) break;
            if (skipGroup_) {
                held_.clear();
                skipLeft_ = value;
                state_ = kSkip;
                continue;
            }
            const uint8_t tag = held_[0];
            const size_t nameLength = be16(&held_[1]);
            if (tag <= 0x1F) {   // out-of-band values are not taken in a request
                fail(kBadRequest);
                break;
            }
            int row;
            // An empty name marks one more value of the previous attribute. It must have the same
            // tag and takes over that row, so further values of an unknown attribute are skipped
            // too.
            if (nameLength == 0) {
                if (prevTag_ == 0 || tag != prevTag_) {
                    fail(kBadRequest);
                    break;
                }
                row = prevRow_;
            } else {
                row = ipp_Lookup_Attrib(reinterpret_cast<const char*>(&held_[3]), nameLength, false);
                prevTag_ = tag;
                prevRow_ = row;
            }
            if (value == 0) {
                fail(kBadRequest);
                break;
            }
            if (row < 0) {   // unknown: skipped whatever its length
                held_.clear();
                skipLeft_ = value;
                state_ = kSkip;
                continue;
            }
            const uint32_t groups = IppApp::getGrpBitmap(row);
            const bool op = groups & kGrpOperation, tpl = groups & kGrpJobTemplate;
            if ((!op && !tpl) || (group_ == kTagOperation && !op) || (group_ == kTagJob && !tpl) ||
                !tagFits(IppApp::getValueTag(row), tag)) {
                fail(kBadRequest);
                break;
            }
            // The language part of a value with language: two lengths and the language.
            const uint32_t longest = IppApp::getValueLen(row) + (withLanguage(tag) ? 2 + 63 + 2 : 0);
            // Checked before the value is collected, which bounds held_. The limit allows for a
            // 63-byte language; with a shorter one the text could still be too long, which
            // attribute() catches from the inner length.
            if (value > longest) {
                fail(kValueTooLong);
                break;
            }
            state_ = kValue;
        } else if (state_ == kValue) {
            size_t head = 0;
            uint32_t value = 0;
            headComplete(&head, &value);
            if (!take(head + value)) break;
            if (attribute() == kError) break;
            held_.clear();
            state_ = kGroupTag;
        } else if (state_ == kSkip) {
            const size_t n = std::min<size_t>(skipLeft_, length - at);
            at += n;
            // A value of 3000 bytes with 1000 left in the block leaves 2000 for the next call; a
            // length of 0 goes straight on to the next tag.
            skipLeft_ -= uint32_t(n);
            if (skipLeft_ > 0) break;
            state_ = kGroupTag;
        } else {
            break;
        }
    }
    *used = at;
    return result_;
}

// Stores the value of the attribute held whole (head and value).
IppParser::Result IppParser::attribute() {
    const uint8_t tag = held_[0];
    const size_t nameLength = be16(&held_[1]);
    const uint32_t valueLength = be16(&held_[3 + nameLength]);
    const uint8_t* v = &held_[5 + nameLength];
    const int row = prevRow_;
    const char* name = IppApp::getAttribName(row);
    const uint32_t rowTag = IppApp::getValueTag(row);

    const uint8_t* text = v;
    size_t textLength = valueLength;
    char language[64] = {};
    if (withLanguage(tag)) {
        // A 2-byte language length, the language, a 2-byte text length and the text.
        if (valueLength < 2) return fail(kBadRequest);
        const size_t ll = be16(v);
        // The sum must fit before the text length behind the language is read. For "en-us" and 3
        // bytes of text the whole value is 2 + 5 + 2 + 3 = 12 bytes.
        if (ll < 1 || ll > 63 || 2 + ll + 2 > valueLength) return fail(kBadRequest);
        keep(language, sizeof language, v + 2, ll);
        textLength = be16(v + 2 + ll);
        text = v + 2 + ll + 2;
        if (2 + ll + 2 + textLength != valueLength) return fail(kBadRequest);
        if (textLength == 0) return fail(kBadRequest);
        if (textLength > IppApp::getValueLen(row)) return fail(kValueTooLong);
    }
    if ((rowTag == kTagInteger || rowTag == kTagEnum) && valueLength != 4) return fail(kBadRequest);
    if (rowTag == kTagBoolean && valueLength != 1) return fail(kBadRequest);

    int word;
    uint32_t mask;
    rowBit(row, &word, &mask);
    if (word >= 0) req_.supplied.w[word] |= mask;

    auto is = [&](const char* n) { return std::strcmp(name, n) == 0; };
    auto storeName = [&](name_t& field) {
        // The length is cut to the same size as keep() cuts the bytes, so it does not count beyond
        // the stored text.
        field.length = uint32_t(std::min<size_t>(textLength, sizeof field.value - 1));
        keep(field.value, sizeof field.value, text, textLength);
        std::memcpy(field.language, language, sizeof language);
    };
    // A repeated attribute overwrites its field, while requested-attributes adds up its values. A
    // row without a branch here leaves at most its bit in supplied.
    if (is("job-id")) req_.jobId = be32(v);
    else if (is("limit")) req_.limit = be32(v);
    else if (is("my-jobs")) req_.myJobs = v[0];
    else if (is("ipp-attribute-fidelity")) req_.fidelity = v[0];
    else if (is("job-uri")) keep(req_.jobUri, sizeof req_.jobUri, v, valueLength);
    else if (is("printer-uri")) keep(req_.printerUri, sizeof req_.printerUri, v, valueLength);
    else if (is("attributes-charset")) keep(req_.charset, sizeof req_.charset, v, valueLength);
    else if (is("attributes-natural-language")) keep(req_.language, sizeof req_.language, v, valueLength);
    else if (is("document-format")) keep(req_.documentFormat, sizeof req_.documentFormat, v, valueLength);
    else if (is("which-jobs")) keep(req_.whichJobs, sizeof req_.whichJobs, v, valueLength);
    else if (is("compression")) keep(req_.compression, sizeof req_.compression, v, valueLength);
    else if (is("requesting-user-name")) storeName(req_.userName);
    else if (is("job-name")) storeName(req_.jobName);
    else if (is("document-name")) storeName(req_.documentName);
    else if (is("requested-attributes")) {
        const int asked = ipp_Lookup_Attrib(reinterpret_cast<const char*>(v), valueLength, true);
        // Names the table does not know are passed over without an error. With a negative word the
        // mask goes to the group bits.
        if (asked >= 0) {
            int w;
            uint32_t m;
            rowBit(asked, &w, &m);
            if (w < 0) req_.requestedGroups |= uint8_t(m);
            else req_.requested.w[w] |= m;
        }
    }
    return kNeedMore;
}

}  // namespace ipp
