/*
 * Turns key presses into menu requests and keeps the two display lines that result. A press picks
 * the standard or flex handler by menu type; the handler sends one or more modifiers through the
 * caller's function and stores text, flags and status for display() to format. The flex handler
 * also remembers the current element's attributes and the page depth between presses, because the
 * next key's meaning depends on them, so a menu has to be opened before its other keys make sense.
 */
#include "host/printer/printer_panel_keys.h"

#include <cstdio>
#include <cstdlib>

namespace printer {

namespace {
// The standard menu's modifiers.
constexpr uint8_t kStdTitle = 0, kStdFirst = 1, kStdNext = 2, kStdPrevious = 3, kStdIncrement = 4,
                  kStdDecrement = 5, kStdSelect = 8, kStdLeave = 9, kStdText = 11;
// The flex menu's modifiers.
constexpr uint8_t kFlexOpen = 12, kFlexCommit = 13, kFlexAbort = 14, kFlexEnter = 16, kFlexLeave = 17,
                  kFlexFirst = 18, kFlexNext = 19, kFlexPrevious = 20, kFlexSet = 21, kFlexLookup = 22,
                  kFlexTitle = 24;
constexpr uint16_t kFlagError = 8;

// A lone quote is left as it is: it is both front and back, and the size test keeps it from being
// cut.
std::string unquote(const std::string& v) {
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return v.substr(1, v.size() - 2);
    return v;
}
}  // namespace

std::map<std::string, std::string> parseMenuAttributes(const std::string& text) {
    std::map<std::string, std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == ',')) ++i;
        size_t start = i;
        bool quoted = false;
        // A comma inside quotes does not end the item, so label="A, B" stays one attribute with
        // the value A, B.
        while (i < text.size() && (quoted || text[i] != ',')) {
            if (text[i] == '"') quoted = !quoted;
            ++i;
        }
        std::string item = text.substr(start, i - start);
        if (item.empty()) continue;
        // An item that opens with a quote is a bare text, even if it has an equals sign inside.
        size_t eq = item[0] == '"' ? std::string::npos : item.find('=');
        // emplace keeps a value that is already there, whereas a repeated named attribute replaces
        // the earlier one.
        if (eq == std::string::npos) out.emplace("value", unquote(item));
        else out[item.substr(0, eq)] = unquote(item.substr(eq + 1));
    }
    return out;
}

std::string PanelKeys::display() const {
    char f[32];
    snprintf(f, sizeof f, " [flags %u]", unsigned(flags_));
    // The cut is made only here; the stored lines keep their full length. The status is shown only
    // when it is not zero.
    return line1_.substr(0, columns_) + " | " + line2_.substr(0, columns_) + f + (status_ ? " status " + std::to_string(status_) : std::string()) + "\n";
}

std::string PanelKeys::press(uint8_t menuType, size_t columns, const std::string& key, const std::string& value,
                             const Send& send) {
    // Held while send waits for the card, so presses run one after another; send must not call
    // press again.
    std::lock_guard<std::mutex> lk(mutex_);
    columns_ = columns;
    if (menuType == 1 || menuType == 2) return standardKey(key, value, send);
    if (menuType == 3 || menuType == 5) return flexKey(key, value, send);
    return "error the printer has accepted no menu\n";
}

std::string PanelKeys::standardKey(const std::string& key, const std::string& value, const Send& send) {
    static const std::map<std::string, uint8_t> kKeys = {{"down", kStdNext},       {"up", kStdPrevious},
                                                         {"plus", kStdIncrement},  {"minus", kStdDecrement},
                                                         {"select", kStdSelect}};
    PanelReply r;
    if (key == "open") {
        // The title's answer is not shown; the display starts with the first item.
        send(kStdTitle, "");
        r = send(kStdFirst, "");
        open_ = true;
    } else if (key == "back") {
        r = send(kStdLeave, "");
        open_ = false;
        line1_ = "READY";
        line2_.clear();
        flags_ = r.flags;
        status_ = r.status;
        return display();
    } else if (key == "text") {
        r = send(kStdText, value);
        // A text entry is answered with an attribute list, unlike the other keys, whose answer is
        // split at its first equals sign below.
        auto a = parseMenuAttributes(r.text);
        std::string shown = a["value"];
        if (a["type"] == "ipaddr") shown = a["value"];
        line1_ = a["label"];
        line2_ = shown;
        flags_ = r.flags;
        status_ = r.status;
        return display();
    } else if (kKeys.count(key)) {
        r = send(kKeys.at(key), "");
    } else {
        return "error unknown key " + key + "\n";
    }
    // Returns before the display state changes, so the last lines stay for the next press.
    if (!r.answered) return "error no answer\n";
    // COPIES=3 shows COPIES above 3; a text with no equals sign goes whole on the first line.
    size_t eq = r.text.find('=');
    line1_ = r.text.substr(0, eq);
    line2_ = eq == std::string::npos ? "" : r.text.substr(eq + 1);
    flags_ = r.flags;
    status_ = r.status;
    return display();
}

bool PanelKeys::showElement(const PanelReply& r) {
    flags_ = r.flags;
    status_ = r.status;
    // With no text the old element and lines stay, as when moving past the end of a page; flags
    // and status are already the new ones.
    if (r.text.empty()) return false;
    element_ = parseMenuAttributes(r.text);
    line1_ = element_["label"];
    const std::string& type = element_["type"];
    line2_ = type == "page" ? ">" : element_["value"];
    if (element_["vis"] == "0") line2_ += " (hidden)";
    return true;
}

void PanelKeys::showFlexFirst(const Send& send) {
    PanelReply title = send(kFlexTitle, "");
    auto t = parseMenuAttributes(title.text);
    // The title is used only when the page has no first element to show.
    if (!showElement(send(kFlexFirst, ""))) {
        line1_ = t["title"];
        line2_.clear();
    }
}

std::string PanelKeys::flexKey(const std::string& key, const std::string& value, const Send& send) {
    // Taken before any request, so it names the element that was on display when the key was
    // pressed.
    const std::string id = element_.count("id") ? "id=" + element_["id"] : "";
    if (key == "open") {
        PanelReply r = send(kFlexOpen, "");
        if (r.status) {
            status_ = r.status;
            line1_ = "NOT AVAILABLE";
            line2_.clear();
            return display();
        }
        open_ = true;
        // An abort can close the menu from inside a page without lowering the depth, so opening
        // starts the count again.
        depth_ = 0;
        showFlexFirst(send);
    } else if (key == "down" || key == "up") {
        PanelReply r = send(key == "down" ? kFlexNext : kFlexPrevious, "");
        if (!showElement(r)) flags_ = r.flags;
    } else if (key == "select") {
        if (element_["type"] != "page") return display();
        PanelReply r = send(kFlexEnter, id);
        // The card refused to enter the page: the depth must not grow, or a later back would leave
        // a page that was never entered.
        if (r.flags & kFlagError) {
            flags_ = r.flags;
            return display();
        }
        ++depth_;
        showFlexFirst(send);
    } else if (key == "back" || key == "abort") {
        // Inside a page, back goes up one level; at the top it commits and closes. Abort closes
        // from any depth without a commit.
        if (depth_ > 0 && key == "back") {
            send(kFlexLeave, "");
            --depth_;
            showFlexFirst(send);
        } else {
            PanelReply r = send(key == "back" ? kFlexCommit : kFlexAbort, "");
            open_ = false;
            element_.clear();
            line1_ = "READY";
            line2_.clear();
            flags_ = r.flags;
            status_ = r.status;
        }
    } else if (key == "plus" || key == "minus" || key == "text") {
        const std::string& type = element_["type"];
        // What to set: the value given, or the next or previous row or number.
        std::string field = "value", wanted = value;
        if (key == "text") {
            // The quotes are sent with the text; unquote removes them again for the display.
            if (type == "user") wanted = "\"" + value + "\"";
        } else if (type == "selection") {
            long index = strtol(element_["index"].c_str(), nullptr, 10), max = strtol(element_["max"].c_str(), nullptr, 10);
            // max is the highest index, not the number of rows. With max 4, plus on 4 gives 0 and
            // minus on 0 gives 4.
            index = key == "plus" ? (index >= max ? 0 : index + 1) : (index <= 0 ? max : index - 1);
            field = "index";
            wanted = std::to_string(index);
        } else if (type == "uint32") {
            long v = strtol(element_["value"].c_str(), nullptr, 10);
            wanted = std::to_string(key == "plus" ? v + 1 : v - 1);
        } else {
            return display();
        }
        PanelReply r = send(kFlexSet, id + ", " + field + "=" + wanted);
        flags_ = r.flags;
        status_ = r.status;
        // The element keeps its old value after a failure, so the next plus or minus counts from
        // what was last accepted.
        if (!r.answered || (r.flags & kFlagError)) {
            line2_ = r.answered ? "REFUSED" : "NO ANSWER";
            return display();
        }
        // The set answers with its flags: the display shows what was set, a row by its text.
        element_[field] = unquote(wanted);
        // Storing the new index above lets the next press step on from it; the number shown here
        // is replaced by the row's text once the lookup answers.
        line2_ = element_[field];
        if (field == "index") {
            auto row = parseMenuAttributes(send(kFlexLookup, id + ", index=" + wanted).text);
            element_["value"] = line2_ = row["value"];
        }
    } else {
        return "error unknown key " + key + "\n";
    }
    return display();
}

}  // namespace printer
