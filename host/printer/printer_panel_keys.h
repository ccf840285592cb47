// The printer's control panel as a person uses it: a two-line display and the keys up, down,
// select and back (with plus and minus to change a value, and a text entry), over the menu
// the card generates, standard or flex.
// Included by the printer's parts (host/printer) only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "host/printer/printer_records.h"

namespace printer {

class PanelKeys {
public:
    using Send = std::function<PanelReply(uint8_t modifier, const std::string& text)>;
    // One key (open, up, down, select, back, plus, minus, text VALUE, abort) on a menu of the
    // type the printer accepted (1 and 2 standard, 3 and 5 flex): the display afterwards as
    // one line "LINE1 | LINE2 [flags F]" (each line cut to the display's columns), or "error ..."
    // for a key the panel does not know.
    std::string press(uint8_t menuType, size_t columns, const std::string& key, const std::string& value,
                      const Send& send);

private:
    std::string standardKey(const std::string& key, const std::string& value, const Send& send);
    std::string flexKey(const std::string& key, const std::string& value, const Send& send);
    // Shows a flex element from its attribute text; false when the reply carried none.
    bool showElement(const PanelReply& r);
    void showFlexFirst(const Send& send);
    std::string display() const;
    size_t columns_ = 16;

    std::mutex mutex_;
    bool open_ = false;
    int depth_ = 0;
    std::string line1_, line2_;
    uint16_t flags_ = 0;
    uint8_t status_ = 0;
    std::map<std::string, std::string> element_;
};

// The attribute text of a menu reply as names and values ("id=0x8, label=\"X\", ..."); a bare
// quoted text is the value.
std::map<std::string, std::string> parseMenuAttributes(const std::string& text);

}  // namespace printer
