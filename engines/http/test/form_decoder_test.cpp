// The body decoders on their own: escapes and bounds of urlencoded fields; multipart edge
// cases (preamble, empty part, broken body, bad boundary).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engines/http/form_decoder.h"

using ews::MultipartDecoder;
using ews::UrlencodedDecoder;

namespace {

TEST(UrlencodedDecoder, DecodesEscapesAndBoundsValues) {
    struct Case {
        const char* body;
        std::vector<std::pair<std::string, std::string>> fields;
    };
    const Case cases[] = {
        {"a=1&b=x+y", {{"a", "1"}, {"b", "x y"}}},
        {"n=%41%2b%zz%4", {{"n", "A+%zz%4"}}},
        {"k&=v&e=", {{"k", ""}, {"", "v"}, {"e", ""}}},
        {"long=0123456789abc", {{"long", "0123456789"}}},
    };
    for (const Case& k : cases) {
        std::vector<std::pair<std::string, std::string>> got;
        UrlencodedDecoder d([&](const std::string& n, const std::string& v) { got.emplace_back(n, v); }, 10);
        const std::string body = k.body;
        for (char ch : body) d.feed(&ch, 1);
        d.finish();
        EXPECT_EQ(got, k.fields) << k.body;
    }
}

struct Collect : MultipartDecoder::Sink {
    std::vector<std::string> names, bytes;
    std::vector<bool> ends;
    void begin(const MultipartDecoder::Part& p) override {
        names.push_back(p.name + (p.hasFileName ? "|" + p.fileName : ""));
        bytes.emplace_back();
    }
    size_t data(const uint8_t* b, size_t n) override {
        bytes.back().append(reinterpret_cast<const char*>(b), n);
        return n;
    }
    void end(bool ok) override { ends.push_back(ok); }
};

TEST(MultipartDecoder, PartsWithPreambleAndEmptyBodies) {
    Collect sink;
    MultipartDecoder d("zz", sink);
    const std::string body = "preamble\r\n--zz\r\nContent-Disposition: form-data; name=\"x\"; filename=\"a\\\"b.txt\"\r\n\r\n"
                             "\r\n--zz\r\nContent-Disposition: form-data; name=y\r\n\r\n1\r\n--zz--\r\nepilogue";
    EXPECT_TRUE(d.feed(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
    EXPECT_EQ(d.state(), MultipartDecoder::State::Done);
    EXPECT_EQ(sink.names, (std::vector<std::string>{"x|a\"b.txt", "y"}));
    EXPECT_EQ(sink.bytes, (std::vector<std::string>{"", "1"}));
    EXPECT_EQ(sink.ends, (std::vector<bool>{true, true}));
}

TEST(MultipartDecoder, BrokenBodiesEndThePartAsBroken) {
    {
        Collect sink;
        MultipartDecoder d("zz", sink);
        const std::string body = "--zz\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\nabc";
        d.feed(reinterpret_cast<const uint8_t*>(body.data()), body.size());
        d.finish();
        EXPECT_EQ(sink.ends, std::vector<bool>{false});
        EXPECT_EQ(d.state(), MultipartDecoder::State::Failed);
    }
    {
        Collect sink;
        MultipartDecoder d("zz", sink);
        const std::string body = "--zzjunk\r\n";
        EXPECT_FALSE(d.feed(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
    }
    EXPECT_EQ(MultipartDecoder::boundaryOf("multipart/form-data; boundary=\"a b\""), "a b");
    EXPECT_EQ(MultipartDecoder::boundaryOf("multipart/form-data"), "");
    EXPECT_EQ(MultipartDecoder::boundaryOf("text/plain; boundary=x"), "");
    EXPECT_EQ(MultipartDecoder::boundaryOf("multipart/form-data; boundary=" + std::string(71, 'x')), "");
}

}  // namespace
