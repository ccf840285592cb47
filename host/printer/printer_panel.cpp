/*
 * Turns panel and configuration-page calls into single requests on the rings and waits for each
 * answer before going on. Both kinds go through one helper that unpacks status, flags and text
 * from the reply; the page printer repeats it line by line and saves the text in the state folder
 * when there is one.
 */
#include "host/printer/printer_panel.h"

#include <sys/stat.h>

#include <fstream>

namespace printer {

namespace {
constexpr size_t kTextOffset = 4;
}  // namespace

PanelReply Panel::request(const PgpRequest& r, std::chrono::milliseconds timeout) {
    PanelReply out;
    auto reply = rings_.waitReply(rings_.sendPgp(r), timeout);
    if (!reply) return out;
    out.answered = true;
    out.status = reply->header.status;
    out.length = reply->header.length;
    const std::vector<uint8_t>& d = reply->data;
    if (d.size() >= 2) out.flags = le16(d.data());
    // The text ends at the first zero byte or, without one, at the end of the data.
    for (size_t i = kTextOffset; i < d.size() && d[i]; ++i) out.text += char(d[i]);
    return out;
}

PanelReply Panel::menuRequest(uint8_t modifier, const std::string& text, std::chrono::milliseconds timeout) {
    const auto profile = control_.profile();
    const Profile& p = *profile;
    PgpRequest r;
    r.code = kPgpMenuData;
    r.modifier = modifier;
    // Lines go in the low byte and columns in the next: 2 lines of 16 columns give 0x1002.
    r.word24 = uint32_t(p.display_lines) | uint32_t(p.display_columns) << 8;
    r.data.assign(text.begin(), text.end());
    return request(r, timeout);
}

PanelReply Panel::configPageLine(uint32_t line, uint32_t page, std::chrono::milliseconds timeout) {
    PgpRequest r;
    r.code = kPgpConfigPageData;
    r.word24 = line;
    r.word28 = page;
    return request(r, timeout);
}

bool Panel::printConfigPage(uint32_t page, std::vector<std::string>* lines, size_t max_lines,
                            std::chrono::milliseconds timeout) {
    lines->clear();
    bool ended = false;
    for (uint32_t n = 0; n < max_lines; ++n) {
        PanelReply r = configPageLine(n, page, timeout);
        if (!r.answered || r.status) return false;
        // The end of the page: no flags and no text.
        if (r.flags == 0 && r.length <= kTextOffset) {
            ended = true;
            break;
        }
        lines->push_back(r.text);
    }
    const std::string& state = control_.stateDir();
    if (!state.empty()) {
        mkdir(state.c_str(), 0700);
        std::ofstream f(state + "/config-page-" + std::to_string(page) + ".txt");
        for (const auto& l : *lines) f << l << "\n";
    }
    // False when max_lines ran out first: the end is an answer of its own, so a page of 10 lines
    // needs a max_lines of at least 11.
    return ended;
}

}  // namespace printer
