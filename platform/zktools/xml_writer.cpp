// zkTools::xmlwriter: a state machine over the open tag (in content, start tag open, empty
// element open) that writes XML text into a growing string.
#include <cstdio>

#include "platform/zktools/zktools.h"

namespace zkTools {

namespace {

// Builds XML text in output_ while remembering in state_ how far the current tag has got.
// Attributes collect in attributes_ and are written only when the next child, text or end decides
// how the tag is closed, so they must be added before any of these. open_ holds the names of the
// open elements, innermost last. An element begun with single also needs its end: until then
// start, single and text do nothing.
constexpr char kCloseStart[] = ">\n";
constexpr char kCloseEmpty[] = " />\n";

}  // namespace

void xmlEscape(string& out, const char* text) {
    if (!text) return;
    for (; *text; ++text) {
        // Each source character is looked at once, so the ampersand of an entity just written is
        // not escaped again.
        switch (*text) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += *text; break;
        }
    }
}

xmlwriter::xmlwriter(int capacity) { output_.reserve(capacity); }

void xmlwriter::flushAttributes() {
    output_ += attributes_;
    attributes_.clear();
}

void xmlwriter::openTag(const char* name, writerState next) {
    output_ += "<";
    output_ += name;
    // Empty elements are pushed too, because end pops one name in either case.
    open_.push_back(name);
    state_ = next;
}

void xmlwriter::start(const char* name) {
    if (state_ == emptyTagOpen) return;
    // The parent's start tag still lacks its ">", and this child is what settles that it has
    // content.
    if (state_ == startTagOpen) {
        flushAttributes();
        output_ += kCloseStart;
    }
    openTag(name, startTagOpen);
}

// An element opened by start and still without content takes the empty element as its child:
// closing it as empty here would leave its later end without a start tag.
void xmlwriter::single(const char* name) {
    if (state_ == emptyTagOpen) return;
    if (state_ == startTagOpen) {
        flushAttributes();
        output_ += kCloseStart;
    }
    openTag(name, emptyTagOpen);
}

void xmlwriter::end(const char* name) {
    // Without a name and without an open element there is nothing to take the name from.
    if (state_ == inContent && open_.empty() && !name) return;
    if (state_ == inContent) {
        output_ += "</";
        // A given name is used as it stands; null means the innermost open element.
        output_ += name ? name : open_.back().c_str();
        output_ += kCloseStart;
    } else {
        // No content came, so the tag closes itself: start("a") and then end give "<a />".
        flushAttributes();
        output_ += kCloseEmpty;
    }
    if (!open_.empty()) open_.pop_back();
    state_ = inContent;
}

void xmlwriter::attrib(const char* name) {
    // In content the tag is already written out and can take no more attributes.
    if (state_ == inContent) return;
    attributes_ += " ";
    attributes_ += name;
}

void xmlwriter::addAttribute(const char* name, const char* value) {
    if (state_ == inContent) return;
    attributes_ += " ";
    attributes_ += name;
    attributes_ += "=\"";
    // Only the value is escaped; a null value comes out as an empty pair of quotes.
    xmlEscape(attributes_, value);
    attributes_ += "\"";
}

void xmlwriter::attrib(const char* name, const char* value) { addAttribute(name, value); }

void xmlwriter::attrib(const char* name, const string& value) {
    addAttribute(name, value.c_str());
}

void xmlwriter::attrib(const char* name, int value) {
    string number;
    number.format("%d", value);
    addAttribute(name, number.c_str());
}

void xmlwriter::attrib(const char* name, unsigned value, numberFormat format) {
    string number;
    number.format(format == hexadecimal ? "0x%x" : "%u", value);
    addAttribute(name, number.c_str());
}

void xmlwriter::text(const char* text) {
    if (state_ == emptyTagOpen) return;
    if (state_ == startTagOpen) {
        flushAttributes();
        // No line break here, unlike before a child element: it would become part of the text.
        output_ += ">";
        state_ = inContent;
    }
    xmlEscape(output_, text);
}

void xmlwriter::text(int number) {
    string digits;
    digits.format("%d", number);
    text(digits.c_str());
}

void xmlwriter::text(unsigned number) {
    string digits;
    digits.format("%u", number);
    text(digits.c_str());
}

// Unlike text, nothing is escaped, so the caller has to pass finished XML.
void xmlwriter::literal(const char* text) { output_ += text; }

void xmlwriter::pi(const char* text) {
    output_ += "<?";
    output_ += text;
    output_ += "?>\n";
}

void xmlwriter::comment(const char* text) {
    output_ += "<!-- ";
    output_ += text;
    output_ += " -->\n";
}

void xmlwriter::newLine() { output_ += "\n"; }

}  // namespace zkTools
