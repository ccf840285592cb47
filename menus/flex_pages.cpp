// The flex menu's pages and its session: navigation, titles, element search and the XML
// commands with their parsers.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/dm/dm.h"
#include "config/keys/printerlink_keys.h"
#include "config/nls/nls.h"
#include "menus/flex_menu.h"
#include "printerlink/printerlink.h"

namespace menus {

namespace {
constexpr size_t kWholeMenuReserve = 16384, kElementReserve = 180;


// <locale languageID="N" countryID="N"/> (or the names, which are not applied).
class LocaleParser : public zkTools::XMLEventDispatcher {
public:
    void startElement(const char* name, const char** a) override {
        if (depth_++ || strcmp(name, "locale") != 0) {
            bad_ = true;
            return;
        }
        int n = 0;
        bool lang = false, country = false, langId = false, countryId = false;
        for (; a[n]; n += 2) {
            if (!strcmp(a[n], "language")) lang = true;
            else if (!strcmp(a[n], "country")) country = true;
            else if (!strcmp(a[n], "languageID")) langId = parseLiteral(a[n + 1], &language);
            else if (!strcmp(a[n], "countryID")) countryId = parseLiteral(a[n + 1], &countryCode);
            else bad_ = true;
        }
        if (n != 4) bad_ = true;
        numeric = langId && countryId;
        if (!numeric && !(lang && country)) bad_ = true;
    }
    void endElement(const char*) override { --depth_; }
    void characterData(const char* t, int n) override {
        for (int i = 0; i < n; ++i)
            if (!isspace(static_cast<unsigned char>(t[i]))) bad_ = true;
    }
    bool ok() const { return !bad_; }
    bool numeric = false;
    uint32_t language = kEnglish, countryCode = 102;

private:
    int depth_ = 0;
    bool bad_ = false;
};

// <elem id="N"><value>text</value></elem>
class SetElementParser : public zkTools::XMLEventDispatcher {
public:
    void startElement(const char* name, const char** a) override {
        ++depth_;
        if (depth_ == 1) {
            if (strcmp(name, "elem") != 0) bad_ = true;
            bool id = false;
            for (int n = 0; a[n]; n += 2)
                if (!strcmp(a[n], "id")) id = parseLiteral(a[n + 1], &elementId);
            if (!id) bad_ = true;
        } else if (depth_ == 2 && !strcmp(name, "value")) {
            inValue_ = true;
            sawValue = true;
        }
    }
    void endElement(const char*) override {
        if (depth_ == 2 && inValue_) {
            inValue_ = false;
            valueDone_ = true;
        }
        if (--depth_ == 0) closed_ = true;
    }
    void characterData(const char* t, int n) override {
        if (inValue_ && !valueDone_) value.append(t, size_t(n));
    }
    bool ok() const { return !bad_ && closed_ && sawValue; }
    uint32_t elementId = 0;
    std::string value;
    bool sawValue = false;

private:
    int depth_ = 0;
    bool inValue_ = false, valueDone_ = false, bad_ = false, closed_ = false;
};

uint32_t textId(const std::string& text, size_t* after) {
    unsigned id = 0;
    int used = 0;
    if (sscanf(text.c_str(), "id=0x%x%n", &id, &used) != 1) return 0;
    *after = size_t(used);
    return id & ~3u;
}
}  // namespace

// ---- pages ----

FlexMenuPage::FlexMenuPage(uint16_t label, std::function<bool(MenuContext&)> hideWhen)
    : MenuEntry(label, 0), hideWhen_(std::move(hideWhen)) {}

void FlexMenuPage::sysDataBind(MenuContext* c) {
    context_ = c;
    for (auto& e : children_) e->sysDataBind(c);
}

void FlexMenuPage::sysDataInit() {
    for (auto& e : children_) e->sysDataInit();
}

void FlexMenuPage::resetGUI(int direction) {
    cursor_ = focus_ = 0;
    open_ = nullptr;
    for (auto& e : children_) e->resetGUI(direction);
}

int FlexMenuPage::getSize() const {
    if (children_.size() == 1 && nlsText(children_[0]->label(), kEnglish) == "TESSALINK MENU") return 7;
    return int(children_.size());
}

void FlexMenuPage::GetDDE(MenuResponse* r) {
    labels(r);
    r->value.clear();
    r->dde.type = "page";
    if (decideToHide()) r->hide();
}

void FlexMenuPage::closeAll() {
    if (open_) open_->closeAll();
    open_ = nullptr;
}

bool FlexMenuPage::exitPage() {
    if (!open_) return false;
    if (!open_->exitPage()) open_ = nullptr;
    return true;
}

MenuEntry* FlexMenuPage::child(uint32_t id) const {
    for (auto& e : children_)
        if (e->id() == id) return e.get();
    return nullptr;
}

void FlexMenuPage::focusOn(uint32_t id) {
    for (size_t i = 0; i < children_.size(); ++i)
        if (children_[i]->id() == id) focus_ = int(i);
}

bool FlexMenuPage::setNewPage(uint32_t id) {
    MenuEntry* e = child(id);
    FlexMenuPage* page = e ? e->getPagePointer() : nullptr;
    if (!page) return false;
    open_ = page;
    page->resetGUI(0);
    focusOn(id);
    return true;
}

bool FlexMenuPage::move(int how) {
    if (children_.empty()) return false;
    if (how == 0) cursor_ = 0;
    else if (how > 0 && cursor_ + 1 < int(children_.size())) ++cursor_;
    else if (how < 0 && cursor_ > 0) --cursor_;
    else return false;
    children_[size_t(cursor_)]->resetGUI(how < 0 ? 1 : 0);
    return true;
}

void FlexMenuPage::navigationReport(MenuResponse* r) {
    if (children_.empty()) return;
    MenuEntry* e = children_[size_t(cursor_)].get();
    r->dde.id = e->id();
    e->GetDDE(r);
    r->dde.id = e->id();
    if (cursor_ == focus_) r->dde.focus = 1;
    r->first = cursor_ == 0;
    r->last = cursor_ + 1 == int(children_.size());
}

MenuEntry* FlexMenuPage::find(uint32_t id, const FlexMenuPage* skip, FlexMenuPage** holder) {
    for (auto& e : children_) {
        if (e->id() == id) {
            *holder = this;
            return e.get();
        }
        FlexMenuPage* p = e->getPagePointer();
        if (p && p != skip)
            if (MenuEntry* found = p->find(id, skip, holder)) return found;
    }
    return nullptr;
}

void FlexMenuPage::report(XMLReportInfo& x, Size size) {
    x.label = nlsText(label_, x.language);
    x.writer.start("menu");
    x.writer.attrib("function", "configuration");
    x.writer.attrib("security", "everybody");
    if (!remark.empty()) {
        x.writer.start("remark");
        x.writer.text(remark.c_str());
        x.writer.end("remark");
    }
    x.writer.start("label");
    x.writer.text(nlsText(label_, x.language).c_str());
    x.writer.end("label");
    if (size != kLabelOnly) {
        x.writer.start("elemList");
        for (auto& e : children_) {
            x.writer.start("elem");
            x.writer.attrib("id", e->id(), zkTools::xmlwriter::hexadecimal);
            FlexMenuPage* p = e->getPagePointer();
            if (size == kFull) e->GetXML(x);
            else if (p) p->report(x, kLabelOnly);
            else e->ShortReportXML(x);
            x.writer.end("elem");
        }
        x.writer.end("elemList");
    }
    x.writer.end("menu");
}

// ---- the session ----

FlexMenuSession::FlexMenuSession(int, int) {
    restartElementIds();
    root_ = buildFlexRoot(false);
    context_ = std::make_unique<MenuContext>(root_.get(), 0);
    if (!context_->isActive()) {
        context_.reset();
        restartElementIds();
        root_ = buildFlexRoot(true);
        context_ = std::make_unique<MenuContext>(root_.get(), 0);
        root_->sysDataBind(context_.get());
    }
    uint32_t raw = 0;
    dmGetUint32(printerlink::key::kLanguage, &raw, 0);
    language_ = nls_arch_brantle_ConvertBrantleLanguageId(int(raw & 0xffff));
    if (language_ == kEnglish && raw) language_ = printerlink::pruiPeripheral2PellLanMap(raw);
    if (language_ == 61) language_ = kEnglish;
    lastFound_ = root_.get();
}

FlexMenuSession::~FlexMenuSession() {
    context_.reset();
    root_.reset();
}

int FlexMenuSession::command(uint8_t code, const std::string& text, MenuResponse* r) {
    if (!r) return -1;
    *r = MenuResponse{};
    r->language = language_;
    r->first = r->last = false;
    FlexMenuPage* page = root_->currentPage();
    size_t after = 0;
    switch (code) {
    case kFlexRoot: root_->closeAll(); return 0;
    case kFlexTitle: {
        std::string label = nlsText(page->label(), language_);
        r->output = "title=" + quoted(label) + ", elements=" + std::to_string(page->getSize());
        if (page == root_.get()) r->output += ", root=1";
        return 0;
    }
    case kFlexEnter: {
        uint32_t id = textId(text, &after);
        if (!id || text.size() != after || !page->setNewPage(id)) r->error = true;
        break;
    }
    case kFlexLeave:
        if (!root_->exitPage()) r->error = true;
        break;
    case kFlexFirst:
    case kFlexNext:
    case kFlexPrevious:
        if (!page->move(code == kFlexFirst ? 0 : code == kFlexNext ? 1 : -1)) r->error = true;
        page->navigationReport(r);
        if (!r->error) r->output = r->dde.expand();
        break;
    case kFlexLookup:
    case kFlexSet:
    case kFlexSet2: {
        if (code != kFlexLookup && !context_->enableReadWrite()) {
            r->error = true;
            break;
        }
        uint32_t id = textId(text, &after);
        MenuEntry* e = id ? page->child(id) : nullptr;
        if (!e || text.compare(after, 2, ", ") != 0) {
            r->error = true;
            page->navigationReport(r);
            break;
        }
        std::string rest = text.substr(after + 2);
        r->dde.id = id;
        if (code == kFlexLookup) {
            e->LookupSelectionDDE(rest, r);
            r->output = r->dde.expand();
        } else {
            // A set answers with its flags only.
            page->focusOn(id);
            e->SetDDE(rest, r);
        }
        break;
    }
    default: return -1;
    }
    if (r->error) r->output.clear();
    return 0;
}

MenuEntry* FlexMenuSession::locate(uint32_t id) {
    FlexMenuPage* holder = nullptr;
    MenuEntry* e = lastFound_->find(id, nullptr, &holder);
    if (!e && lastFound_ != root_.get()) e = root_->find(id, lastFound_, &holder);
    if (e) lastFound_ = holder;
    return e;
}

int FlexMenuSession::commandXML(uint8_t code, const std::string& text, XMLReportInfo& x) {
    x.writer = zkTools::xmlwriter(1024);
    x.writer.pi("xml version=\"1.0\" encoding=\"utf-8\"");
    x.language = language_;
    x.country = country_;
    x.error = false;
    switch (code) {
    case kFlexAll:
        x.writer = zkTools::xmlwriter(int(kWholeMenuReserve));
        x.writer.pi("xml version=\"1.0\" encoding=\"utf-8\"");
        x.writer.start("elem");
        x.writer.attrib("id", root_->id(), zkTools::xmlwriter::hexadecimal);
        root_->GetXML(x);
        x.writer.end("elem");
        break;
    case kFlexElement: {
        size_t at = text.find("id=");
        std::string n = at == std::string::npos ? text : text.substr(at + 3);
        n = n.substr(0, n.find_first_of(" \"'/>&"));
        uint32_t id = 0;
        if (!parseLiteral(n.c_str(), &id)) {
            x.error = true;
            break;
        }
        id &= ~3u;
        MenuEntry* e = id == 0 ? root_.get() : locate(id);
        if (!e) {
            x.error = true;
            break;
        }
        x.writer = zkTools::xmlwriter(int(kElementReserve));
        x.writer.pi("xml version=\"1.0\" encoding=\"utf-8\"");
        x.writer.start("elem");
        x.writer.attrib("id", e->id(), zkTools::xmlwriter::hexadecimal);
        e->ShortReportXML(x);
        x.writer.end("elem");
        break;
    }
    case kFlexSetElement: {
        SetElementParser p;
        if (!p.parse(text.c_str(), int(text.size()), true) || !p.ok() || !context_->enableReadWrite()) {
            x.error = true;
            break;
        }
        uint32_t id = p.elementId & ~3u;
        MenuEntry* e = id == 0 ? nullptr : locate(id);
        if (!e) {
            x.error = true;
            break;
        }
        x.writer.start("elem");
        x.writer.attrib("id", e->id(), zkTools::xmlwriter::hexadecimal);
        e->SetXML(p.value, x);
        x.writer.end("elem");
        break;
    }
    case kFlexLocale: {
        LocaleParser p;
        if (!p.parse(text.c_str(), int(text.size()), true) || !p.ok() || !p.numeric) {
            x.error = true;
            break;
        }
        language_ = int(p.language);
        country_ = int(p.countryCode);
        x.writer = zkTools::xmlwriter(1024);
        return 0;
    }
    default: x.error = true;
    }
    if (x.error) x.writer = zkTools::xmlwriter(1024);
    return 0;
}

}  // namespace menus
