// Renders a compiled page: walks its nodes in document order, inserting the catalogue's texts
// and the fragments' values (escaped), the helpers' markup, the blocks whose test holds, the
// rows of repeats and the included documents.
#include <cstring>
#include <string>

#include "web/forms/forms.h"
#include "web/pages/page_program.h"
#include "web/pages/pages.h"

namespace pages {

namespace {

constexpr int kMaxIncludeDepth = 4;
constexpr int kMaxRepeatRows = 256;

void write(EwsContext c, const std::string& s) { ewsContextWrite(c, s.data(), s.size()); }

void run(EwsContext c, const Program& p, int depth);

void include(EwsContext c, const char* url, size_t length, int depth) {
    const std::string name(url, length);
    const EwsDocument* d = ewsDocumentFind(name.c_str());
    if (!d || depth >= kMaxIncludeDepth) return;   // a document not in the archives inserts nothing
    if (d->program) run(c, *static_cast<const Program*>(d->program), depth + 1);
    else if (d->body) ewsContextWrite(c, d->body, d->length);
}

void run(EwsContext c, const Program& p, int depth) {
    std::string out;
    int rows = 0;
    uint32_t i = 0;
    while (i < p.count) {
        const Node& n = p.nodes[i];
        switch (n.op) {
        case kLiteral: ewsContextWrite(c, p.pool + n.a, n.b); break;
        case kMessage:
            out.clear();
            appendEscaped(out, zjwebGetNlsStr(c, int(n.a)));
            write(c, out);
            break;
        case kText:
            out.clear();
            appendEscaped(out, emweb_string(c, n.arg));
            write(c, out);
            break;
        case kHtml: ewsContextWriteText(c, emweb_string(c, n.arg)); break;
        case kIf:
            if (!emweb_string(c, n.arg)) {
                i = n.a;
                continue;
            }
            break;
        case kElse: {
            i = n.a;
            continue;
        }
        case kRepeat:
            if (rows >= kMaxRepeatRows || !emweb_string(c, n.arg)) {
                rows = 0;
                i = n.a;
                continue;
            }
            ++rows;
            break;
        case kRepeatEnd: i = n.a; continue;
        case kInclude: include(c, p.pool + n.a, n.b, depth); break;
        default: break;
        }
        ++i;
    }
}

}  // namespace

void renderPage(EwsContext c) {
    const EwsDocument* d = ewsContextDocument(c);
    if (!d || !d->program) return;
    const Program& p = *static_cast<const Program*>(d->program);
    if (p.form) forms::runForm(c);
    else run(c, p, 0);
}

void renderProgram(EwsContext c, const Program& p) { run(c, p, 0); }

void appendEscaped(std::string& out, const char* text) {
    if (!text) return;
    for (const char* p = text; *p; ++p) {
        switch (*p) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += *p;
        }
    }
}

std::string htmlEscaped(const char* text) {
    std::string out;
    appendEscaped(out, text);
    return out;
}

int installPageArchives() {
    for (size_t i = 0; i < kArchiveCount; ++i)
        if (ewsDocumentInstallArchive(kArchives[i]) != 0) return -1;
    return 0;
}

}  // namespace pages
