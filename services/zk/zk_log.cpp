// Log-module registration (over the registry of config/lm), error reports and object keys.
#include "config/lm/lm.h"
#include "config/lm/lm_modules.h"
#include "services/zk/zk_private.h"

namespace {

constexpr uint32_t kLogCodeError = 0x5B0100E7;
constexpr uint32_t kLogCodeAssert = 0x5B0100FE;

void report(uint32_t logCode, uint32_t code, uint32_t subCode, uint32_t w1, uint32_t w2,
            uint32_t w3, uint32_t w4, uint32_t w5, uint32_t w6) {
    const intptr_t words[] = {intptr_t(w1), intptr_t(w2), intptr_t(w3),
                              intptr_t(w4), intptr_t(w5), intptr_t(w6)};
    lmcLogWords(LM_ERROR, logCode, __FILE__, __LINE__, 0, code, subCode, words, 6);
}

}  // namespace

extern "C" {

zkStatus_t zkLogModuleRegister(uint32_t* id, const char* name, zkModuleTest_t test) {
    return lmLogModuleRegister(id, name, test) == 0 ? ZK_ST_OK : ZK_ST_FAILURE;
}

const char* zkLogModuleName(uint32_t id) { return lmLogModuleName(id); }

void brantleLogError(uint32_t code, uint32_t subCode, uint32_t w1, uint32_t w2, uint32_t w3,
                     uint32_t w4, uint32_t w5, uint32_t w6) {
    report(kLogCodeError, code, subCode, w1, w2, w3, w4, w5, w6);
}

void brantleLogAssert(uint32_t code, uint32_t subCode, uint32_t w1, uint32_t w2, uint32_t w3,
                      uint32_t w4, uint32_t w5, uint32_t w6) {
    report(kLogCodeAssert, code, subCode, w1, w2, w3, w4, w5, w6);
}

void brantleLogInit(void) {}
void brantleLogdInfo(void) {}
void brantleLogdModTest(void) {}

int zkObjectKeyEqual(uint32_t a, uint32_t b) { return a == b; }

void zkObjectKeyCopy(uint32_t* destination, const uint32_t* source) {
    if (destination && source) *destination = *source;
}

}  // extern "C"
