// zkTools::string: capacity rules, the terminator kept in step with the length, and the
// formatting helpers.
#include <gtest/gtest.h>

#include <string>

#include "platform/zktools/zktools.h"

namespace {

using zkTools::string;

// Checks the text class and its formatting helpers from the outside, mostly through tables of
// cases whose names appear in the failure message. The shared check ties together what must hold
// after a change: the text, a length equal to the text's, room for the terminator, and a capacity
// not under the minimum. The tests cover capacity after construction, growth and reserve, then
// assignment, use of a string as its own source, search, ordering and formatted output.
void expectWellFormed(const string& s, const char* expect) {
    EXPECT_STREQ(s.c_str(), expect);
    EXPECT_EQ(s.length(), int(std::string(expect).size()));
    EXPECT_GE(s.capacity(), s.length() + 1);
    EXPECT_GE(s.capacity(), string::kMinCapacity);
}

TEST(ZkString, Capacities) {
    struct Case {
        const char* name;
        // Held by reference because a copy works out its own capacity: the string reserved to 100
        // would show 32 once copied.
        const string& value;
        int length;
        int capacity;
    };
    string empty, tenCopies(10, 'a'), fortyCopies(40, 'a'), negativeCopies(-3, 'a');
    string grown;
    grown += std::string(40, 'x').c_str();
    string long2;
    long2 = std::string(50, 'y').c_str();
    string reserved("abc");
    reserved.reserve(100);
    string reservedSmall("abc");
    // The request is raised to 4, three characters and the terminator, which the 32 bytes already
    // cover.
    reservedSmall.reserve(2);
    string grownByChars;
    // Growth goes only as far as needed: 32 bytes hold 31 characters, the 32nd makes the capacity
    // 33 and the 33rd makes it 34.
    for (int i = 0; i < 33; ++i) grownByChars += 'c';
    const Case cases[] = {
        {"empty", empty, 0, 32},
        {"40 characters appended to an empty string", grown, 40, 41},
        {"33 characters appended one at a time", grownByChars, 33, 34},
        {"assigned 50 characters", long2, 50, 51},
        {"10 copies of a character", tenCopies, 10, 32},
        {"40 copies of a character", fortyCopies, 40, 41},
        {"a negative count of copies", negativeCopies, 0, 32},
        {"reserve of 100", reserved, 3, 100},
        {"reserve below the length", reservedSmall, 3, 32},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.value.length(), c.length) << c.name;
        EXPECT_EQ(c.value.capacity(), c.capacity) << c.name;
        EXPECT_EQ(c.value.c_str()[c.length], '\0') << c.name;
    }
}

TEST(ZkString, AssignAndErase) {
    string s;
    s.assign("hello world", 5);
    expectWellFormed(s, "hello");
    // A count of 0 stands for the whole text, not for none of it.
    s.assign("hello world", 0);
    expectWellFormed(s, "hello world");
    s.assign("hi", 10);   // a count past the text copies the text
    expectWellFormed(s, "hi");
    s = 'z';
    expectWellFormed(s, "z");

    struct Case {
        const char* name;
        int count;
        const char* expect;
    };
    // The argument of erase is the length to keep, not a number of characters to remove; values
    // outside 0 to 6 change nothing.
    const Case erases[] = {
        {"negative count leaves it", -1, "abcdef"},
        {"past the end leaves it", 6 + 5, "abcdef"},
        {"at the length leaves it", 6, "abcdef"},
        {"inside truncates", 2, "ab"},
        {"zero empties", 0, ""},
    };
    for (const Case& c : erases) {
        string t("abcdef");
        t.erase(c.count);
        EXPECT_STREQ(t.c_str(), c.expect) << c.name;
        EXPECT_EQ(t.length(), int(strlen(c.expect))) << c.name;
    }
}

TEST(ZkString, AppendingItself) {
    string s("abcdefghijklmnopqrstuvwxyz012345");   // 32 characters: the append must grow
    // The source lies in the very buffer that growth replaces: its capacity is 33 and the result
    // needs 65.
    s += s;
    expectWellFormed(s, "abcdefghijklmnopqrstuvwxyz012345abcdefghijklmnopqrstuvwxyz012345");
    string t("abc");
    // Appends "bc" out of its own text; 32 bytes are enough here, so this is the self-append
    // without growth.
    t += t.c_str() + 1;
    expectWellFormed(t, "abcbc");
    t = t.c_str() + 2;   // assigning a part of its own text
    expectWellFormed(t, "cbc");
    // format appends and does not replace: "cbc" stays in front of "cbc-cbc", and both arguments
    // point into the string being extended.
    t.format("%s-%s", t.c_str(), t.c_str());
    expectWellFormed(t, "cbccbc-cbc");
}

TEST(ZkString, SubstrAndFind) {
    string s("print server");
    struct SubCase {
        const char* name;
        int position;
        int count;
        const char* expect;
    };
    // The text has 12 characters, so 12 is the last valid position and gives an empty result, as
    // do the positions outside the range.
    const SubCase subs[] = {
        {"middle", 6, 3, "ser"},
        {"to the end", 6, -1, "server"},
        {"count past the end", 10, 50, "er"},
        {"at the end", 12, 1, ""},
        {"past the end", 13, 1, ""},
        {"negative position", -1, 2, ""},
    };
    for (const SubCase& c : subs) {
        expectWellFormed(s.substr(c.position, c.count), c.expect);
    }
    EXPECT_EQ(s.find(string("server")), 6);
    EXPECT_EQ(s.find("print"), 0);
    EXPECT_EQ(s.find("absent"), -1);
    EXPECT_EQ(s.find('v'), 9);
    EXPECT_EQ(s.find('q'), -1);
    // An empty text is found at the start, as with strstr.
    EXPECT_EQ(s.find(""), 0);
}

TEST(ZkString, ComparesLikeStrcmp) {
    string a("abc"), b("abd"), empty;
    EXPECT_TRUE(a == "abc");
    EXPECT_TRUE(a != b);
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(b > a);
    EXPECT_TRUE(a <= a);
    EXPECT_TRUE(a >= a);
    // A text that is the beginning of another sorts before it: the empty one and "ab" both come
    // before "abc".
    EXPECT_TRUE(empty < a);
    EXPECT_TRUE(string("ab") < a);
    EXPECT_EQ(a + b, "abcabd");
    EXPECT_EQ(a + "!", "abc!");
    EXPECT_EQ(a + '?', "abc?");
}

TEST(ZkString, Formatting) {
    struct Case {
        const char* name;
        const string& got;
        const char* expect;
    };
    string f("n=");
    f.format("%d/%s", 42, "x");
    const std::string q3000(3000, 'q');
    string longFormat;
    longFormat.format("%s", q3000.c_str());
    string cut;
    // The int in second place selects the form with a maximum, which counts appended characters
    // without the terminator.
    appendfmt(cut, 5, "%s", "abcdefgh");
    string text;
    appendfmt(text, "[%s]", "value");
    string number;
    // The result has 11 characters, one more than the room for a number; the two characters of
    // "%d" raise the limit to 12.
    appendfmt(number, "%d", -2147483647);
    string two;
    // 21 characters result, within a limit of 25: 5 for the format and 10 for each number.
    appendfmt(two, "%u.%u", 4294967295u, 4294967295u);
    string quoted("name=");
    appendquote(quoted, "host", "card 1");
    string quotes("say \"hi\" \"there\"");
    replaceDoubleQuotes(quotes);
    const Case cases[] = {
        {"format appends", f, "n=42/x"},
        {"format longer than 1024 is kept whole", longFormat, q3000.c_str()},
        {"appendfmt cuts at its maximum", cut, "abcde"},
        {"appendfmt with a text", text, "[value]"},
        {"appendfmt with the widest number", number, "-2147483647"},
        {"appendfmt with two widest numbers", two, "4294967295.4294967295"},
        {"appendquote", quoted, "name=host\"card 1\""},
        {"replaceDoubleQuotes", quotes, "say 'hi' 'there'"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.got.c_str(), c.expect) << c.name;
        EXPECT_EQ(c.got.length(), int(strlen(c.expect))) << c.name;
    }
}

}  // namespace
