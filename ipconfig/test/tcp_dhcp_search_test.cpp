// The domain search list of a DHCPv4 reply into the stored suffix list: what the resolver's
// configuration decodes again, and every malformed list refused whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ipconfig/tcp_mgr_private.h"
#include "netif/netif.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes label(const std::string& text) {
    Bytes b{uint8_t(text.size())};
    b.insert(b.end(), text.begin(), text.end());
    return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<std::string> storedNames(const Bytes& option) {
    uint8_t list[256] = {};
    const int n = tcpDhcpSearchListStored(option.data(), option.size(), list);
    if (n < 0) return {"<refused>"};
    static char entries[32][256];
    const int count = resolverDecodeDNSSearchList(list, 256, entries);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.emplace_back(entries[i]);
    return names;
}

TEST(DhcpSearchList, WellFormedListsAreStoredInTheResolversForm) {
    struct Case {
        const char* what;
        Bytes option;
        std::vector<std::string> names;
    };
    const Bytes two = cat({label("eng"), label("example"), label("test"), {0},
                           label("sales"), {0xC0, 4}});   // the second points at "example.test"
    const Case cases[] = {
        {"one name", cat({label("example"), label("test"), {0}}), {"example.test"}},
        {"a compressed second name", two, {"eng.example.test", "sales.example.test"}},
        {"a name ending in a pointer to another", cat({two, label("x"), {0xC0, 18}}),
         {"eng.example.test", "sales.example.test", "x.sales.example.test"}},
        {"repeats kept once", cat({label("a"), label("test"), {0}, {0xC0, 0}}), {"a.test"}},
        {"a 63-byte label", cat({label(std::string(63, 'q')), {0}}), {std::string(63, 'q')}},
    };
    for (const Case& c : cases) EXPECT_EQ(storedNames(c.option), c.names) << c.what;
}

TEST(DhcpSearchList, MalformedListsAreRefusedWhole) {
    const std::vector<std::string> refused{"<refused>"};
    const Bytes good = cat({label("example"), label("test"), {0}});
    Bytes tooLong;
    for (int i = 0; i < 5; ++i) tooLong = cat({tooLong, label(std::string(60, 'a' + i))});
    tooLong.push_back(0);
    Bytes tooMany;   // 40 names of their own: more than the stored list holds
    for (int i = 0; i < 40; ++i) tooMany = cat({tooMany, label("n" + std::to_string(i)), {0}});
    const struct {
        const char* what;
        Bytes option;
    } cases[] = {
        {"empty", {}},
        {"the root alone", {0}},
        {"no end of name", cat({label("example"), label("test")})},
        {"a label past the end", cat({{9}, Bytes{'e', 'x'}})},
        {"a forward pointer", cat({{0xC0, 2}, label("a"), {0}})},
        {"a pointer to itself", cat({good, {0xC0, 14}})},
        {"a pointer past the end", cat({good, {0xC1, 0x00}})},
        {"a pointer cut short", cat({good, {0xC0}})},
        {"a loop through a backward pointer", cat({{3}, Bytes{'a', 'b', 'c'}, {0xC0, 0}})},
        {"a reserved label type", cat({{0x41}, Bytes(0x41, 'a'), {0}})},
        {"a dot inside a label", cat({label("a.b"), {0}})},
        {"a zero byte inside a label", cat({{3}, Bytes{'a', 0, 'b'}, {0}})},
        {"a name the card refuses", cat({label("-bad"), label("test"), {0}})},
        {"one bad name after a good one", cat({good, label("x y"), {0}})},
        {"a name longer than 253", tooLong},
        {"more names than the stored list holds", tooMany},
    };
    for (const auto& c : cases) EXPECT_EQ(storedNames(c.option), refused) << c.what;
}

}  // namespace
