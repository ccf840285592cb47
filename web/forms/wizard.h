// The wizard record: one wizard at a time for every client of the server. A wizard is taken by
// the client that starts it; another client gets the wizard-busy page until the owner has been
// idle for two minutes. Private to web/forms and its tests.
#pragma once

#include <cstdint>

namespace forms {

enum WizardKind : uint32_t { kWizardCertificate = 1, kWizardSecurity = 4, kWizardHttpMgmt = 5, kWizardIpsec = 6 };
enum WizardState : uint32_t { kWizardFree = 0, kWizardInUse = 1, kWizardRetaken = 2 };

struct CommonWizardInfo {
    uint32_t pageCode = 0;   // the error-back code of the page whose step failed
    uint32_t state = kWizardFree;
    int64_t time = 0;        // seconds of the last accepted step
    uint32_t wizardId = 0;
    uint32_t kind = 0;
};

CommonWizardInfo& wizardInfo();

constexpr int64_t kWizardIdleSeconds = 120;

// Starting a wizard of kind at now, by a client whose cookies name cookieIds (0: none): the new
// id, or 0 when another client holds it (the kind is set for the busy page).
uint32_t wizardStart(uint32_t kind, int64_t now, const uint32_t* cookieIds, int cookieCount);
// A step posted with the wizard id hide: true (and the time refreshed) when it is the current one.
bool wizardStep(uint32_t hide, int64_t now);
// Cancel or the last page: frees the wizard when hide is the current one.
void wizardFree(uint32_t hide);
// The page the wizard-busy and wizard-results pages lead to by the wizard's kind.
const char* wizardHome(uint32_t kind);

}  // namespace forms
