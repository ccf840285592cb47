// The compiled page archives: the nodes of a rendered document, the message catalogues and the
// archives themselves, as the page compiler (tools/mkpages.py) writes them; and the renderer
// that walks the nodes. Private to web/pages and its tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engines/http/ews.h"

namespace pages {

// One dynamic spot or piece of literal text of a document, in document order.
enum NodeOp : uint8_t {
    kLiteral = 0,    // a, b: offset and length in the pool
    kMessage = 1,    // a: message id, escaped
    kText = 2,       // arg: fragment, escaped
    kHtml = 3,       // arg: fragment, as it is
    kIf = 4,         // arg: fragment (null: false); a: the node after the else or the end
    kElse = 5,       // a: the node after the end (set on the end node's jump)
    kEnd = 6,
    kRepeat = 7,     // arg: fragment, the next row or null; a: the node after the block
    kRepeatEnd = 8,  // a: the repeat node
    kInclude = 9,    // a, b: the included URL in the pool
};

struct Node {
    uint8_t op;
    uint16_t arg;
    uint32_t a;
    uint32_t b;
};

struct FormTable;

struct Program {
    const Node* nodes;
    uint32_t count;
    const char* pool;
    const FormTable* form;   // the page's form, or null
};

struct Message {
    uint16_t id;
    const char* text;
};

// The texts of one language folder ("engl"), sorted by id.
struct Catalogue {
    const char* folder;
    const Message* messages;
    size_t count;
};

// Generated.
extern const EwsArchive* const kArchives[];
extern const size_t kArchiveCount;
extern const Catalogue kCatalogues[];
extern const size_t kCatalogueCount;
const char* emweb_string(EwsContext context, int index);

// The render callback of every compiled page (a page with a form runs through its handlers).
void renderPage(EwsContext context);
// Writes the nodes of a page, without its form's handlers.
void renderProgram(EwsContext context, const Program& program);

}  // namespace pages
