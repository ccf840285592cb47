// Data-object attributes: which configurator last set each tracked configuration object, the
// precedence between configurators, the role gate of a few objects, and the lists of IPv4 and
// IPv6 status warnings.
// Included by config/ and the floors above it; the platform base never includes it.
#pragma once

#include <cstdint>

#include "config/tm/tm.h"
#include "config/keys/attr_keys.h"

enum {
    ATTR_TABLE_ENTRIES = 120,
    ATTR_TABLE_BYTES = 960,       // 120 entries of key and configurator, 32 bits each
    ATTR_PRECEDENCE_MASKS = 5,
    ATTR_RANK_NONE = 100,
    WARN_LIST_MAX = 7,
    WARN_TEXT_BYTES = 32,
    WARN_RECORD_BYTES = 36,       // code, then the text
};

extern "C" {

// dataObjAttrLibCheck, dataObjAttrLibSet and the role gate are declared with the sessions
// (config/tm/tm.h), which consult them.
uint32_t dataObjAttrLibGet(tmSession_t session, tmSessionObject_t* object);
uint32_t dataObjAttrLibClearObject(tmSession_t session, tmSessionObject_t* object);
uint32_t dataObjAttrLibClearAll(tmSession_t session);
// 1 when the session may overwrite the object.
int isConfiguratorHigherPreced(tmSession_t session, tmSessionObject_t* object);

int dataObjAttrLibInit(void);
int dataObjAttrLibActv(void);
void dataObjAttrLibShow(void);
int dataObjAttrLibTest(void);
int brantle_dataobjattrlibinit(void);
int brantle_dataobjattrlibactv(void);

// Creates the two warning keys (empty records); part of the attributes' start.
int statusWarningsInit(void);
int statusWarnX(uint32_t key, uint32_t code, uint32_t reserved, const char* text);
int statusWarn(uint32_t key, uint32_t code, uint32_t reserved);
int statusClear(uint32_t key, uint32_t code, uint32_t reserved);
int statusClearRange(uint32_t key, uint32_t lowest, uint32_t highest, uint32_t reserved);
// The warnings of the list now, in code order: up to max codes and texts; their count.
int statusWarnGet(uint32_t key, uint32_t* codes, char (*texts)[WARN_TEXT_BYTES], int max);
int statWarnIsDhcpErrorCode(uint32_t code);

}  // extern "C"
