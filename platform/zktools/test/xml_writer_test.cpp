// zkTools::xmlwriter: its outputs state by state, and documents that xmllint accepts.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/zktools/test/peer_tool.h"
#include "platform/zktools/zktools.h"

namespace {

using zkTools::xmlwriter;

TEST(XmlWriter, Outputs) {
    // Each case drives a new writer through its function, and the whole output must match to the
    // last space and line feed.
    struct Case {
        const char* name;
        std::function<void(xmlwriter&)> write;
        const char* expect;
    };
    const Case cases[] = {
        {"element without content is empty",
         [](xmlwriter& w) { w.start("a"); w.attrib("x", 1); w.end("a"); }, "<a x=\"1\" />\n"},
        {"text with a less-than sign",
         [](xmlwriter& w) { w.start("a"); w.text("1<2"); w.end("a"); }, "<a>1&lt;2</a>\n"},
        {"every entity in text",
         [](xmlwriter& w) { w.start("t"); w.text("& < > \" '"); w.end("t"); },
         "<t>&amp; &lt; &gt; &quot; &apos;</t>\n"},
        {"every entity in an attribute value",
         [](xmlwriter& w) { w.start("t"); w.attrib("v", "\" < & ' >"); w.end("t"); },
         "<t v=\"&quot; &lt; &amp; &apos; &gt;\" />\n"},
        {"child closes the start tag with a line feed",
         [](xmlwriter& w) {
             // Starting b closes a's tag and adds a line feed, while the number closes b's tag
             // without one, so 7 stands directly between its tags. Both end tags are followed by a
             // line feed.
             w.start("a");
             w.attrib("k", "v");
             w.start("b");
             w.text(7);
             w.end("b");
             w.end("a");
         },
         "<a k=\"v\">\n<b>7</b>\n</a>\n"},
        {"numbers: signed, unsigned, hexadecimal",
         [](xmlwriter& w) {
             // 4000000000 does not fit a signed 32-bit int, so it would come out negative if
             // treated as one. An attribute given by name alone is written without a value.
             w.start("n");
             w.attrib("s", -5);
             w.attrib("u", 4000000000u);
             w.attrib("h", 255u, xmlwriter::hexadecimal);
             w.attrib("flag");
             w.attrib("z", zkTools::string("str"));
             w.end("n");
         },
         "<n s=\"-5\" u=\"4000000000\" h=\"0xff\" flag z=\"str\" />\n"},
        {"single in content, with attributes",
         [](xmlwriter& w) {
             // Between single and its end only attributes are written: the start, text and single
             // calls here leave no trace, and end still closes e.
             w.single("e");
             w.attrib("id", 3);
             w.start("ignored");
             w.text("ignored");
             w.single("ignored");
             w.end("e");
         },
         "<e id=\"3\" />\n"},
        {"single as first child of an open element",
         [](xmlwriter& w) {
             // The single element first has to close the tag of a, with a line feed, just as a
             // started child does.
             w.start("a");
             w.attrib("k", 1);
             w.single("b");
             w.end("b");
             w.end("a");
         },
         "<a k=\"1\">\n<b />\n</a>\n"},
        {"attributes in content are ignored",
         [](xmlwriter& w) { w.attrib("x", 1); w.text("t"); }, "t"},
        {"literal, pi, comment and new line",
         [](xmlwriter& w) {
             // pi and comment end their own lines, but literal writes just what it is given, so
             // the last line feed comes from newLine.
             w.pi("xml version=\"1.0\"");
             w.comment("made by the card");
             w.literal("<raw/>");
             w.newLine();
         },
         "<?xml version=\"1.0\"?>\n<!-- made by the card -->\n<raw/>\n"},
        {"end without a name closes the innermost",
         [](xmlwriter& w) { w.start("a"); w.start("b"); w.text("x"); w.end(nullptr); w.end(nullptr); },
         "<a>\n<b>x</b>\n</a>\n"},
        {"end with nothing open does nothing", [](xmlwriter& w) { w.end(nullptr); }, ""},
    };
    for (const Case& c : cases) {
        xmlwriter w(16);
        c.write(w);
        EXPECT_STREQ(w.c_str(), c.expect) << c.name;
        // Holds for each case, the one without an open element included: once all tags are closed
        // the writer is back in content.
        EXPECT_EQ(w.state(), xmlwriter::inContent) << c.name;
    }
}

// Follows one document through the three states. An element begun with single counts towards the
// depth until its end, so a and b make 2; its end brings the depth to 1, and the text then goes
// into a, whose tag b had already closed.
TEST(XmlWriter, StatesAndDepth) {
    xmlwriter w;
    EXPECT_EQ(w.state(), xmlwriter::inContent);
    w.start("a");
    EXPECT_EQ(w.state(), xmlwriter::startTagOpen);
    w.single("b");
    EXPECT_EQ(w.state(), xmlwriter::emptyTagOpen);
    EXPECT_EQ(w.depth(), 2);
    w.end("b");
    EXPECT_EQ(w.depth(), 1);
    w.text("x");
    EXPECT_EQ(w.state(), xmlwriter::inContent);
    w.end("a");
    EXPECT_EQ(w.depth(), 0);
}

// A document of the kind the menu and web-service replies are made of, with values taken from
// configured names that hold every character XML gives a meaning to.
std::string hostileDocument() {
    // The fourth name holds all five characters that need an entity, and the last one has two- and
    // three-byte characters. Each name is written as an attribute, as text and as an attribute of
    // a single element, so all three paths are covered.
    const char* names[] = {"Printer \"Lab\"", "R&D <3rd floor>", "O'Brien's", "a\"b<c&d'e>f",
                           "caf\xC3\xA9 \xE2\x82\xAC"};
    xmlwriter w;
    w.pi("xml version=\"1.0\" encoding=\"UTF-8\"");
    w.start("menu");
    w.attrib("title", names[0]);
    int id = 0;
    for (const char* name : names) {
        w.start("item");
        // These ids run from 0 to 4, while XPath counts positions from 1: item[4] is the one with
        // id 3.
        w.attrib("id", id++);
        w.attrib("label", name);
        w.attrib("mask", 0xF0u, xmlwriter::hexadecimal);
        w.start("value");
        w.text(name);
        w.end("value");
        w.single("hint");
        w.attrib("text", name);
        w.end("hint");
        w.end("item");
    }
    w.comment("end of items");
    w.end("menu");
    return w.c_str();
}

TEST(XmlWriter, XmllintAcceptsValuesWithMarkupCharacters) {
    std::string doc = hostileDocument();
    // Checks only that the document is well formed; the two queries below check that the values
    // survive.
    auto lint = zktest::runOnFile("xmllint --noout", doc);
    EXPECT_EQ(lint.status, 0) << lint.output << "\n" << doc;
    // The value comes back from the parser as it was given.
    auto attr = zktest::runOnFile("xmllint --xpath 'string(//item[4]/@label)'", doc);
    // The fourth item carries the fourth name, back in its unescaped form; the line feed comes
    // from xmllint.
    EXPECT_EQ(attr.output, "a\"b<c&d'e>f\n");
    auto text = zktest::runOnFile("xmllint --xpath 'string(//item[2]/value)'", doc);
    // The same for element text, read from the second item.
    EXPECT_EQ(text.output, "R&D <3rd floor>\n");
}

// In the raw value the quote after the first letter already ends the attribute, and what follows
// is no valid markup.
TEST(XmlWriter, XmllintRejectsUnencodedValues) {
    // The check above means something: the same value left raw is refused.
    auto lint = zktest::runOnFile("xmllint --noout", "<a v=\"a\"b<c&d'e>f\" />\n");
    EXPECT_NE(lint.status, 0);
}

}  // namespace
