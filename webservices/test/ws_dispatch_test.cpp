// The dispatcher's registration table and its choice of handler for a request's action.
#include <gtest/gtest.h>

#include <string>

#include "webservices/ws_dispatch.h"

namespace {

ws::Reply answerA(const ws::Request&) { return ws::Reply{"A", false, false}; }
ws::Reply answerB(const ws::Request&) { return ws::Reply{"B", false, false}; }

std::string request(const std::string& action) {
    return "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\"><s:Header><a:Action>" +
           action + "</a:Action><a:MessageID>urn:uuid:m1</a:MessageID></s:Header><s:Body/></s:Envelope>";
}

ws::Reply send(const std::string& action) {
    const std::string r = request(action);
    return ws::dispatch(r.data(), r.size());
}

TEST(WsDispatch, TableHoldsTwentyFiveActionsOnceEach) {
    std::string names[26];
    for (int i = 0; i < 26; ++i) names[i] = "urn:test:table:" + std::to_string(i);
    for (int i = 0; i < 25; ++i) ASSERT_EQ(ws_dispatch_RegisterDispatchInterface(answerA, names[i].c_str()), 0) << i;
    EXPECT_EQ(ws_dispatch_RegisterDispatchInterface(answerA, names[25].c_str()), -1);
    // After one leaves, a new one is registered and found.
    EXPECT_EQ(ws_dispatch_UnregisterDispatchInterface(names[3].c_str()), 0);
    EXPECT_EQ(ws_dispatch_UnregisterDispatchInterface(names[3].c_str()), -1);
    EXPECT_EQ(ws_dispatch_RegisterDispatchInterface(answerB, names[25].c_str()), 0);
    EXPECT_EQ(send(names[25]).envelope, "B");
    EXPECT_TRUE(send(names[3]).fault);
    for (int i = 0; i < 26; ++i) ws_dispatch_UnregisterDispatchInterface(names[i].c_str());
    EXPECT_EQ(ws_dispatch_RegisterDispatchInterface(answerA, names[0].c_str()), 0);
    EXPECT_EQ(ws_dispatch_RegisterDispatchInterface(answerB, names[0].c_str()), -1);   // already there
    ws_dispatch_UnregisterDispatchInterface(names[0].c_str());
}

TEST(WsDispatch, ActionIsMatchedWithoutItsWhiteSpace) {
    ASSERT_EQ(ws_dispatch_RegisterDispatchInterface(answerA, "urn:test:space"), 0);
    EXPECT_EQ(send("\n   urn:test:space \t").envelope, "A");
    // An action nobody registered, and one past 255 characters, get the addressing fault.
    for (const std::string& a : {std::string("urn:test:other"), "urn:test:space" + std::string(300, 'x')}) {
        const ws::Reply r = send(a);
        EXPECT_TRUE(r.fault && r.senderFault);
        EXPECT_NE(r.envelope.find("wsa:ActionNotSupported"), std::string::npos);
        EXPECT_NE(r.envelope.find("<wsa:RelatesTo>urn:uuid:m1</wsa:RelatesTo>"), std::string::npos);
    }
    ws_dispatch_UnregisterDispatchInterface("urn:test:space");
}

TEST(WsDispatch, DocumentsThatAreNoRequestGetNoHandler) {
    ASSERT_EQ(ws_dispatch_RegisterDispatchInterface(answerA, "urn:test:doc"), 0);
    const std::string malformed = request("urn:test:doc").substr(0, 80);
    EXPECT_TRUE(ws::dispatch(malformed.data(), malformed.size()).fault);
    const std::string headless =
        "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body/></s:Envelope>";
    EXPECT_TRUE(ws::dispatch(headless.data(), headless.size()).envelope.empty());   // no header: no answer
    ws_dispatch_UnregisterDispatchInterface("urn:test:doc");
}

}  // namespace
