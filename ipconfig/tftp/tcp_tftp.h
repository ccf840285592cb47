// TFTP configuration files: the file named by BOOTP or DHCP is fetched and run line by line in
// one configurator session; then the follow-ups (the card's upgrade request, a parameter file
// for the printer, the printer's upgrade).
// Private to ipconfig/: included by its own room and the rooms above it, and tests.(the entry points are in
// ipconfig.h).
#pragma once

#include <cstdint>
#include <string>

#include "config/tm/tm_types.h"
#include "ipconfig/tftp/tcp_tftp_report.h"

namespace tcpmgr {

// The lines of a file as its bytes arrive: LF, CR and CR LF each end a line; a line keeps at
// most 511 bytes (a longer one is marked so).
class TftpLines {
public:
    static constexpr size_t kKept = 511;
    // Called with each ended line, its number (from 1) and whether bytes were dropped.
    template <class F>
    void feed(const char* data, size_t n, F&& line) {
        for (size_t i = 0; i < n; ++i) {
            const char c = data[i];
            if (c == '\n' && afterCr_) {   // the LF of a CR LF pair ends nothing more
                afterCr_ = false;
                continue;
            }
            afterCr_ = c == '\r';
            if (c == '\n' || c == '\r') {
                line(++number_, text_, dropped_);
                text_.clear();
                dropped_ = false;
            } else if (text_.size() < kKept) {
                text_.push_back(c);
            } else {
                dropped_ = true;
            }
        }
    }
    // The end of the file: a last line without its line end still counts.
    template <class F>
    void finish(F&& line) {
        if (!text_.empty() || dropped_) line(++number_, text_, dropped_);
        text_.clear();
        dropped_ = false;
    }
    int lines() const { return number_; }

private:
    std::string text_;
    bool dropped_ = false;
    bool afterCr_ = false;
    int number_ = 0;
};

// Runs one line of a file in the session through the registered line language.
void tftpRunLine(tmSession_t session, int number, const std::string& line, bool dropped,
                 TftpReport& report);

// The result of a transfer's error text ("... error 0x4b00NN"): raises its message and
// returns the run's result code.
int tftpTransferError(const std::string& text, TftpReport& report);

}  // namespace tcpmgr
