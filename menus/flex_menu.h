// The flex menu: pages of widgets bound to configuration keys through one transaction, walked
// with short text commands or reported and set with XML documents.
// Private to menus/ and its tests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "menus/menu_text.h"
#include "platform/zktools/zktools.h"

class TransactionManager;

namespace menus {

class FlexMenuPage;

// The transaction of one menu: read-only while the user looks, read-write from the first set.
class MenuContext {
public:
    MenuContext(FlexMenuPage* root, int);
    ~MenuContext();
    bool isActive() const { return transaction_ != nullptr; }
    TransactionManager* transaction() const { return transaction_; }
    bool enableReadWrite();
    void refresh();
    void refresh_menu();
    void update();
    int commit();
    // Reads and stages through the transaction: 0, or -1.
    int get(uint32_t key, uint32_t* value);
    int set(uint32_t key, uint32_t value);
    int getText(uint32_t key, std::string* text, int length);
    int setText(uint32_t key, const std::string& text);

    bool securityReset = false, dot1xReset = false;
    uint32_t taskMask = 0;

private:
    FlexMenuPage* root_;
    bool readWrite_ = false;
    TransactionManager* transaction_ = nullptr;
};

struct XMLReportInfo {
    int language = kEnglish, country = 102;
    std::string label, value;
    zkTools::xmlwriter writer{1024};
    bool error = false;
};

class MenuEntry {
public:
    MenuEntry(uint16_t label, uint16_t help);
    virtual ~MenuEntry() = default;
    virtual void sysDataBind(MenuContext* c) { context_ = c; }
    virtual void sysDataInit() {}
    virtual void resetGUI(int) {}
    virtual void LookupSelectionDDE(const std::string&, MenuResponse* r);
    virtual void GetDDE(MenuResponse* r) = 0;
    virtual void SetDDE(const std::string&, MenuResponse* r);
    virtual void ShortReportXML(XMLReportInfo& x) { GetXML(x); }
    virtual void GetXML(XMLReportInfo& x) = 0;
    virtual void SetXML(const std::string&, XMLReportInfo& x) { x.error = true; }
    virtual FlexMenuPage* getPagePointer() { return nullptr; }
    uint32_t id() const { return id_; }
    uint16_t label() const { return label_; }

protected:
    void labels(MenuResponse* r) const;
    uint16_t label_, help_;
    uint32_t id_;
    MenuContext* context_ = nullptr;
};

class FlexMenuPage : public MenuEntry {
public:
    FlexMenuPage(uint16_t label, std::function<bool(MenuContext&)> hideWhen = nullptr);
    void add(MenuEntry* e) { children_.emplace_back(e); }
    void sysDataBind(MenuContext* c) override;
    void sysDataInit() override;
    void resetGUI(int direction) override;
    void GetDDE(MenuResponse* r) override;
    void GetXML(XMLReportInfo& x) override { report(x, kFull); }
    void ShortReportXML(XMLReportInfo& x) override { report(x, kShort); }
    FlexMenuPage* getPagePointer() override { return this; }
    virtual bool decideToHide() { return hideWhen_ && context_ && hideWhen_(*context_); }
    int getSize() const;
    // The deepest open page.
    FlexMenuPage* currentPage() { return open_ ? open_->currentPage() : this; }
    bool hasOpen() const { return open_ != nullptr; }
    void closeAll();
    bool exitPage();
    bool setNewPage(uint32_t id);
    MenuEntry* child(uint32_t id) const;
    // Moves the cursor: 0 first, 1 next, -1 previous; false at an end.
    bool move(int how);
    void navigationReport(MenuResponse* r);
    void focusOn(uint32_t id);
    std::string remark;
    // Depth-first search for an element below this page; its page in *holder.
    MenuEntry* find(uint32_t id, const FlexMenuPage* skip, FlexMenuPage** holder);

private:
    enum Size { kFull, kShort, kLabelOnly };
    void report(XMLReportInfo& x, Size size);
    std::vector<std::unique_ptr<MenuEntry>> children_;
    int focus_ = 0, cursor_ = 0;
    FlexMenuPage* open_ = nullptr;
    std::function<bool(MenuContext&)> hideWhen_;
};

enum FlexMenuCmd : uint8_t {
    kFlexRoot = 0x82, kFlexTitle = 0x83, kFlexEnter = 0x84, kFlexLeave = 0x85, kFlexFirst = 0x86,
    kFlexNext = 0x87, kFlexPrevious = 0x88, kFlexLookup = 0x89, kFlexSet = 0x8A, kFlexSet2 = 0x8B,
    kFlexLocale = 0x8E, kFlexAll = 0x8F, kFlexElement = 0x90, kFlexSetElement = 0x91,
};

class FlexMenuSession {
public:
    FlexMenuSession(int type, int);
    ~FlexMenuSession();
    int command(uint8_t code, const std::string& text, MenuResponse* r);
    int commandXML(uint8_t code, const std::string& text, XMLReportInfo& x);
    int commit() { return context_->commit(); }
    bool isBusyMenu() const { return !context_->isActive(); }

private:
    MenuEntry* locate(uint32_t id);
    std::unique_ptr<FlexMenuPage> root_;
    std::unique_ptr<MenuContext> context_;
    FlexMenuPage* lastFound_ = nullptr;
    int language_ = kEnglish, country_ = 102;
};

// The page tree (busy: the tree shown while another configurator holds the configuration).
std::unique_ptr<FlexMenuPage> buildFlexRoot(bool busy);
// Starts numbering the elements of a new session.
void restartElementIds();

// The widgets.
struct MenuSystemData {
    const MenuSelectionTable* table = nullptr;
    std::function<uint32_t(MenuContext&)> get;
    std::function<int(MenuContext&, uint32_t)> put;
    std::function<std::string(MenuContext&)> getText;
    std::function<int(MenuContext&, const std::string&)> putText;
    std::function<bool(MenuContext&)> opaque;
};

enum class WidgetKind { kNumber, kAddress, kChoice, kText };

struct TextRules {
    int maxLength = 64;
    const char* allow = nullptr;
    const char* deny = nullptr;
    int kind = 0;   // 0 user, 1 host name, 2 IPv6
};

MenuEntry* numberWidget(uint16_t label, uint32_t minimum, uint32_t maximum, MenuSystemData b);
MenuEntry* addressWidget(uint16_t label, MenuSystemData b);
MenuEntry* choiceWidget(uint16_t label, MenuSystemData b);
MenuEntry* textWidget(uint16_t label, TextRules rules, MenuSystemData b);

}  // namespace menus
