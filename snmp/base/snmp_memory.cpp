// The engine's allocator: the cache-safe heap of the module.
#include "engines/snmp/snmp_engine.h"
#include "platform/ezj/ezj.h"

extern "C" {

void* snmpdMemoryAlloc(size_t size) { return cacheDmaMalloc(size ? size : 1); }

void snmpdMemoryFree(void* block) {
    if (block) cacheDmaFree(block);
}

}  // extern "C"
