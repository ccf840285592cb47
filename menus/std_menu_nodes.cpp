#include "menus/std_menu_nodes.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "config/dm/dm.h"
#include "config/keys/printerlink_keys.h"
#include "config/tm/tm.h"

namespace menus {

namespace {
std::string decimal(uint32_t v) { return std::to_string(v); }
}  // namespace

void StdMenuEntry::userValueGetReport(MenuResponse* r) {
    r->label = nlsText(label_, r->language);
    r->dde.label = quoted(r->label);
    r->dde.type = "none";
    r->error = true;
}

// ---- branches ----

int StdMenuBranch::addEntry(StdMenuEntry* entry) {
    if (!entry || entry->getSize() < 1 || children_.size() >= kMaxChildren) {
        delete entry;
        return -1;
    }
    children_.emplace_back(entry);
    return 0;
}

void StdMenuBranch::sysDataInitialize() {
    for (auto& c : children_) c->sysDataInitialize();
}

int StdMenuBranch::sysDataSetTcpData(TransactionManager* s) {
    int n = 0;
    for (auto& c : children_) n += c->sysDataSetTcpData(s);
    return n;
}

void StdMenuBranch::sysDataSetDirect() {
    for (auto& c : children_) c->sysDataSetDirect();
}

void StdMenuBranch::setSession(StdMenuSession* s) {
    for (auto& c : children_) c->setSession(s);
}

void StdMenuBranch::userValueReset(int) {
    cursor_ = 0;
    if (!children_.empty()) current()->userValueReset(0);
}

int StdMenuBranch::command(int code) {
    if (children_.empty()) return 1;
    if (current()->command(code) == 0) return 0;
    if (code == kCmdNext) {
        if (cursor_ + 1 == int(children_.size()) || current()->isClosed(0)) return 1;
        ++cursor_;
        current()->userValueReset(0);
    } else if (code == kCmdPrevious) {
        if (cursor_ == 0) return 1;
        --cursor_;
        current()->userValueReset(1);
    }
    return 0;
}

void LinkedBranch::userValueGetReport(MenuResponse* r) {
    StdMenuBranch::userValueGetReport(r);
    if (control_->isSwitchDenied() == showWhen_) r->hide();
}

StdMenuTcpCfgDNS::StdMenuTcpCfgDNS(const char* name, uint32_t key) : StdMenuBranch(name) {
    uint32_t status = 0, address = 0;
    tmSession_t s = tmOpenSession(TM_MODE_READ_ONLY, &status);
    readable_ = s && tmReadOk(tmGetValue(s, key, &address, sizeof address, 0, 0));
    if (s) tmAbort(s);
}

void StdMenuTcpCfgDNS::userValueGetReport(MenuResponse* r) {
    StdMenuBranch::userValueGetReport(r);
    if (session_ && session_->method() != 0x8000 && readable_) r->hide();
}

// ---- numbers ----

StdMenuEntryNumber::StdMenuEntryNumber(uint16_t label, uint32_t minimum, uint32_t maximum, uint32_t key,
                                       bool writeAtOnce)
    : StdMenuEntry(label), min_(minimum), max_(maximum < minimum ? minimum : maximum), key_(key),
      writeAtOnce_(writeAtOnce) {
    stored_ = edit_ = min_;
}

void StdMenuEntryNumber::sysDataInitialize() {
    uint32_t v = min_;
    if (key_ && dmGetUint32(key_, &v, 0) < 0) v = stored_;
    stored_ = v;
    dirty_ = false;
    userValueReset(0);
}

int StdMenuEntryNumber::sysDataSetTcpData(TransactionManager* s) {
    if (!dirty_ || !tcpKey() || writeAtOnce_) return 0;
    uint32_t v = stored_;
    tmSetValue(s, key_, &v, sizeof v, 0, 0);
    return 1;
}

void StdMenuEntryNumber::sysDataSetDirect() {
    if (dirty_ && key_ && !tcpKey() && !writeAtOnce_) dmSetUint32(key_, stored_, 0);
}

void StdMenuEntryNumber::userValueReset(int) {
    if (stored_ < min_) stored_ = min_;
    if (stored_ > max_) stored_ = max_;
    edit_ = stored_;
}

void StdMenuEntryNumber::userValueSetData() {
    stored_ = edit_;
    dirty_ = true;
}

void StdMenuEntryNumber::userValueIncrement() { edit_ = edit_ >= max_ ? min_ : edit_ + 1; }
void StdMenuEntryNumber::userValueDecrement() { edit_ = edit_ <= min_ ? max_ : edit_ - 1; }

int StdMenuEntryNumber::command(int code) {
    switch (code) {
    case kCmdIncrement: userValueIncrement(); return 0;
    case kCmdDecrement: userValueDecrement(); return 0;
    case kCmdIncrementLarge:
        for (uint32_t i = 0; i < step_; ++i) userValueIncrement();
        return 0;
    case kCmdDecrementLarge:
        for (uint32_t i = 0; i < step_; ++i) userValueDecrement();
        return 0;
    case kCmdSelect: userValueSetData(); return 0;
    case kCmdNext:
    case kCmdPrevious: return 1;
    default: return 0;
    }
}

bool StdMenuEntryNumber::userValueSetData(const std::string& text, MenuResponse* r) {
    uint32_t v = 0;
    bool ok = parseField(text, "value", &v) && v >= min_ && v <= max_;
    if (ok) {
        edit_ = v;
        if (writeAtOnce_) {
            stored_ = v;
            if (key_) dmSetUint32(key_, v, 0);
        } else {
            userValueSetData();
        }
    }
    userValueGetReport(r);
    r->error = !ok;
    return ok;
}

void StdMenuEntryNumber::userValueGetReport(MenuResponse* r) {
    r->label = nlsText(label_, r->language);
    r->value = decimal(edit_);
    r->set = isSet();
    r->dde.label = quoted(r->label);
    r->dde.type = "uint32";
    r->dde.extra = numberAttributes(edit_, min_, max_, step_);
}

// ---- addresses ----

StdMenuEntryIpAddress::StdMenuEntryIpAddress(uint16_t label, const char* shortName, uint32_t key)
    : StdMenuEntryNumber(label, 0, 0xffffffffu, key, false), short_(shortName) {}

void StdMenuEntryIpAddress::sysDataInitialize() {
    uint32_t v = 0;
    if (key_ && dmGetIpAddr(key_, &v, 0) >= 0) stored_ = ntohl(v);
    dirty_ = false;
    edit_ = stored_;
    position_ = 0;
}

int StdMenuEntryIpAddress::sysDataSetTcpData(TransactionManager* s) {
    if (!dirty_ || !tcpKey()) return 0;
    uint32_t v = htonl(stored_);
    tmSetValue(s, key_, &v, sizeof v, 0, 0);
    return 1;
}

void StdMenuEntryIpAddress::sysDataSetDirect() {
    if (dirty_ && key_ && !tcpKey()) dmSetIpAddr(key_, htonl(stored_), 0);
}

void StdMenuEntryIpAddress::userValueReset(int direction) {
    edit_ = stored_;
    if (direction == 0) position_ = 0;
}

void StdMenuEntryIpAddress::userValueIncrement() {
    int shift = 8 * (3 - position_);
    uint32_t octet = ((edit_ >> shift) + 1) & 0xff;
    edit_ = (edit_ & ~(0xffu << shift)) | octet << shift;
}

void StdMenuEntryIpAddress::userValueDecrement() {
    int shift = 8 * (3 - position_);
    uint32_t octet = ((edit_ >> shift) + 255) & 0xff;
    edit_ = (edit_ & ~(0xffu << shift)) | octet << shift;
}

int StdMenuEntryIpAddress::command(int code) {
    if (code == kCmdNext || code == kCmdPrevious) {
        edit_ = stored_;
        if (code == kCmdNext) {
            if (position_ >= 3) return 1;
            ++position_;
        } else {
            if (position_ <= 0) return 1;
            --position_;
        }
        return 0;
    }
    return StdMenuEntryNumber::command(code);
}

bool StdMenuEntryIpAddress::userValueSetData(const std::string& text, MenuResponse* r) {
    uint32_t v = 0;
    bool ok = text.rfind("value=", 0) == 0 && parseDotted(text.c_str() + 6, &v);
    if (ok) {
        edit_ = v;
        userValueSetData();
    }
    userValueGetReport(r);
    r->error = !ok;
    return ok;
}

void StdMenuEntryIpAddress::userValueGetReport(MenuResponse* r) {
    static const struct {
        const char* name;
        uint16_t first;
    } kNames[] = {{"IP", 0x071A}, {"SM", 0x071E}, {"GW", 0x0726}, {"LG", 0x0722}, {"DNS", 0x0764}};
    uint16_t label = label_;
    for (const auto& n : kNames)
        if (short_ == n.name) label = position_ >= 0 && position_ <= 3 ? uint16_t(n.first + position_) : 0x0714;
    r->label = nlsText(label, r->language);
    r->value = decimal((edit_ >> (8 * (3 - position_))) & 0xff);
    r->set = isSet();
    r->dde.label = quoted(short_);
    r->dde.type = "ipaddr";
    r->dde.vis = position_ == 0 ? 1 : 0;
    r->dde.extra = "value=" + dotted(edit_);
}

// ---- choices ----

StdMenuEntryDataSelection::StdMenuEntryDataSelection(uint16_t label, const MenuSelectionTable* table)
    : StdMenuEntryNumber(label, 0, uint32_t(table && table->count ? table->count - 1 : 0), 0, false),
      table_(table ? table : &MenuEntryYesNoTable) {
    step_ = 1;
}

bool StdMenuEntryDataSelection::userValueSetData(const std::string& text, MenuResponse* r) {
    uint32_t index = 0;
    bool ok = parseChoice(text, *table_, max_, &index);
    if (ok) {
        edit_ = index;
        userValueSetData();
    }
    userValueGetReport(r);
    r->error = !ok;
    return ok;
}

void StdMenuEntryDataSelection::tableGetReport(MenuResponse* r, int index) {
    r->label = nlsText(label_, r->language);
    if (r->label.size() > 128) r->label.resize(128);
    r->value = table_->textAt(index, r->language);
}

void StdMenuEntryDataSelection::userValueGetReport(MenuResponse* r) {
    tableGetReport(r, int(edit_));
    r->set = isSet();
    r->dde.label = quoted(r->label);
    r->dde.type = "selection";
    char b[80];
    snprintf(b, sizeof b, ", index=%u, min=%u, max=%u", edit_, min_, max_);
    r->dde.extra = quoted(r->value) + b + yesNoFormat(*table_, int(edit_));
}

void StdMenuEntryPrompt::userValueReset(int) {
    int yes = table_->indexFor(1), no = table_->indexFor(0);
    stored_ = edit_ = uint32_t(on_ == yes ? no : yes);
}

void StdMenuEntryGate::userValueReset(int direction) {
    count_ = 0;
    hidden_ = false;
    StdMenuEntryPrompt::userValueReset(direction);
}

int StdMenuEntryGate::command(int code) {
    if (code == kCmdIncrement || code == kCmdIncrementLarge) count_ += code == kCmdIncrement ? 1 : int(step_);
    if (code == kCmdDecrement || code == kCmdDecrementLarge) {
        count_ -= code == kCmdDecrement ? 1 : int(step_);
        if (count_ < 0) count_ = 0;
    }
    return StdMenuEntryPrompt::command(code);
}

void StdMenuEntryGate::userValueSetData() {
    if (count_ == kHiddenModeCount && !hidden_) {
        uint32_t option = 0;
        dmGetUint32(printerlink::key::kPhantomEojAck, &option, 0);
        hidden_ = true;
        count_ = 0;
        showIndex(table_->indexFor(option ? 1 : 0));
        return;
    }
    if (count_ == kHiddenModeCount && hidden_) {
        dmSetUint32(printerlink::key::kPhantomEojAck, table_->dataAt(int(edit_)) ? 1 : 0, 0);
        count_ = 0;
        stored_ = edit_;
        return;
    }
    StdMenuEntryPrompt::userValueSetData();
}

void StdMenuEntryProtocolEnable::userValueReset(int) {
    bool on = session_ && (session_->protocolState & bit_);
    showIndex(table_->indexFor(on ? 1 : 0));
}

void StdMenuEntryProtocolEnable::userValueSetData() {
    StdMenuEntrySwitch::userValueSetData();
    if (!session_) return;
    if (table_->dataAt(int(stored_))) session_->protocolState |= bit_;
    else session_->protocolState &= ~bit_;
}

void StdMenuEntryTcpAutoConfig::setSession(StdMenuSession* s) {
    session_ = s;
    if (s && s->transport == 5) {
        table_ = &MenuEntryOnOffTable;
        on_ = table_->indexFor(1);
    }
}

bool StdMenuEntryTcpAutoConfig::isSwitchDenied() const { return !session_ || session_->method() != method_; }

void StdMenuEntryTcpAutoConfig::userValueReset(int) { showIndex(table_->indexFor(isSwitchDenied() ? 0 : 1)); }

void StdMenuEntryTcpAutoConfig::userValueSetData() {
    StdMenuEntryNumber::userValueSetData();
    if (session_) session_->setMethod(table_->dataAt(int(stored_)) ? method_ : 0x8000);
}

// ---- bound choices ----

void StdMEDataSelection::sysDataInitialize() {
    if (binding_.init) showIndex(table_->indexFor(binding_.init()));
    dirty_ = false;
}

int StdMEDataSelection::sysDataSetTcpData(TransactionManager* s) {
    return dirty_ && binding_.commit ? binding_.commit(s) : 0;
}

void StdMEDataSelection::sysDataSetDirect() {
    if (dirty_ && binding_.direct) binding_.direct();
}

void StdMEDataSelection::userValueSetData() {
    StdMenuEntryNumber::userValueSetData();
    if (binding_.set) binding_.set(table_->dataAt(int(stored_)));
}

void StdMEDataSelection::userValueGetReport(MenuResponse* r) {
    StdMenuEntryDataSelection::userValueGetReport(r);
    if (binding_.isOpaque && binding_.isOpaque()) r->hide();
}

}  // namespace menus
