// The flex menu's widgets, with their text (DDE) and XML forms, and the menu's context.
#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/dm/dm.h"
#include "config/keys/tm_keys.h"
#include "config/lm/lm.h"
#include "config/tm/tm.h"
#include "menus/flex_menu.h"
#include "menus/std_menu.h"
#include "platform/ezj/ezj.h"
#include "platform/os/os.h"
#include "security/security.h"

namespace menus {

namespace {
constexpr uint16_t kWidgetHelp = 0x07A1;
constexpr int kWriterWaitMs = 3000, kWriterPollMs = 100;
constexpr int kResetPriority = 51, kResetStack = 16384;
constexpr int kLogCommit = LM_ERROR;
thread_local uint32_t g_next_id = 0;

// A number in the usual literal forms (decimal, 0x hexadecimal) that is the whole text.
bool parseNumber(const std::string& text, uint32_t* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    unsigned long v = strtoul(text.c_str(), &end, 0);
    if (errno || *end || text[0] == '-' || v > 0xffffffffUL) return false;
    *out = uint32_t(v);
    return true;
}

int securityResetTask(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                      intptr_t) {
    secUtils_securityResetControlPanel(nullptr);
    return 0;
}
int dot1xResetTask(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                   intptr_t) {
    secUtils_resetDot1x(nullptr);
    return 0;
}
}  // namespace

void restartElementIds() { g_next_id = 0; }

// ---- the context ----

MenuContext::MenuContext(FlexMenuPage* root, int) : root_(root) {
    uint32_t status = 0;
    transaction_ = tmOpenSession(TM_CFG_PANEL | TM_MODE_READ_ONLY, &status);
    if (transaction_) {
        root_->sysDataBind(this);
        refresh();
    }
}

MenuContext::~MenuContext() {
    if (transaction_) tmAbort(transaction_);
}

void MenuContext::refresh() {
    root_->sysDataInit();
    root_->resetGUI(0);
    readWrite_ = false;
}

void MenuContext::refresh_menu() {
    root_->sysDataInit();
    readWrite_ = true;
}

bool MenuContext::enableReadWrite() {
    if (readWrite_ && transaction_) return true;
    uint32_t status = 0;
    TransactionManager* writer = tmOpenSession(TM_CFG_PANEL | TM_MODE_READ_WRITE, &status);
    // Another configurator writes: wait a moment for it to finish.
    for (int waited = 0; !writer && waited < kWriterWaitMs; waited += kWriterPollMs) {
        taskDelay(std::max(1, sysClkRateGet() * kWriterPollMs / 1000));
        uint32_t open = 1;
        if (dmGetUint32(pellKeyTMSessionStatus, &open, 0) >= 0 && open == 0)
            writer = tmOpenSession(TM_CFG_PANEL | TM_MODE_READ_WRITE, &status);
    }
    if (!writer) return false;
    if (transaction_) tmAbort(transaction_);
    transaction_ = writer;
    readWrite_ = true;
    return true;
}

void MenuContext::update() {
    readWrite_ = true;
    commit();
    if (!transaction_) {
        uint32_t status = 0;
        transaction_ = tmOpenSession(TM_CFG_USER | TM_MODE_READ_WRITE, &status);
        if (transaction_) refresh();
    }
}

int MenuContext::commit() {
    menuLock();
    bool committed = false;
    if (readWrite_) {
        uint32_t status = 0;
        if (!transaction_) transaction_ = tmOpenSession(TM_CFG_USER | TM_MODE_READ_WRITE, &status);
        if (transaction_) {
            uint32_t result = tmCommit(transaction_, &status);
            if (result != TM_OK)
                lmcLog(kLogCommit, 0, __FILE__, __LINE__, 0, result, status, "menus: the panel's commit gave 0x%x",
                       unsigned(result));
            transaction_ = nullptr;
            committed = true;
            if (securityReset)
                taskSpawn("tsecurityReset", kResetPriority, 0, kResetStack, securityResetTask, 0, 0, 0, 0, 0, 0, 0, 0,
                          0, 0);
            else if (dot1xReset)
                taskSpawn("t8021XReset", kResetPriority, 0, kResetStack, dot1xResetTask, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                          0);
        }
    }
    menuUnlock();
    if (committed) {
        // Later edits of the same menu go into a transaction of their own again.
        securityReset = dot1xReset = false;
        readWrite_ = false;
        uint32_t status = 0;
        transaction_ = tmOpenSession(TM_CFG_PANEL | TM_MODE_READ_ONLY, &status);
        if (transaction_) root_->sysDataInit();
    }
    return 0;
}

int MenuContext::get(uint32_t key, uint32_t* value) {
    if (!transaction_) return -1;
    return tmReadOk(tmGetValue(transaction_, key, value, sizeof *value, 0, 0)) ? 0 : -1;
}

int MenuContext::set(uint32_t key, uint32_t value) {
    if (!transaction_ || !readWrite_) return -1;
    return tmSetValue(transaction_, key, &value, sizeof value, 0, 0) == TM_OK ? 0 : -1;
}

int MenuContext::getText(uint32_t key, std::string* text, int length) {
    if (!transaction_) return -1;
    std::vector<char> b(size_t(length) + 1, 0);
    if (!tmReadOk(tmGetValue(transaction_, key, b.data(), uint32_t(length), 0, 0))) return -1;
    *text = std::string(b.data(), strnlen(b.data(), size_t(length)));
    return 0;
}

int MenuContext::setText(uint32_t key, const std::string& text) {
    if (!transaction_ || !readWrite_) return -1;
    std::string t = text;
    return tmSetValue(transaction_, key, &t[0], uint32_t(t.size() + 1), 0, 0) == TM_OK ? 0 : -1;
}

// ---- the base ----

MenuEntry::MenuEntry(uint16_t label, uint16_t help) : label_(label), help_(help), id_(g_next_id += 4) {}

void MenuEntry::labels(MenuResponse* r) const {
    r->label = nlsText(label_, r->language);
    r->help = help_ ? nlsText(help_, r->language) : "";
    r->dde.label = quoted(r->label);
    r->dde.help = quoted(r->help);
    r->set = true;
}

void MenuEntry::LookupSelectionDDE(const std::string&, MenuResponse* r) {
    GetDDE(r);
    r->error = true;
}

void MenuEntry::SetDDE(const std::string&, MenuResponse* r) {
    GetDDE(r);
    r->error = true;
}

namespace {

class MenuInputWidget : public MenuEntry {
public:
    MenuInputWidget(uint16_t label, MenuSystemData b) : MenuEntry(label, kWidgetHelp), b_(std::move(b)) {}
    void sysDataInit() override {
        load();
        dirty_ = false;
    }
    void applyGUIChange() {
        result_ = store();
        if (result_ < 0) load();
        dirty_ = true;
    }

protected:
    virtual void load() = 0;
    virtual int store() = 0;
    bool hidden() { return b_.opaque && context_ && b_.opaque(*context_); }
    void control(XMLReportInfo& x) {
        if (!hidden()) return;
        x.writer.start("control");
        x.writer.attrib("vis", "hidden");
        x.writer.end("control");
    }
    void labelElement(XMLReportInfo& x) {
        x.label = nlsText(label_, x.language);
        x.writer.start("label");
        x.writer.text(x.label.c_str());
        x.writer.end("label");
    }
    void valueElement(XMLReportInfo& x, const std::string& v) {
        x.writer.start("value");
        x.writer.text(v.c_str());
        x.writer.end("value");
    }
    void common(MenuResponse* r) {
        labels(r);
        if (hidden()) r->hide();
    }
    MenuSystemData b_;
    bool dirty_ = false;
    int result_ = 0;
};

class MenuNumberWidget : public MenuInputWidget {
public:
    MenuNumberWidget(uint16_t label, uint32_t mn, uint32_t mx, MenuSystemData b)
        : MenuInputWidget(label, std::move(b)), min_(mn), max_(mx < mn ? mn : mx) {}
    void GetDDE(MenuResponse* r) override {
        common(r);
        r->value = std::to_string(value_);
        r->dde.type = "uint32";
        char e[200];
        snprintf(e, sizeof e, "value=%u, min=%u, max=%u, single-step=1, large-step=%d, wrap=1, format=dec, percent=0",
                 value_, min_, max_, 10);
        r->dde.extra = e;
    }
    void SetDDE(const std::string& t, MenuResponse* r) override {
        unsigned v = 0;
        int used = 0;
        if (sscanf(t.c_str(), "value=%u%n", &v, &used) == 1 && !t[size_t(used)] && v >= min_ && v <= max_) {
            value_ = v;
            applyGUIChange();
            GetDDE(r);
            r->error = false;
        } else {
            GetDDE(r);
            r->error = true;
        }
    }
    void GetXML(XMLReportInfo& x) override {
        x.writer.start("spinner");
        x.writer.attrib("minimum", unsigned(min_));
        x.writer.attrib("maximum", unsigned(max_));
        control(x);
        labelElement(x);
        valueElement(x, std::to_string(value_));
        x.writer.end("spinner");
    }
    void SetXML(const std::string& v, XMLReportInfo& x) override {
        uint32_t n = 0;
        if (parseNumber(v, &n) && n >= min_ && n <= max_) {
            value_ = n;
            applyGUIChange();
            x.error = result_ < 0;
        } else {
            x.error = true;
        }
        GetXML(x);
    }

private:
    void load() override {
        if (b_.get && context_) value_ = b_.get(*context_);
        if (value_ < min_) value_ = min_;
        if (value_ > max_) value_ = max_;
    }
    int store() override { return b_.put && context_ ? b_.put(*context_, value_) : -1; }
    uint32_t value_ = 0, min_, max_;
};

class MenuIpAddrWidget : public MenuInputWidget {
public:
    using MenuInputWidget::MenuInputWidget;
    void GetDDE(MenuResponse* r) override {
        common(r);
        r->dde.type = "ipaddr";
        r->dde.extra = "value=" + dotted(value_);
    }
    void SetDDE(const std::string& t, MenuResponse* r) override {
        uint32_t v = 0;
        bool ok = t.rfind("value=", 0) == 0 && parseDotted(t.c_str() + 6, &v);
        if (ok) {
            value_ = v;
            applyGUIChange();
        }
        GetDDE(r);
        r->error = !ok || result_ < 0;
    }
    void GetXML(XMLReportInfo& x) override {
        x.writer.start("ip-address");
        control(x);
        labelElement(x);
        valueElement(x, dotted(value_));
        x.writer.end("ip-address");
    }
    void SetXML(const std::string& v, XMLReportInfo& x) override {
        uint32_t a = 0;
        if (parseDotted(v.c_str(), &a)) {
            value_ = a;
            applyGUIChange();
            x.error = result_ < 0;
        } else {
            x.error = true;
        }
        GetXML(x);
    }

private:
    void load() override {
        if (b_.get && context_) value_ = b_.get(*context_);
    }
    int store() override { return b_.put && context_ ? b_.put(*context_, value_) : -1; }
    uint32_t value_ = 0;
};

class MenuChoiceWidget : public MenuInputWidget {
public:
    MenuChoiceWidget(uint16_t label, MenuSystemData b) : MenuInputWidget(label, std::move(b)) {
        if (!b_.table) b_.table = &MenuSelectionDummyTable;
    }
    void GetDDE(MenuResponse* r) override {
        common(r);
        r->value = b_.table->textAt(index_, r->language);
        r->dde.type = "selection";
        char e[64];
        snprintf(e, sizeof e, ", index=%d, min=0, max=%d", index_, highest());
        r->dde.extra = "value=" + quoted(r->value) + e;
        if (b_.table->yesNo) r->dde.extra += b_.table->dataAt(index_) == 1 ? ", format=yes" : ", format=no";
    }
    void SetDDE(const std::string& t, MenuResponse* r) override {
        unsigned v = 0;
        int used = 0;
        bool ok = false;
        if (sscanf(t.c_str(), "index=%u%n", &v, &used) == 1 && !t[size_t(used)] && int(v) <= highest()) {
            ok = true;
        } else if (b_.table->yesNo && (t == "format=yes" || t == "format=no")) {
            v = unsigned(b_.table->indexFor(t == "format=yes" ? 1 : 0));
            ok = true;
        }
        if (ok) {
            index_ = int(v);
            applyGUIChange();
        }
        GetDDE(r);
        r->error = !ok;
    }
    void LookupSelectionDDE(const std::string& t, MenuResponse* r) override {
        unsigned v = 0;
        int used = 0;
        labels(r);
        if (sscanf(t.c_str(), "index=%u%n", &v, &used) != 1 || t[size_t(used)] || int(v) > highest()) {
            GetDDE(r);
            r->error = true;
            return;
        }
        r->value = b_.table->textAt(int(v), r->language);
        r->dde.type = "lkup_sel";
        r->dde.extra = "index=" + std::to_string(v) + ", value=" + quoted(r->value);
    }
    void GetXML(XMLReportInfo& x) override {
        x.writer.start("choice");
        x.writer.attrib("mode", "exclusive");
        x.writer.attrib("valueType", "index");
        control(x);
        labelElement(x);
        valueElement(x, std::to_string(index_));
        x.writer.start("optionList");
        for (int i = 0; i <= highest(); ++i) {
            x.writer.start("option");
            x.writer.attrib("key", unsigned(i));
            x.writer.text(b_.table->textAt(i, x.language).c_str());
            x.writer.end("option");
        }
        x.writer.end("optionList");
        x.writer.end("choice");
    }
    void SetXML(const std::string& v, XMLReportInfo& x) override {
        uint32_t n = 0;
        if (parseNumber(v, &n) && int(n) <= highest()) {
            index_ = int(n);
            applyGUIChange();
            x.error = result_ < 0;
        } else {
            x.error = true;
        }
        GetXML(x);
    }

private:
    int highest() const { return b_.table->count - 1; }
    void load() override {
        if (b_.get && context_) index_ = b_.table->indexFor(b_.get(*context_));
        else index_ = 0;
    }
    int store() override { return b_.put && context_ ? b_.put(*context_, b_.table->dataAt(index_)) : -1; }
    int index_ = 0;
};

class MenuTextBoxWidget : public MenuInputWidget {
public:
    MenuTextBoxWidget(uint16_t label, TextRules rules, MenuSystemData b)
        : MenuInputWidget(label, std::move(b)), kind_(rules.kind), max_(std::min(rules.maxLength, 64)) {
        textMakeVector(rules.allow, rules.deny);
    }
    void GetDDE(MenuResponse* r) override {
        common(r);
        r->value = value_;
        r->dde.type = "user";
        r->dde.extra = "value=" + quoted(value_) + ", max-length=" + std::to_string(max_);
        if (!allowText_.empty()) r->dde.extra += ", allow=" + quoted(allowText_);
        if (!denyText_.empty()) r->dde.extra += ", deny=" + quoted(denyText_);
        if (kind_ == 1) r->dde.extra += ", stype=\"hostname\"";
        if (kind_ == 2) r->dde.extra += ", stype=\"ipv6\"";
    }
    void SetDDE(const std::string& t, MenuResponse* r) override {
        const std::string head = "value=\"";
        size_t end = t.rfind("value=\"", 0) == 0 ? t.find('"', head.size()) : std::string::npos;
        std::string v = end == std::string::npos ? std::string() : t.substr(head.size(), end - head.size());
        bool ok = end != std::string::npos && valid(v);
        if (ok) {
            value_ = v;
            applyGUIChange();
        }
        GetDDE(r);
        r->error = !ok || result_ < 0;
    }
    void GetXML(XMLReportInfo& x) override {
        x.writer.start("textbox");
        x.writer.attrib("maximumLength", unsigned(max_));
        control(x);
        labelElement(x);
        if (!allowText_.empty()) x.writer.literal(("<allow>" + escaped(allowText_) + "</allow>").c_str());
        if (!denyText_.empty()) x.writer.literal(("<deny>" + escaped(denyText_) + "</deny>").c_str());
        valueElement(x, value_);
        x.writer.end("textbox");
    }
    void SetXML(const std::string& v, XMLReportInfo& x) override {
        if (valid(v)) {
            value_ = v;
            applyGUIChange();
            x.error = result_ < 0;
        } else {
            x.error = true;
        }
        GetXML(x);
    }

private:
    static bool printable(char c) { return c >= ' ' && c <= '~'; }
    static std::string escaped(const std::string& t) {
        std::string out;
        for (unsigned char c : t) out += "&#" + std::to_string(c) + ";";
        return out;
    }
    void textMakeVector(const char* allow, const char* deny) {
        std::string all;
        if (!allow)
            for (char c = ' '; c <= '~'; ++c) all += c;
        for (char c : std::string(allow ? allow : all.c_str()))
            if (printable(c) && c != '"' && !allowed_[size_t(c)] && allowText_.size() < 128) {
                allowed_[size_t(c)] = true;
                if (allow) allowText_ += c;
            }
        for (char c : std::string(deny ? deny : ""))
            if (printable(c) && c != '"' && denyText_.size() < 128) {
                allowed_[size_t(c)] = false;
                denyText_ += c;
            }
    }
    bool valid(const std::string& v) const {
        if (int(v.size()) > max_) return false;
        for (char c : v)
            if (!printable(c) || !allowed_[size_t(c)]) return false;
        return true;
    }
    void load() override {
        if (b_.getText && context_) value_ = b_.getText(*context_);
    }
    int store() override { return b_.putText && context_ ? b_.putText(*context_, value_) : -1; }
    bool allowed_[128] = {};
    std::string allowText_, denyText_, value_;
    int kind_, max_;
};

}  // namespace

MenuEntry* numberWidget(uint16_t l, uint32_t mn, uint32_t mx, MenuSystemData b) {
    return new MenuNumberWidget(l, mn, mx, std::move(b));
}
MenuEntry* addressWidget(uint16_t l, MenuSystemData b) { return new MenuIpAddrWidget(l, std::move(b)); }
MenuEntry* choiceWidget(uint16_t l, MenuSystemData b) { return new MenuChoiceWidget(l, std::move(b)); }
MenuEntry* textWidget(uint16_t l, TextRules r, MenuSystemData b) { return new MenuTextBoxWidget(l, r, std::move(b)); }

}  // namespace menus
