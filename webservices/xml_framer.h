// The XML framer: a streaming writer that checks a sequence of events (tags, attributes, text)
// makes well-formed XML, prefixes names by namespace index, indents with line feeds and tabs,
// and returns the whole document at the end. Free functions over a table of 5 sessions and a
// class over the same session. Text and attribute values are written as given: the caller
// escapes them.
// Included by webservices/ and its tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum XmlfEventName {
    XMLF_PI = 0,          // processing instruction (name, value)
    XMLF_LEAF = 1,        // element with text (name, value)
    XMLF_EMPTY_TAG = 2,   // tag start and tag end
    XMLF_TAG_START = 3,   // "<name", the start tag stays open
    XMLF_TAG_END = 4,     // ">": closes the start tag
    XMLF_END_ELEMENT = 5, // "/>" or "</name>"
    XMLF_ATTRIBUTE = 6,
    XMLF_CHAR_DATA = 7,
    XMLF_COMMENT = 8,
    XMLF_NAMESPACE = 9,   // xmlns:name="value"
};

enum XmlfError {
    XMLF_OK = 0,
    XMLF_ATTRIBUTE_OUTSIDE_TAG = 1,
    XMLF_ELEMENT_NOT_ALLOWED = 2,
    XMLF_PI_AFTER_CONTENT = 3,
    XMLF_TEXT_NOT_ALLOWED = 4,
    XMLF_COMMENT_IN_TAG = 5,
    XMLF_NOTHING_OPEN = 6,
    XMLF_MISSING_NAME_OR_VALUE = 7,
    XMLF_NOT_COMPLETE = 9,
    XMLF_NO_MEMORY = 10,
};

class xmlfSession {
public:
    // Prefixes of the namespace list: "xml" alone when none are given (null entries skipped).
    explicit xmlfSession(const char* const* prefixes = nullptr, int count = 0);
    // 1, or -1 with the error code set; a refused event leaves the document as it was.
    int xmlfEvent(int event, int ns, const char* name, const char* value);
    // The document, when it is complete (the session ends); else false with error 9.
    bool end(std::string* document);
    int addNamespace(const char* prefix);
    int isNamespace(const char* prefix) const;
    int error() const { return error_; }

private:
    int fail(int code);
    std::string qualified(int ns, const char* name) const;
    std::string indentation() const;

    bool inStartTag_ = false, written_ = false, lastWasEnd_ = false;
    std::vector<std::string> open_;
    std::vector<std::string> namespaces_;
    std::string out_;
    int error_ = 0;
};

// One queued event of the class interface.
struct xmlFramerInstruction {
    xmlFramerInstruction(int event, int ns, const char* name, const char* value);
    int event, ns;
    std::string name, value;
    bool hasName, hasValue;
};

class xmlFramer {
public:
    xmlFramer() : session_() {}
    xmlFramer(const char* const* prefixes, int count) : session_(prefixes, count) {}
    int xmlfEvent(const xmlFramerInstruction& i);
    int xmlfEvent(int event, int ns, const char* name, const char* value) {
        return session_.xmlfEvent(event, ns, name, value);
    }
    int xmlfEvent(int event, const char* name, const char* value) { return session_.xmlfEvent(event, 0, name, value); }
    bool xmlfEnd(std::string* document) { return session_.end(document); }
    int addNamespace(const char* prefix) { return session_.addNamespace(prefix); }
    int isNamespace(const char* prefix) const { return session_.isNamespace(prefix); }
    int getXmlfError() const { return session_.error(); }

private:
    xmlfSession session_;
};

extern "C" {

// A session identifier (0-4), or -1 when 5 are live.
int xmlfStart(const char* const* prefixes, int count);
int xmlfEvent(int session, int event, int ns, const char* name, const char* value);
// The document (the caller frees it with free()) and the session ends; null with error 9 and the
// session stays when the document is not complete.
char* xmlfEnd(int session);
void xmlfAbort(int session);
int addNamespace(int session, const char* prefix);
int isNamespace(int session, const char* prefix);
int getXmlfError(int session);
int xmlfInit(void);

}  // extern "C"
