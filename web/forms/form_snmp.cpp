// The SNMP settings form: the SNMPv1/v2 mode and communities, and the SNMPv3 user with its
// algorithms and pass phrases. A set secret shows as a mask; the mask posted back never
// replaces it. Every field is checked before anything is written: the SNMPv1/v2 settings and
// the access level go through the write session, and the SNMPv3 credentials (which the agent
// turns into its user when the last of them arrives) only once that session committed.
#include <cstring>
#include <string>

#include "config/dm/dm.h"
#include "config/keys/snmp_keys.h"
#include "web/forms/form_handler.h"

namespace forms {

namespace {

constexpr char kMask[] = "**********";   // 10 asterisks
constexpr size_t kCommunityMax = 255, kUserMax = 32, kPhraseMin = 8, kPhraseMax = 255;
constexpr uint32_t kAlgMd5 = 2, kAlgSha = 3, kAlgDes = 2, kAlgAes = 3;
constexpr uint32_t kLevelOff = 6;
enum : int {
    kMsgSetMismatch = 4208, kMsgSetInvalid = 4159, kMsgGetMismatch = 4209, kMsgGetInvalid = 4210,
    kMsgCommunityWhileOff = 4205, kMsgV3Incomplete = 4165, kMsgUserInvalid = 3184,
    kMsgAuthPhrase = 2159, kMsgPrivPhrase = 2158, kMsgPhraseRule = 2160, kMsgV3WhileOff = 4307,
    kMsgV3Refused = 4081,
};

uint32_t u32(uint32_t key, uint32_t fallback) { return dmGetUint32D(key, fallback, 0); }

std::string str(uint32_t key, size_t size) {
    std::string out(size + 1, '\0');
    if (dmGetString(key, out.data(), uint32_t(out.size()), 0) < 0) return {};
    out.resize(std::strlen(out.c_str()));
    return out;
}

uint32_t level() { return u32(cKeySnmpAccess, 1); }
bool agentOn() { return u32(cKeySNMPEnableDisable, 1) != 0; }
bool v1v2On() { return agentOn() && level() != 3; }
bool v3On() { return agentOn() && level() != 4 && level() != 5; }
bool readWrite() { return level() == 1 || level() == 4; }

bool isNew(const std::string& text) { return !text.empty() && text != kMask; }
bool printable(const std::string& text) {
    for (unsigned char ch : text)
        if (ch < 0x20 || ch > 0x7e) return false;
    return true;
}

void serveSnmp(FormContext& form) {
    ValueRecord& v = form.record();
    v.setOption("snmpv1v2config", !v1v2On() ? "SNMPV1_OFF" : readWrite() ? "SNMPV1_RW" : "SNMPV1_RO");
    const char* set = str(cKeySnmpSetCommunity, kCommunityMax).empty() ? "" : kMask;
    const char* get = str(cKeySnmpGetCommunity, kCommunityMax).empty() ? "" : kMask;
    v.setText("setcomm", set);
    v.setText("confsetcomm", set);
    v.setText("getcomm", get);
    v.setText("confgetcomm", get);
    v.setNumber("dismordex", u32(cKeySnmpDefaultReadCmnty, 1) == 0 ? 1 : 0);
    const std::string user = str(cKeySnmpV3User, kUserMax);
    const bool v3 = v3On() && !user.empty();
    v.setNumber("snmpv3status", v3 ? 1 : 0);
    v.setText("username", v3 ? user : "");
    v.setOption("authPassphraseAlgorithm",
                v3 && u32(cKeySnmpV3AuthAlgorithmKey, kAlgMd5) == kAlgSha ? "AuthPassphraseSHA1" : "AuthPassphraseMD5");
    v.setOption("privacyPassphraseAlgorithm",
                v3 && u32(cKeySnmpV3PrivAlgorithmKey, kAlgDes) == kAlgAes ? "privPassphraseAES128" : "PrivPassphraseDES");
    v.setText("authPassphrase", v3 ? kMask : "");
    v.setText("privacyPassphrase", v3 ? kMask : "");
    v.setText("Apply", pages::zjwebGetNlsStr(form.request(), 0x0E40));
}

struct Posted {
    uint32_t mode = 0, level = 0;
    std::string set, confSet, get, confGet, user, auth, priv;
    uint32_t authAlg = kAlgMd5, privAlg = kAlgDes;
    bool v3 = false;
};

// The checks of the SNMPv3 fields: false with the message when refused.
bool checkV3(FormContext& form, const Posted& p) {
    const std::string current = str(cKeySnmpV3User, kUserMax);
    const bool authMasked = p.auth == kMask, privMasked = p.priv == kMask;
    if (!p.v3) {
        if (isNew(p.auth) || isNew(p.priv) || (!p.user.empty() && p.user != current)) {
            form.addMessage(kMsgV3WhileOff);
            return false;
        }
        return true;
    }
    const bool algChanged = p.authAlg != u32(cKeySnmpV3AuthAlgorithmKey, kAlgMd5) ||
                            p.privAlg != u32(cKeySnmpV3PrivAlgorithmKey, kAlgDes);
    if (p.user.empty() || p.auth.empty() || p.priv.empty() || authMasked != privMasked ||
        (authMasked && (algChanged || p.user != current || !v3On()))) {
        form.addMessage(kMsgV3Incomplete);
        return false;
    }
    bool ok = true;
    if (p.user.size() > kUserMax || !printable(p.user)) {
        form.addMessage(kMsgUserInvalid);
        ok = false;
    }
    const struct { const std::string& text; int message; } kPhrases[] = {{p.auth, kMsgAuthPhrase}, {p.priv, kMsgPrivPhrase}};
    for (const auto& ph : kPhrases) {
        if (ph.text == kMask) continue;
        if (ph.text.size() < kPhraseMin || ph.text.size() > kPhraseMax) {
            form.addMessage(ph.message, "", " ");
            form.addMessage(kMsgPhraseRule);
            ok = false;
        }
    }
    return ok;
}

bool checkCommunities(FormContext& form, const Posted& p) {
    bool ok = true;
    if (p.mode == 1) {
        const struct { const std::string &text, &confirm; int mismatch, invalid; } kPairs[] = {
            {p.set, p.confSet, kMsgSetMismatch, kMsgSetInvalid}, {p.get, p.confGet, kMsgGetMismatch, kMsgGetInvalid}};
        for (const auto& c : kPairs) {
            if (c.text != c.confirm) {
                form.addMessage(c.mismatch);
                ok = false;
            } else if (isNew(c.text) && (c.text.size() > kCommunityMax || !printable(c.text))) {
                form.addMessage(c.invalid);
                ok = false;
            }
        }
        return ok;
    }
    for (const std::string* t : {&p.set, &p.confSet, &p.get, &p.confGet})
        if (isNew(*t)) ok = false;
    if (!ok) form.addMessage(kMsgCommunityWhileOff);
    return ok;
}

uint32_t stage(tmSession_t s, uint32_t key, uint32_t value) { return tmSetValue(s, key, &value, 4, 0, 0); }
uint32_t stage(tmSession_t s, uint32_t key, const std::string& text) {
    std::string copy = text;
    return tmSetValue(s, key, copy.data(), uint32_t(copy.size() + 1), 0, 0);
}

void submitSnmp(FormContext& form) {
    ValueRecord& v = form.record();
    if (!v.posted("Apply") && !v.posted("Applie")) return;
    Posted p;
    p.mode = v.holds("snmpv1v2config", "SNMPV1_RW") ? 1 : v.holds("snmpv1v2config", "SNMPV1_RO") ? 2 : 3;
    p.v3 = v.number("snmpv3status") != 0;
    p.level = p.v3 ? p.mode : p.mode + 3;
    p.set = v.text("setcomm"), p.confSet = v.text("confsetcomm");
    p.get = v.text("getcomm"), p.confGet = v.text("confgetcomm");
    p.user = v.text("username"), p.auth = v.text("authPassphrase"), p.priv = v.text("privacyPassphrase");
    p.authAlg = v.holds("authPassphraseAlgorithm", "AuthPassphraseSHA1") ? kAlgSha : kAlgMd5;
    p.privAlg = v.holds("privacyPassphraseAlgorithm", "privPassphraseAES128") ? kAlgAes : kAlgDes;
    if (p.v3 && !(v.posted("username") && v.posted("authPassphrase") && v.posted("privacyPassphrase") &&
                  v.posted("authPassphraseAlgorithm") && v.posted("privacyPassphraseAlgorithm")))
        return;
    const char* result = v.posted("Apply") ? "snmp_resultmgmt.htm" : "snmp_result.htm";
    WebSession session;
    if (!session.open(form)) return;
    const bool ok = checkCommunities(form, p) & checkV3(form, p);
    if (!ok) {
        session.abort();
        form.showAgain();
        return;
    }
    tmSession_t s = session.get();
    uint32_t failed = 0;
    const uint32_t enable = p.level == kLevelOff ? 0 : 1;
    if (enable != (agentOn() ? 1u : 0u)) failed |= stage(s, cKeySNMPEnableDisable, enable);
    if (p.mode == 1 && p.level != kLevelOff) {
        if (isNew(p.set)) {
            failed |= stage(s, cKeySnmpSetCommunity, p.set);
            failed |= stage(s, cKeyAdminPasswdAsSnmpSetCommStr, 0u);
        }
        if (isNew(p.get)) failed |= stage(s, cKeySnmpGetCommunity, p.get);
        failed |= stage(s, cKeySnmpDefaultReadCmnty, v.number("dismordex") ? 0u : 1u);
    }
    if (p.level != kLevelOff) failed |= stage(s, cKeySnmpAccess, p.level);
    if (failed & 0x80000000u) {
        session.abort();
        form.addMessage(kMsgBusy);
        form.showAgain();
        return;
    }
    if (!session.commit(form)) {
        form.reply(result);
        return;
    }
    // The SNMPv3 user: the algorithms and the pass-phrase flag first, the user and its two
    // pass phrases last (the agent makes the user from them).
    if (p.level >= 4) {
        dmSetUint32(cKeySnmpV3Default, 1, 0);
    } else if (!(p.auth == kMask && p.priv == kMask && p.user == str(cKeySnmpV3User, kUserMax))) {
        bool refused = dmSetUint32(cKeySnmpV3AuthAlgorithmKey, p.authAlg, 0) < 0;
        refused |= dmSetUint32(cKeySnmpV3PrivAlgorithmKey, p.privAlg, 0) < 0;
        refused |= dmSetUint32(cKeySnmpV3PassPhraseKey, 1, 0) < 0;
        refused |= dmSetString(cKeySnmpV3User, p.user.c_str(), 0) < 0;
        refused |= dmSetUniCode(cKeySnmpV3AuthParameter, p.auth.data(), uint32_t(p.auth.size()), 0) < 0;
        refused |= dmSetUniCode(cKeySnmpV3PrivParameter, p.priv.data(), uint32_t(p.priv.size()), 0) < 0;
        if (refused) form.addMessage(kMsgV3Refused);
    }
    form.reply(result);
}

}  // namespace

const FormHandlers kSnmpForms[] = {
    {"snmpcredsForm", serveSnmp, submitSnmp},
    {nullptr, nullptr, nullptr},
};

}  // namespace forms
