// The standard menu's node kinds.
// Private to menus/ and its tests.
#pragma once

#include <functional>

#include "menus/std_menu.h"

namespace menus {

// A number edited with increment and decrement (and the base of the other value nodes).
class StdMenuEntryNumber : public StdMenuEntry {
public:
    StdMenuEntryNumber(uint16_t label, uint32_t minimum, uint32_t maximum, uint32_t key, bool writeAtOnce);
    void sysDataInitialize() override;
    int sysDataSetTcpData(TransactionManager* s) override;
    void sysDataSetDirect() override;
    void userValueReset(int direction) override;
    void userValueSetData() override;
    bool userValueSetData(const std::string& text, MenuResponse* r) override;
    void userValueGetReport(MenuResponse* r) override;
    int command(int code) override;
    virtual void userValueIncrement();
    virtual void userValueDecrement();
    bool isSet() const { return edit_ == stored_; }

protected:
    bool tcpKey() const { return key_ && ((key_ >> 16) & 0xff) == 0x01; }
    uint32_t step_ = 10, stored_ = 0, edit_ = 0, min_, max_, key_;
    bool dirty_ = false, writeAtOnce_;
};

// An IPv4 address edited one octet at a time; "short" names it in reports.
class StdMenuEntryIpAddress : public StdMenuEntryNumber {
public:
    using StdMenuEntryNumber::userValueSetData;
    StdMenuEntryIpAddress(uint16_t label, const char* shortName, uint32_t key);
    void sysDataInitialize() override;
    int sysDataSetTcpData(TransactionManager* s) override;
    void sysDataSetDirect() override;
    void userValueReset(int direction) override;
    bool userValueSetData(const std::string& text, MenuResponse* r) override;
    void userValueGetReport(MenuResponse* r) override;
    int command(int code) override;
    void userValueIncrement() override;
    void userValueDecrement() override;

private:
    std::string short_;
    int position_ = 0;
};

// A choice among the rows of a table.
class StdMenuEntryDataSelection : public StdMenuEntryNumber {
public:
    using StdMenuEntryNumber::userValueSetData;
    StdMenuEntryDataSelection(uint16_t label, const MenuSelectionTable* table);
    void sysDataInitialize() override {}
    int sysDataSetTcpData(TransactionManager*) override { return 0; }
    void sysDataSetDirect() override {}
    bool userValueSetData(const std::string& text, MenuResponse* r) override;
    void userValueGetReport(MenuResponse* r) override;
    void tableGetReport(MenuResponse* r, int index);
    int storedIndex() const { return int(stored_); }
    void showIndex(int index) { stored_ = edit_ = uint32_t(index); }

protected:
    const MenuSelectionTable* table_;
};

// A choice that other nodes depend on: "on" is the index of its on value.
class StdMenuEntrySwitch : public StdMenuEntryDataSelection {
public:
    StdMenuEntrySwitch(uint16_t label, const MenuSelectionTable* table, uint32_t onValue)
        : StdMenuEntryDataSelection(label, table), on_(table->indexFor(onValue)) {}
    virtual bool isSwitchDenied() const { return int(stored_) != on_; }

protected:
    int on_;
};

// A yes/no switch that shows no on entry and closes what follows while no.
class StdMenuEntryPrompt : public StdMenuEntrySwitch {
public:
    StdMenuEntryPrompt(uint16_t label, uint32_t onValue) : StdMenuEntrySwitch(label, &MenuEntryYesNoTable, onValue) {}
    void userValueReset(int direction) override;
    bool isClosed(int) const override { return isSwitchDenied(); }
};

// The prompt that opens the whole menu, with a hidden phase for the printer-link option.
class StdMenuEntryGate : public StdMenuEntryPrompt {
public:
    using StdMenuEntryPrompt::userValueSetData;
    explicit StdMenuEntryGate(uint16_t label) : StdMenuEntryPrompt(label, 1) {}
    void userValueReset(int direction) override;
    void userValueSetData() override;
    int command(int code) override;
    bool isClosed(int a) const override { return hidden_ || StdMenuEntryPrompt::isClosed(a); }
    static constexpr int kHiddenModeCount = 7;

private:
    int count_ = 0;
    bool hidden_ = false;
};

// One bit of the session's protocol-state word.
class StdMenuEntryProtocolEnable : public StdMenuEntrySwitch {
public:
    using StdMenuEntrySwitch::userValueSetData;
    StdMenuEntryProtocolEnable(uint16_t label, uint32_t bit)
        : StdMenuEntrySwitch(label, &MenuEntryProtocolEnbaleTable, 1), bit_(bit) {}
    void setSession(StdMenuSession* s) override { session_ = s; }
    void sysDataInitialize() override { userValueReset(0); }
    void userValueReset(int direction) override;
    void userValueSetData() override;

private:
    uint32_t bit_;
    StdMenuSession* session_ = nullptr;
};

// One IPv4 configuration method: yes while the session's method is this one.
class StdMenuEntryTcpAutoConfig : public StdMenuEntryPrompt {
public:
    using StdMenuEntryPrompt::userValueSetData;
    StdMenuEntryTcpAutoConfig(uint16_t label, uint32_t method) : StdMenuEntryPrompt(label, 1), method_(method) {}
    void setSession(StdMenuSession* s) override;
    void sysDataInitialize() override { userValueReset(0); }
    void userValueReset(int direction) override;
    void userValueSetData() override;
    bool isSwitchDenied() const override;
    bool isClosed(int) const override { return !isSwitchDenied(); }

private:
    uint32_t method_;
    StdMenuSession* session_ = nullptr;
};

// A data selection whose value lives in a binding.
struct StdMESysData {
    std::function<uint32_t()> init;                       // the value to show
    std::function<void(uint32_t)> set;                    // on select
    std::function<int(TransactionManager*)> commit;       // 1 when it staged something
    std::function<bool()> isOpaque;
    std::function<void()> direct;                         // a direct-list write at commit
};

class StdMEDataSelection : public StdMenuEntryDataSelection {
public:
    using StdMenuEntryDataSelection::userValueSetData;
    StdMEDataSelection(uint16_t label, const MenuSelectionTable* table, StdMESysData binding)
        : StdMenuEntryDataSelection(label, table), binding_(std::move(binding)) {}
    void sysDataInitialize() override;
    int sysDataSetTcpData(TransactionManager* s) override;
    void sysDataSetDirect() override;
    void userValueSetData() override;
    void userValueGetReport(MenuResponse* r) override;

private:
    StdMESysData binding_;
};

// A branch shown while its switch is on (showWhen 1) or off (0).
class LinkedBranch : public StdMenuBranch {
public:
    LinkedBranch(const char* name, const StdMenuEntrySwitch* control, bool showWhen)
        : StdMenuBranch(name), control_(control), showWhen_(showWhen) {}
    void userValueGetReport(MenuResponse* r) override;

private:
    const StdMenuEntrySwitch* control_;
    bool showWhen_;
};

// One DNS server: hidden while an automatic method holds the address.
class StdMenuTcpCfgDNS : public StdMenuBranch {
public:
    StdMenuTcpCfgDNS(const char* name, uint32_t key);
    void setSession(StdMenuSession* s) override {
        StdMenuBranch::setSession(s);
        session_ = s;
    }
    void userValueGetReport(MenuResponse* r) override;

private:
    bool readable_;
    StdMenuSession* session_ = nullptr;
};

}  // namespace menus
