// zkTools::XMLEventDispatcher: routes expat's element and character-data callbacks to the
// virtual slots of the object given to the parser as its user data.
#include <expat.h>

#include "platform/zktools/zktools.h"

namespace zkTools {

namespace {

// Declarations and processing instructions are not elements of the document.
bool isMarkupName(const char* name) { return name[0] == '?' || name[0] == '!'; }

}  // namespace

XMLEventDispatcher::XMLEventDispatcher() : parser_(XML_ParserCreate("utf-8")) {
    if (!parser_) return;
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, onStart, onEnd);
    XML_SetCharacterDataHandler(parser_, onText);
}

XMLEventDispatcher::~XMLEventDispatcher() {
    if (parser_) XML_ParserFree(parser_);
}

bool XMLEventDispatcher::parse(const char* data, int length, bool isFinal) {
    if (!parser_) return false;
    return XML_Parse(parser_, data, length, isFinal ? 1 : 0) == XML_STATUS_OK;
}

const char* XMLEventDispatcher::errorText() const {
    if (!parser_) return "no parser";
    XML_Error code = XML_GetErrorCode(parser_);
    return code == XML_ERROR_NONE ? "" : XML_ErrorString(code);
}

unsigned long XMLEventDispatcher::errorLine() const {
    return parser_ ? XML_GetCurrentLineNumber(parser_) : 0;
}

void XMLEventDispatcher::onStart(void* self, const char* name, const char** attributes) {
    if (isMarkupName(name)) return;
    static_cast<XMLEventDispatcher*>(self)->startElement(name, attributes);
}

void XMLEventDispatcher::onEnd(void* self, const char* name) {
    if (isMarkupName(name)) return;
    static_cast<XMLEventDispatcher*>(self)->endElement(name);
}

void XMLEventDispatcher::onText(void* self, const char* text, int length) {
    static_cast<XMLEventDispatcher*>(self)->characterData(text, length);
}

}  // namespace zkTools
