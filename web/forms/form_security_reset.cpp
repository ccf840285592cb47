// The security reset form: every security setting back to its factory value, staged in the
// form's write session and committed with it (refused as a whole when any value is).
#include "config/dm/dm.h"
#include "config/keys/web_keys.h"
#include "security/security.h"
#include "web/forms/form_handler.h"

namespace forms {

namespace {

constexpr uint32_t kReturnSecurityReset = 48;
constexpr uint32_t kHttpsRequired = 1;
enum : int { kMsgRestoreDefaults = 3075, kMsgResetRefused = 4081 };

void serveSecurityReset(FormContext& form) {
    form.record().setText("resettodef", pages::zjwebGetNlsStr(form.request(), kMsgRestoreDefaults));
}

void submitSecurityReset(FormContext& form) {
    form.connection().returnCode = kReturnSecurityReset;
    if (!form.record().posted("resettodef")) return;
    WebSession session;
    if (!session.open(form)) return;
    const bool httpsWasOptional = dmGetUint32D(cKeyWebSslState, 0, 0) != kHttpsRequired;
    if (secUtils_securityReset(session.get()) != 0) {
        session.abort();
        form.addMessage(kMsgResetRefused);
        resultPage(form, kReturnSecurityReset);
        return;
    }
    if (!session.commit(form)) {
        resultPage(form, kReturnSecurityReset);
        return;
    }
    // With plain HTTP allowed before, the browser reloads the page (the pages now ask no password).
    if (httpsWasOptional) form.redirect("/security_reset.html");
    else resultPage(form, kReturnSecurityReset);
}

}  // namespace

const FormHandlers kSecurityResetForms[] = {
    {"secresetForm", serveSecurityReset, submitSecurityReset},
    {nullptr, nullptr, nullptr},
};

}  // namespace forms
