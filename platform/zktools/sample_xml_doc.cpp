// SampleXMLDoc: a demonstration parser that shows on the console what expat hands it.
#include "platform/ezj/ezj.h"
#include "platform/zktools/zktools.h"

namespace zkTools {

void SampleXMLDoc::startElement(const char* name, const char** attributes) {
    kkprintf("start %s\n", name);
    for (const char** a = attributes; a && a[0] && a[1]; a += 2) {
        kkprintf("  attribute %s=\"%s\"\n", a[0], a[1]);
    }
}

void SampleXMLDoc::endElement(const char* name) { kkprintf("end %s\n", name); }

void SampleXMLDoc::characterData(const char* text, int length) {
    kkprintf("text \"%.*s\"\n", length, text);
}

}  // namespace zkTools
