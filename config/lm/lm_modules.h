// The log-module registry: a log id for each component that names itself, and its test for
// the module-test facility. Included by config and every floor above it.
#pragma once

#include <cstdint>

extern "C" {

enum { LM_LOG_MODULES = 40, LM_LOG_MODULE_NAME = 40 };
typedef int (*LmLogModuleTest)(void);
// The module id at *id (0 when refused): 0, or -1 for a null argument and beyond
// LM_LOG_MODULES. The name and test go to the module-test facility too.
int lmLogModuleRegister(uint32_t* id, const char* name, LmLogModuleTest test);
// The registered name of a module id, or null.
const char* lmLogModuleName(uint32_t id);

}  // extern "C"
