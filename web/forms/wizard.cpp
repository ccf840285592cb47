// The wizard record.
#include "web/forms/wizard.h"

#include <openssl/rand.h>

namespace forms {

namespace {

// A fresh id: positive, 31 bits, never 0, drawn from the random generator so that no client
// can guess the id that lets it take the wizard over.
uint32_t drawId() {
    uint32_t id = 0;
    while (id == 0) {
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&id), sizeof id) != 1) return 0;
        id &= 0x7fffffffu;
    }
    return id;
}

}  // namespace

CommonWizardInfo& wizardInfo() {
    static CommonWizardInfo info;
    return info;
}

uint32_t wizardStart(uint32_t kind, int64_t now, const uint32_t* cookieIds, int cookieCount) {
    CommonWizardInfo& w = wizardInfo();
    for (int i = 0; i < cookieCount; ++i)
        if (cookieIds[i] && cookieIds[i] == w.wizardId && w.state != kWizardFree) w.state = kWizardRetaken;
    if (w.state == kWizardInUse && now - w.time < kWizardIdleSeconds) {
        w.kind = kind;
        return 0;
    }
    const uint32_t id = drawId();
    if (!id) return 0;
    w = CommonWizardInfo{0, kWizardInUse, now, id, kind};
    return id;
}

bool wizardStep(uint32_t hide, int64_t now) {
    CommonWizardInfo& w = wizardInfo();
    if (w.state == kWizardFree || hide == 0 || hide != w.wizardId) return false;
    w.time = now;
    return true;
}

void wizardFree(uint32_t hide) {
    CommonWizardInfo& w = wizardInfo();
    if (hide != 0 && hide == w.wizardId) w.state = kWizardFree;
}

const char* wizardHome(uint32_t kind) {
    switch (kind) {
    case kWizardCertificate: return "/websecurity/cert_status1.html";
    case kWizardSecurity: return "/welcome.html";
    case kWizardHttpMgmt: return "/websecurity/http_mgmt.html";
    case kWizardIpsec: return "/ipsec_main.htm";
    default: return "/dot11_config.htm";
    }
}

}  // namespace forms
