// zkTools::XMLEventDispatcher over expat, compared with independent parsers.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/zktools/test/peer_tool.h"
#include "platform/zktools/zktools.h"
#include "tests/support/test_host.h"

namespace {

// Counts the events in the form xml_counts.py prints them.
class Counter : public zkTools::XMLEventDispatcher {
public:
    // A start tag ends the text before it, so the pending run is stored first. The attributes come
    // as name and value in turn, ended by a null name, hence the step of two.
    void startElement(const char* name, const char** attributes) override {
        flush();
        ++elements;
        // Counts names that look like a declaration, processing instruction or document type;
        // dispatchInPieces expects none to arrive as an element.
        if (name[0] == '?' || name[0] == '!') ++markupNames;
        for (const char** a = attributes; a[0]; a += 2) ++attributeCount;
    }
    void endElement(const char* name) override { flush(); }
    // Expat may hand over one text in several calls, split at line feeds, references or input
    // pieces. Joining them until the next tag makes the runs independent of where the splits fall.
    // The text has no terminator, so the length decides.
    void characterData(const char* text, int length) override {
        pending.append(text, size_t(length));
        inText = true;
    }

    // The trailing run is stored first; a second call finds nothing pending and gives the same
    // result. Each run is written in hex, one to a line, so that line feeds or markup in a text
    // cannot disturb the format: a< becomes 613c.
    std::string summary() {
        flush();
        std::string out = "elements " + std::to_string(elements) + "\nattributes " +
                          std::to_string(attributeCount) + "\ntexts " +
                          std::to_string(runs.size()) + "\n";
        static const char kHex[] = "0123456789abcdef";
        for (const std::string& run : runs) {
            for (unsigned char c : run) {
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
            }
            out += "\n";
        }
        return out;
    }

    int elements = 0;
    int attributeCount = 0;
    int markupNames = 0;

private:
    // inText marks whether text has arrived since the last tag, so two tags in a row add no empty
    // run.
    void flush() {
        if (!inText) return;
        runs.push_back(pending);
        pending.clear();
        inText = false;
    }
    std::string pending;
    bool inText = false;
    std::vector<std::string> runs;
};

// A random tree written with xmlwriter, with text and attribute values drawn from characters
// that XML gives a meaning to, and a prologue with a declaration, a document type, a comment,
// a processing instruction, a CDATA section and character references.
std::string generatedDocument(unsigned seed) {
    // The sequence of mt19937 is fixed by the standard, so a seed named in a failure message gives
    // the same document again.
    std::mt19937 gen(seed);
    const char* pieces[] = {"plain", "a<b", "x&y", "\"q\"", "it's", "1>0", " ",
                            "\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x96\xA8", "\n\t"};
    auto piece = [&] { return pieces[gen() % (sizeof pieces / sizeof pieces[0])]; };
    zkTools::xmlwriter w;
    w.pi("xml version=\"1.0\" encoding=\"UTF-8\"");
    w.literal("<!DOCTYPE doc>\n<!-- generated -->\n<?app hint?>\n");
    w.start("doc");
    // Open elements, doc included. The loop keeps it between 1 and 12, and the closing loop at the
    // end uses it up.
    int depth = 1;
    for (int step = 0; step < 300; ++step) {
        // Two of the six values open an element, two write text, one writes a leaf and one closes
        // an element. At the depth limit an opening step writes nothing.
        switch (gen() % 6) {
            case 0:
            case 1:
                if (depth < 12) {
                    w.start(gen() % 2 ? "item" : "ns-entry");
                    // Counting down gives k3, k2, k1, so no name repeats within a tag, which XML
                    // would refuse.
                    for (unsigned a = gen() % 4; a > 0; --a) {
                        std::string name = "k" + std::to_string(a);
                        w.attrib(name.c_str(), piece());
                    }
                    ++depth;
                }
                break;
            case 2:
                w.single("leaf");
                // The attribute has to come between single and end, while the leaf's tag is still
                // open.
                if (gen() % 2) w.attrib("v", piece());
                w.end("leaf");
                break;
            case 3:
            case 4: w.text(piece()); break;
            case 5:
                // doc itself stays open, since text or a second element after the root would make
                // the document malformed.
                if (depth > 1) {
                    w.end(nullptr);
                    --depth;
                }
                break;
        }
        // True at steps 49, 99 and so on up to 299: six times in a document.
        if (step % 50 == 49) {
            w.text("");   // closes an open start tag before the raw pieces
            w.literal("<![CDATA[raw <&> data]]>&#x20AC;&#233;&lt;<!-- c --><?pi x?>");
        }
    }
    while (depth-- > 0) w.end(nullptr);
    return w.c_str();
}

// Feeds the document in pieces and stops at the first refusal, leaving the outcome in *ok. Only
// the piece that reaches the end is flagged as final: 20 bytes in pieces of 7 go as 7, 7 and 6,
// and 14 + 6 == 20 sets the flag.
std::string dispatchInPieces(const std::string& doc, size_t piece, bool* ok) {
    Counter c;
    *ok = true;
    for (size_t at = 0; at < doc.size() && *ok; at += piece) {
        size_t n = std::min(piece, doc.size() - at);
        *ok = c.parse(doc.data() + at, int(n), at + n == doc.size());
    }
    EXPECT_EQ(c.markupNames, 0);
    return c.summary();
}

TEST(XmlEventDispatcher, SameCountsAsIndependentParsers) {
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        std::string doc = generatedDocument(seed);
        auto sax = zktest::runOnFile("/usr/bin/python3 " ZK_TEST_DIR "/xml_counts.py", doc);
        ASSERT_EQ(sax.status, 0) << sax.output;
        // Whole, then in sevens, then byte by byte, so that tags, references and multi-byte
        // characters are split across calls; the summary must not change.
        for (size_t piece : {doc.size(), size_t(7), size_t(1)}) {
            bool ok = false;
            std::string ours = dispatchInPieces(doc, piece, &ok);
            EXPECT_TRUE(ok) << "seed " << seed << " piece " << piece;
            EXPECT_EQ(ours, sax.output) << "seed " << seed << " piece " << piece;
        }
        // libxml2 counts the same elements and attributes.
        Counter c;
        ASSERT_TRUE(c.parse(doc.data(), int(doc.size()), true));
        // The output holds standard error too, so a complaint from xmllint also fails the
        // comparison with the bare number and its line feed.
        auto elements = zktest::runOnFile("xmllint --xpath 'count(//*)'", doc);
        auto attributes = zktest::runOnFile("xmllint --xpath 'count(//@*)'", doc);
        EXPECT_EQ(elements.output, std::to_string(c.elements) + "\n") << "seed " << seed;
        EXPECT_EQ(attributes.output, std::to_string(c.attributeCount) + "\n") << "seed " << seed;
    }
}

TEST(XmlEventDispatcher, MalformedDocumentsAreReported) {
    // In order: crossed tags, a repeated attribute, an undeclared entity, a byte that is not
    // UTF-8, and an element left open. The last is an error only because the parse call marks its
    // input as final.
    const char* cases[] = {
        "<a><b></a>",
        "<a v=\"1\" v=\"2\"/>",
        "<a>&undefined;</a>",
        "<a>\xFF</a>",
        "<a>",
    };
    for (const char* doc : cases) {
        Counter c;
        EXPECT_FALSE(c.parse(doc, int(strlen(doc)), true)) << doc;
        EXPECT_STRNE(c.errorText(), "") << doc;
        EXPECT_NE(zktest::runOnFile("xmllint --noout", doc).status, 0) << doc;
    }
    // The counterpart: a well-formed document is accepted and leaves the error text empty, so the
    // checks above cannot pass on a parser that refuses all input.
    Counter fine;
    EXPECT_TRUE(fine.parse("<a/>", 4, true));
    EXPECT_STREQ(fine.errorText(), "");
}

TEST(XmlEventDispatcher, SampleDocumentPrintsWhatItReceives) {
    auto& host = testsupport::TestHost::get();
    host.console();
    zkTools::SampleXMLDoc sample;
    const char doc[] = "<job id=\"7\"><name>a&amp;b</name></job>";
    // The size leaves out the string's terminator, which would otherwise be parsed as a character
    // after the root element.
    ASSERT_TRUE(sample.parse(doc, int(sizeof doc - 1), true));
    std::string out = host.console();
    // Looks for the lines anywhere in the console output; their order and the text lines are not
    // checked.
    EXPECT_NE(out.find("start job"), std::string::npos) << out;
    EXPECT_NE(out.find("attribute id=\"7\""), std::string::npos) << out;
    EXPECT_NE(out.find("end name"), std::string::npos) << out;
    EXPECT_NE(out.find("end job"), std::string::npos) << out;
}

}  // namespace
