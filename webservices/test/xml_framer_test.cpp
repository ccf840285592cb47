// The XML framer's documents and refusals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "webservices/xml_framer.h"

namespace {

const std::string kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

TEST(XmlFramer, WritesIndentedDocuments) {
    xmlFramer a;
    a.xmlfEvent(XMLF_TAG_START, "e", nullptr);
    a.xmlfEvent(XMLF_ATTRIBUTE, "k", "v");
    a.xmlfEvent(XMLF_END_ELEMENT, nullptr, nullptr);
    std::string doc;
    ASSERT_TRUE(a.xmlfEnd(&doc));
    EXPECT_EQ(doc, kHead + "\n<xml:e xml:k=\"v\"/>");

    const char* prefixes[] = {"xml", "dd"};
    xmlFramer b(prefixes, 2);
    b.xmlfEvent(XMLF_TAG_START, -1, "outer", nullptr);
    b.xmlfEvent(XMLF_TAG_END, nullptr, nullptr);
    b.xmlfEvent(XMLF_LEAF, 1, "leaf", "text");
    b.xmlfEvent(XMLF_END_ELEMENT, nullptr, nullptr);
    ASSERT_TRUE(b.xmlfEnd(&doc));
    EXPECT_EQ(doc, kHead + "\n<outer>\n\t<dd:leaf>text</dd:leaf>\n</outer>");
}

TEST(XmlFramer, RefusesWhatIsNotWellFormedAndKeepsTheDocument) {
    xmlFramer f;
    EXPECT_EQ(f.xmlfEvent(XMLF_ATTRIBUTE, "a", "b"), -1);
    EXPECT_EQ(f.getXmlfError(), XMLF_ATTRIBUTE_OUTSIDE_TAG);
    EXPECT_EQ(f.xmlfEvent(XMLF_CHAR_DATA, nullptr, "t"), -1);
    EXPECT_EQ(f.getXmlfError(), XMLF_TEXT_NOT_ALLOWED);
    EXPECT_EQ(f.xmlfEvent(XMLF_END_ELEMENT, nullptr, nullptr), -1);
    EXPECT_EQ(f.getXmlfError(), XMLF_NOTHING_OPEN);
    EXPECT_EQ(f.xmlfEvent(XMLF_LEAF, "x", nullptr), -1);
    EXPECT_EQ(f.getXmlfError(), XMLF_MISSING_NAME_OR_VALUE);
    EXPECT_EQ(f.xmlfEvent(XMLF_TAG_START, -1, "root", nullptr), 1);
    std::string doc;
    EXPECT_FALSE(f.xmlfEnd(&doc));
    EXPECT_EQ(f.getXmlfError(), XMLF_NOT_COMPLETE);
    EXPECT_EQ(f.xmlfEvent(XMLF_LEAF, -1, "inside", "x"), -1);   // the start tag is still open
    EXPECT_EQ(f.getXmlfError(), XMLF_ELEMENT_NOT_ALLOWED);
    EXPECT_EQ(f.xmlfEvent(XMLF_END_ELEMENT, nullptr, nullptr), 1);
    EXPECT_EQ(f.xmlfEvent(XMLF_LEAF, -1, "second", "x"), -1);
    EXPECT_EQ(f.getXmlfError(), XMLF_ELEMENT_NOT_ALLOWED);
    ASSERT_TRUE(f.xmlfEnd(&doc));
    EXPECT_EQ(doc, kHead + "\n<root/>");
}

TEST(XmlFramer, SessionTableAndLongText) {
    int ids[5];
    for (int& id : ids) id = xmlfStart(nullptr, 0);
    EXPECT_EQ(ids[0], 0);
    EXPECT_EQ(ids[4], 4);
    EXPECT_EQ(xmlfStart(nullptr, 0), -1);
    xmlfAbort(2);
    EXPECT_EQ(xmlfStart(nullptr, 0), 2);
    const std::string text(1500, 'x');
    ASSERT_EQ(xmlfEvent(2, XMLF_LEAF, -1, "t", text.c_str()), 1);
    EXPECT_EQ(addNamespace(2, "dd"), 1);
    EXPECT_EQ(addNamespace(2, "dd"), -1);
    EXPECT_EQ(isNamespace(2, "dd"), 1);
    char* doc = xmlfEnd(2);
    ASSERT_TRUE(doc);
    EXPECT_EQ(std::string(doc), kHead + "\n<t>" + text + "</t>");
    std::free(doc);
    for (int id : ids) xmlfAbort(id);
    EXPECT_EQ(xmlfEvent(3, XMLF_LEAF, -1, "t", "x"), -1);
}

}  // namespace
