// The flex menu's widgets, with their text (DDE) and XML forms.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "menus/flex_menu.h"

namespace menus {

namespace {
constexpr uint16_t kWidgetHelp = 0x07A1;
constexpr uint32_t kLargeStep = 10;
thread_local uint32_t g_next_id = 0;


}  // namespace

void restartElementIds() { g_next_id = 0; }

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
        r->dde.extra = numberAttributes(value_, min_, max_, kLargeStep);
    }
    void SetDDE(const std::string& t, MenuResponse* r) override {
        uint32_t v = 0;
        if (parseField(t, "value", &v) && v >= min_ && v <= max_) {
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
        if (parseLiteral(v.c_str(), &n) && n >= min_ && n <= max_) {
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
        r->dde.extra = "value=" + quoted(r->value) + e + yesNoFormat(*b_.table, index_);
    }
    void SetDDE(const std::string& t, MenuResponse* r) override {
        uint32_t v = 0;
        bool ok = highest() >= 0 && parseChoice(t, *b_.table, uint32_t(highest()), &v);
        if (ok) {
            index_ = int(v);
            applyGUIChange();
        }
        GetDDE(r);
        r->error = !ok;
    }
    void LookupSelectionDDE(const std::string& t, MenuResponse* r) override {
        uint32_t v = 0;
        labels(r);
        if (!parseField(t, "index", &v) || int(v) > highest()) {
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
        if (parseLiteral(v.c_str(), &n) && int(n) <= highest()) {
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
