// The printer's control panel and configuration-page printer: MenuData and ConfigPageData
// requests to the card, one at a time, and what the card answered.
#include <sys/stat.h>

#include <fstream>

#include "host/printer/printer_sim.h"

namespace printer {

namespace {
constexpr size_t kTextOffset = 4;
}  // namespace

PanelReply PrinterSim::panelRequest(const PgpRequest& r, std::chrono::milliseconds timeout) {
    PanelReply out;
    auto reply = waitReply(sendPgp(r), timeout);
    if (!reply) return out;
    out.answered = true;
    out.status = reply->header.status;
    out.length = reply->header.length;
    const std::vector<uint8_t>& d = reply->data;
    if (d.size() >= 2) out.flags = le16(d.data());
    for (size_t i = kTextOffset; i < d.size() && d[i]; ++i) out.text += char(d[i]);
    return out;
}

PanelReply PrinterSim::menuRequest(uint8_t modifier, const std::string& text, std::chrono::milliseconds timeout) {
    Profile p = profile();
    PgpRequest r;
    r.code = kPgpMenuData;
    r.modifier = modifier;
    r.word24 = uint32_t(p.display_lines) | uint32_t(p.display_columns) << 8;
    r.data.assign(text.begin(), text.end());
    return panelRequest(r, timeout);
}

PanelReply PrinterSim::configPageLine(uint32_t line, uint32_t page, std::chrono::milliseconds timeout) {
    PgpRequest r;
    r.code = kPgpConfigPageData;
    r.word24 = line;
    r.word28 = page;
    return panelRequest(r, timeout);
}

bool PrinterSim::printConfigPage(uint32_t page, std::vector<std::string>* lines, size_t max_lines,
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
    if (!opts_.state_dir.empty()) {
        mkdir(opts_.state_dir.c_str(), 0700);
        std::ofstream f(opts_.state_dir + "/config-page-" + std::to_string(page) + ".txt");
        for (const auto& l : *lines) f << l << "\n";
    }
    return ended;
}

}  // namespace printer
