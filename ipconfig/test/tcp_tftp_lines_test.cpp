// The TFTP configuration reader's lines: line ends and numbers, and the transfer's error texts.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ipconfig/tftp/tcp_tftp.h"

namespace {

using tcpmgr::TftpLines;

// Checks how the TFTP reader cuts a file into numbered lines, and how the text of a failed
// transfer becomes a status code, a message and a result. split() feeds a file to TftpLines in
// small blocks and collects the lines, while Capture keeps what tftpTransferError() raises and
// logs.
struct Capture : tcpmgr::TftpReport {
    std::vector<std::pair<uint32_t, std::string>> raised;
    std::vector<std::pair<int, std::string>> logged;
    void raise(uint32_t code, const std::string& text) override { raised.emplace_back(code, text); }
    void syslog(int message, const std::string& text) override { logged.emplace_back(message, text); }
};

// The blocks share one TftpLines object, which remembers a CR from one block to the next. In
// "a\r\nb\r\n\r\nc\r\n" the second and the last CR LF are split between blocks, and neither may
// yield an extra empty line.
std::vector<std::string> split(const std::string& file, std::vector<int>* numbers = nullptr) {
    TftpLines lines;
    std::vector<std::string> out;
    auto take = [&](int n, const std::string& text, bool dropped) {
        out.push_back(text + (dropped ? "<cut>" : ""));
        if (numbers) numbers->push_back(n);
    };
    // In blocks of 5 bytes, so that line ends fall across blocks.
    for (size_t at = 0; at < file.size(); at += 5)
        lines.feed(file.data() + at, std::min<size_t>(5, file.size() - at), take);
    // Hands out a last line that has no line end; without it "a\n\nb" would lose its "b".
    lines.finish(take);
    return out;
}

TEST(TftpLines, EveryLineEndCountsOnce) {
    struct Case { std::string file; std::vector<std::string> lines; };
    const Case cases[] = {
        {"a\nb\n", {"a", "b"}},
        {"a\r\nb\r\n\r\nc\r\n", {"a", "b", "", "c"}},   // CR LF is one line end
        {"a\rb\r", {"a", "b"}},
        {"a\n\nb", {"a", "", "b"}},                      // the last line without its end
        {"\n", {""}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(split(c.file), c.lines) << c.file;
    std::vector<int> numbers;
    split("x\r\n\r\ny\r\n", &numbers);
    EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3}));
}

TEST(TftpLines, ALineLongerThanTheBufferIsMarked) {
    const std::string big(600, 'x');
    const auto lines = split("a\n" + big + "\nb\n");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], std::string(511, 'x') + "<cut>");
    // 89 of the 600 bytes are dropped from the line before; the mark is reset with it, so "b"
    // comes out whole.
    EXPECT_EQ(lines[2], "b");
}

TEST(TftpTransferErrors, TheClientsNumberSelectsTheMessage) {
    struct Case { const char* text; uint32_t code; const char* message; int result; };
    // From 9 up the result follows from the low byte less 8: 0x09 gives 1 and -1, 0x0f gives 7 and
    // -7, 0x12 gives 10 and -10. The number 0x08 has -8 of its own. Numbers below 8, and a text
    // without a number, raise 0x50 instead of 0x4f.
    const Case cases[] = {
        {"tftp transfer failed: error 0x4b0009\n", 0x4f, "1: File not found", -1},
        {"tftp transfer failed: error 0x4b000f\n", 0x4f, "7: No such user", -7},
        {"tftp transfer failed: error 0x4b0007\n", 0x50, "Timed out", -22},
        {"tftp transfer failed: error 0x4b0005\n", 0x50, "Unknown Host", -20},
        {"tftp transfer failed: error 0x4b0008\n", 0x4f, "Undefined error code", -8},
        {"tftp transfer failed: error 0x4b0010\n", 0x4f, "TFTP Error", -8},   // read as 16
        {"tftp transfer failed: error 0x4b0012\n", 0x4f, "TFTP Error", -10},
        {"garbled", 0x50, "TFTP Error", -8},
    };
    for (const Case& c : cases) {
        Capture report;
        EXPECT_EQ(tcpmgr::tftpTransferError(c.text, report), c.result) << c.text;
        ASSERT_EQ(report.raised.size(), 1u);
        EXPECT_EQ(report.raised[0].first, c.code) << c.text;
        EXPECT_EQ(report.raised[0].second, c.message) << c.text;
        ASSERT_EQ(report.logged.size(), 1u);
        EXPECT_EQ(report.logged[0], std::make_pair(39, std::string(c.message)));
    }
}

}  // namespace
