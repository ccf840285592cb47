// Symbol lookup over the module's own symbol table.
#include <atomic>
#include <cstring>

#include "platform/debugconsole/debug_console.h"
#include "platform/ezj/ezj.h"

extern "C" {

// Answers queries by name and by address with a linear scan of one installed table. The pair
// standTbl and standTblSize is shared by all the lookups; dbgSymbolTableInstall points it at the
// caller's array without copying, so the array must stay alive. Entries may come in any order.
const DbgSymbol* standTbl = nullptr;
size_t standTblSize = 0;

void dbgSymbolTableInstall(const DbgSymbol* table, size_t count) {
    standTbl = table;
    // A null table forces the size to 0, which keeps the loops below from touching it.
    standTblSize = table ? count : 0;
}

void list_symbols(void) {
    for (size_t i = 0; i < standTblSize; ++i)
        kkprintf("0x%lx, %s\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(standTbl[i].address)),
                 standTbl[i].name);
    kkprintf("Total: %lu symbols\n", static_cast<unsigned long>(standTblSize));
}

int lkup(const char* text) {
    int n = 0;
    // Null text matches nothing, while an empty text matches every symbol.
    for (size_t i = 0; text && i < standTblSize; ++i)
        if (strstr(standTbl[i].name, text)) {
            kkprintf("0x%lx, %s\n",
                     static_cast<unsigned long>(reinterpret_cast<uintptr_t>(standTbl[i].address)),
                     standTbl[i].name);
            ++n;
        }
    return n;
}

const void* symbol_to_address(const char* name) {
    if (!name || !*name) return nullptr;
    size_t length = strlen(name);
    for (size_t i = 0; i < standTblSize; ++i) {
        const char* s = standTbl[i].name;
        // "dmGetUint32" finds "dmGetUint32(unsigned int)", but "dmGetUint" does not, as the next
        // character is '3'. Among overloads the first entry wins.
        if (strncmp(s, name, length) == 0 && (s[length] == 0 || s[length] == '('))
            return standTbl[i].address;
    }
    return nullptr;
}

const char* address_to_symbol(const void* address, uintptr_t* offset) {
    uintptr_t a = reinterpret_cast<uintptr_t>(address);
    const DbgSymbol* best = nullptr;
    for (size_t i = 0; i < standTblSize; ++i) {
        uintptr_t s = reinterpret_cast<uintptr_t>(standTbl[i].address);
        // Keeps the highest address not above a; the strict comparison lets the first of several
        // symbols at one address win.
        if (s <= a && (!best || s > reinterpret_cast<uintptr_t>(best->address))) best = &standTbl[i];
    }
    if (!best) return nullptr;
    // Left untouched when no symbol is found, so callers set it beforehand.
    if (offset) *offset = a - reinterpret_cast<uintptr_t>(best->address);
    return best->name;
}

void address_to_symbol_print(const void* address) {
    uintptr_t offset = 0;
    const char* name = address_to_symbol(address, &offset);
    if (name) kkprintf("%s + 0x%x\n", name, unsigned(offset));
    else kkprintf("no symbol at or below 0x%lx\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(address)));
}

}  // extern "C"
