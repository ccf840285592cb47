// The TFTP client's packets, mode names and netascii conversion, without a network.
#include <vector>
#include "platform/os/os.h"
#include <gtest/gtest.h>

#include <string>

#include "maintenance/tftp/tftp.h"

using namespace zjtftp;

TEST(TftpModes, NamesMapToTheWireModes) {
    EXPECT_STREQ(modeName("ascii"), "netascii");
    EXPECT_STREQ(modeName("netascii"), "netascii");
    EXPECT_STREQ(modeName("image"), "octet");
    EXPECT_STREQ(modeName("binary"), "octet");
    EXPECT_STREQ(modeName("octet"), "octet");
    EXPECT_EQ(modeName("mail"), nullptr);
    EXPECT_EQ(modeName(nullptr), nullptr);
}

TEST(TftpPackets, RequestAndErrorLayout) {
    uint8_t p[600];
    int n = requestCreate(p, sizeof p, kRrq, "cfg.txt", "octet");
    ASSERT_EQ(n, 2 + 8 + 6);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p), size_t(n)),
              std::string("\0\1cfg.txt\0octet\0", 16));
    n = errorCreate(p, sizeof p, 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p), size_t(n)),
              std::string("\0\5\0\5Unknown transfer ID\0", 24));
    // A name longer than the request allows is cut at 513 characters.
    const std::string longName(700, 'a');
    n = requestCreate(p, sizeof p, kRrq, longName.c_str(), "octet");
    EXPECT_EQ(n, 2 + 514 + 6);
}

TEST(TftpNetascii, ReceivingResolvesPairsAcrossBlocks) {
    struct Case { std::vector<std::string> blocks; std::string local; };
    const Case cases[] = {
        {{"a\r\nb\r\n"}, "a\nb\n"},
        {{std::string("x\r\0y", 4)}, "x\ry"},
        {{"a\r", "\nb"}, "a\nb"},                       // CR LF split by the block end
        {{"a\r", std::string("\0b", 2)}, "a\rb"},        // CR NUL split
        {{"a\rb"}, "a\rb"},                              // a CR of another pair is kept
        {{"a\r\r\n"}, "a\r\n"},
        {{"end\r"}, "end\r"},                            // a CR at the end of the file
    };
    for (const Case& c : cases) {
        AsciiToFile conv;
        std::string out;
        for (const std::string& b : c.blocks)
            conv.convert(reinterpret_cast<const uint8_t*>(b.data()), int(b.size()), &out);
        conv.finish(&out);
        EXPECT_EQ(out, c.local) << c.blocks[0];
    }
}

TEST(TftpNetascii, SendingExpandsLineEnds) {
    std::string out;
    const std::string in = "a\nb\rc";
    fileToAscii(reinterpret_cast<const uint8_t*>(in.data()), int(in.size()), &out);
    EXPECT_EQ(out, std::string("a\r\nb\r\0c", 7));
}

TEST(TftpXfer, RefusesBadArgumentsBeforeStarting) {
    ZjTftpServer server{};
    server.family = ZJ_TFTP_FAMILY_INET;
    int data = 0, error = 0;
    const std::string name128(128, 'f');
    EXPECT_EQ(zjTftpXfer(&server, 0, name128.c_str(), "get", "octet", &data, &error, 2, 15, -1), -1);
    EXPECT_EQ(errnoGet(), int(ZJ_TFTP_EINVAL));
    EXPECT_EQ(data, -1);
    EXPECT_EQ(error, -1);
    EXPECT_EQ(zjTftpXfer(&server, 0, "f", "list", "octet", &data, &error, 2, 15, -1), -1);
    EXPECT_EQ(errnoGet(), int(ZJ_TFTP_EBADCMD));
    EXPECT_EQ(zjTftpXfer(&server, 0, "f", "get", "mail", &data, &error, 2, 15, -1), -1);
    EXPECT_EQ(errnoGet(), int(ZJ_TFTP_EBADMODE));
}
