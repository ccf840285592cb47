// The XML framer.
#include "webservices/xml_framer.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
constexpr int kSessions = 5;

std::mutex g_tableMutex;
std::unique_ptr<xmlfSession> g_sessions[kSessions];

xmlfSession* sessionOf(int id) {
    return id >= 0 && id < kSessions ? g_sessions[id].get() : nullptr;
}

}  // namespace

xmlfSession::xmlfSession(const char* const* prefixes, int count) : out_(kDeclaration) {
    for (int i = 0; prefixes && i < count; ++i)
        if (prefixes[i]) namespaces_.push_back(prefixes[i]);
    if (namespaces_.empty()) namespaces_.push_back("xml");
}

int xmlfSession::fail(int code) {
    error_ = code;
    return -1;
}

std::string xmlfSession::qualified(int ns, const char* name) const {
    if (ns >= 0 && size_t(ns) < namespaces_.size()) return namespaces_[size_t(ns)] + ":" + name;
    return name;
}

std::string xmlfSession::indentation() const { return "\n" + std::string(open_.size(), '\t'); }

int xmlfSession::xmlfEvent(int event, int ns, const char* name, const char* value) {
    const bool needsName = event == XMLF_PI || event == XMLF_LEAF || event == XMLF_EMPTY_TAG ||
                           event == XMLF_TAG_START || event == XMLF_ATTRIBUTE || event == XMLF_NAMESPACE;
    const bool needsValue = event == XMLF_PI || event == XMLF_LEAF || event == XMLF_ATTRIBUTE ||
                            event == XMLF_CHAR_DATA || event == XMLF_COMMENT || event == XMLF_NAMESPACE;
    if ((needsName && !name) || (needsValue && !value)) return fail(XMLF_MISSING_NAME_OR_VALUE);
    std::string full = name ? name : "";
    if (event == XMLF_LEAF || event == XMLF_TAG_START || event == XMLF_EMPTY_TAG || event == XMLF_ATTRIBUTE)
        full = qualified(ns, name);
    if (event == XMLF_NAMESPACE) full = std::string("xmlns:") + name;
    // A new element goes neither into an open start tag nor beside the root.
    const bool elementAllowed = !inStartTag_ && !(written_ && open_.empty());
    try {
        switch (event) {
        case XMLF_PI:
            if (written_) return fail(XMLF_PI_AFTER_CONTENT);
            out_ += "\n<?" + full + " " + value + "?>";
            break;
        case XMLF_LEAF:
            if (!elementAllowed) return fail(XMLF_ELEMENT_NOT_ALLOWED);
            out_ += indentation() + "<" + full + ">" + value + "</" + full + ">";
            written_ = true;
            lastWasEnd_ = true;
            return 1;
        case XMLF_TAG_START:
        case XMLF_EMPTY_TAG:
            if (!elementAllowed) return fail(XMLF_ELEMENT_NOT_ALLOWED);
            out_ += indentation() + "<" + full;
            open_.push_back(full);
            written_ = true;
            inStartTag_ = true;
            if (event == XMLF_EMPTY_TAG) {
                out_ += ">";
                inStartTag_ = false;
            }
            break;
        case XMLF_TAG_END:
            if (!inStartTag_) return fail(XMLF_NOTHING_OPEN);
            out_ += ">";
            inStartTag_ = false;
            break;
        case XMLF_END_ELEMENT:
            if (open_.empty()) return fail(XMLF_NOTHING_OPEN);
            if (inStartTag_) {
                out_ += "/>";
                inStartTag_ = false;
                open_.pop_back();
            } else {
                const std::string top = open_.back();
                open_.pop_back();
                if (lastWasEnd_) out_ += indentation();
                out_ += "</" + top + ">";
            }
            lastWasEnd_ = true;
            return 1;
        case XMLF_ATTRIBUTE:
        case XMLF_NAMESPACE:
            if (!inStartTag_) return fail(XMLF_ATTRIBUTE_OUTSIDE_TAG);
            out_ += " " + full + "=\"" + value + "\"";
            return 1;
        case XMLF_CHAR_DATA:
            if (open_.empty() || inStartTag_) return fail(XMLF_TEXT_NOT_ALLOWED);
            out_ += value;
            break;
        case XMLF_COMMENT:
            if (inStartTag_) return fail(XMLF_COMMENT_IN_TAG);
            out_ += std::string("\n<!-- ") + value + " -->";
            break;
        default: return fail(XMLF_MISSING_NAME_OR_VALUE);
        }
    } catch (const std::bad_alloc&) {
        return fail(XMLF_NO_MEMORY);
    }
    lastWasEnd_ = false;
    return 1;
}

bool xmlfSession::end(std::string* document) {
    if (!open_.empty() || !written_) {
        error_ = XMLF_NOT_COMPLETE;
        return false;
    }
    *document = out_;
    return true;
}

int xmlfSession::addNamespace(const char* prefix) {
    if (!prefix || isNamespace(prefix) >= 0) return -1;
    namespaces_.push_back(prefix);
    return int(namespaces_.size()) - 1;
}

int xmlfSession::isNamespace(const char* prefix) const {
    for (size_t i = 0; prefix && i < namespaces_.size(); ++i)
        if (namespaces_[i] == prefix) return int(i);
    return -1;
}

xmlFramerInstruction::xmlFramerInstruction(int e, int n, const char* name_, const char* value_)
    : event(e), ns(n), name(name_ ? name_ : ""), value(value_ ? value_ : ""), hasName(name_), hasValue(value_) {}

int xmlFramer::xmlfEvent(const xmlFramerInstruction& i) {
    return session_.xmlfEvent(i.event, i.ns, i.hasName ? i.name.c_str() : nullptr,
                              i.hasValue ? i.value.c_str() : nullptr);
}

extern "C" {

int xmlfStart(const char* const* prefixes, int count) {
    std::lock_guard<std::mutex> lock(g_tableMutex);
    for (int i = 0; i < kSessions; ++i)
        if (!g_sessions[i]) {
            g_sessions[i].reset(new (std::nothrow) xmlfSession(prefixes, count));
            return g_sessions[i] ? i : -1;
        }
    return -1;
}

int xmlfEvent(int session, int event, int ns, const char* name, const char* value) {
    xmlfSession* s = sessionOf(session);
    return s ? s->xmlfEvent(event, ns, name, value) : -1;
}

char* xmlfEnd(int session) {
    xmlfSession* s = sessionOf(session);
    std::string document;
    if (!s || !s->end(&document)) return nullptr;
    char* out = static_cast<char*>(std::malloc(document.size() + 1));
    if (!out) return nullptr;
    std::memcpy(out, document.c_str(), document.size() + 1);
    xmlfAbort(session);
    return out;
}

void xmlfAbort(int session) {
    std::lock_guard<std::mutex> lock(g_tableMutex);
    if (session >= 0 && session < kSessions) g_sessions[session].reset();
}

int addNamespace(int session, const char* prefix) {
    xmlfSession* s = sessionOf(session);
    return s ? s->addNamespace(prefix) : -1;
}

int isNamespace(int session, const char* prefix) {
    xmlfSession* s = sessionOf(session);
    return s ? s->isNamespace(prefix) : -1;
}

int getXmlfError(int session) {
    xmlfSession* s = sessionOf(session);
    return s ? s->error() : -1;
}

int xmlfInit(void) { return 0; }

}  // extern "C"
