// WS-Eventing's subscriptions: expiration texts, the requests' faults, renewal, the tick and
// the table's size.
#include <gtest/gtest.h>

#include <string>

#include "config/dm/dm.h"
#include "config/keys/pellbox_keys.h"
#include "services/pellbox/pellbox.h"
#include "webservices/soap_reader.h"
#include "webservices/ws_eventing.h"

namespace {

const char kEvent[] = "urn:test:event:JobEnd";

struct Parsed {
    ws::XmlElement root;
    ws::Request request;
};

// A request of ACTION with BODY and, when given, the subscription's identifier in the header.
void parse(Parsed* p, const std::string& body, const std::string& identifier = "") {
    std::string doc =
        "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
        "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
        "xmlns:e=\"http://schemas.xmlsoap.org/ws/2004/08/eventing\"><s:Header><a:MessageID>urn:uuid:m1</a:MessageID>";
    if (!identifier.empty()) doc += "<e:Identifier> " + identifier + " </e:Identifier>";
    doc += "</s:Header><s:Body>" + body + "</s:Body></s:Envelope>";
    ASSERT_EQ(ws::parseXml(doc.data(), doc.size(), ws::XmlLimits{}, &p->root), ws::XmlStatus::kOk);
    const ws::Envelope env = ws::envelopeOf(p->root);
    p->request.header = env.header;
    p->request.body = ws::bodyElement(env);
    p->request.wsa = ws::wsaHeaderOf(env.header);
}

std::string subscribeBody(const std::string& sink, const std::string& expires, const std::string& filter = kEvent,
                          const std::string& mode = "") {
    std::string b = "<e:Subscribe><e:Delivery" + (mode.empty() ? "" : " Mode=\"" + mode + "\"") +
                    "><e:NotifyTo><a:Address>" + sink +
                    "</a:Address><a:ReferenceParameters><x:Ref xmlns:x=\"urn:x\">ref-1</x:Ref>"
                    "</a:ReferenceParameters></e:NotifyTo></e:Delivery>";
    if (!expires.empty()) b += "<e:Expires>" + expires + "</e:Expires>";
    return b + "<e:Filter>" + filter + "</e:Filter></e:Subscribe>";
}

ws::Reply call(ws::Reply (*f)(const ws::Request&), const std::string& body, const std::string& id = "") {
    Parsed p;
    parse(&p, body, id);
    return f(p.request);
}

// The identifier a Subscribe answer gives, or "".
std::string identifierOf(const ws::Reply& r) {
    const size_t at = r.envelope.find("<wse:Identifier>");
    if (r.fault || at == std::string::npos) return "";
    const size_t from = at + 16;
    return r.envelope.substr(from, r.envelope.find('<', from) - from);
}

class WsEventing : public ::testing::Test {
protected:
    void SetUp() override {
        // The identifiers end in the station address.
        static UdrMacAddress mac{6, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}};
        static const bool made = dmInit(0, DM_IMAGE_MAIN) == 0 && dmCreateStruct(UDR_KEY_INTERFACE_DEFAULT_MAC, dmGetDefault, dmSetDefault, nullptr,
                                                &mac, sizeof mac, &mac, 1) == 0;
        ASSERT_TRUE(made);
        ASSERT_EQ(wseventing_Register(kEvent), 0);
    }
    void TearDown() override { wseventing_Unregister(kEvent); }
};

TEST(WsEventingExpiry, DurationsInSeconds) {
    const struct {
        const char* text;
        uint32_t seconds;
    } cases[] = {{"PT90S", 90}, {"PT1H", 3600}, {"P1DT1H", 90000}, {"pT2M3S", 123}, {"P1D", 86400},
                 {"P1Y2M3DT4S", 3 * 86400 + 4}, {"PT", 0}, {"90", 0}, {"PT5X", 0}, {"PT1234567S", 0}, {"", 0}};
    for (const auto& c : cases) EXPECT_EQ(wse::expiryTime(c.text), c.seconds) << c.text;
}

TEST_F(WsEventing, SubscribeRenewStatusAndTick) {
    const ws::Reply r = call(wse::subscribe, subscribeBody("http://10.0.0.9:5357/sink", "PT90S"));
    ASSERT_FALSE(r.fault) << r.envelope;
    const std::string id = identifierOf(r);
    ASSERT_EQ(id.rfind("urn:uuid:", 0), 0u) << r.envelope;
    EXPECT_NE(r.envelope.find("<wse:Expires>PT90S</wse:Expires>"), std::string::npos);
    EXPECT_NE(r.envelope.find("<wsa:RelatesTo>urn:uuid:m1</wsa:RelatesTo>"), std::string::npos);
    // 90 s survive one tick (30 left) and end at the second.
    wse::tick(60);
    EXPECT_NE(call(wse::getStatus, "<e:GetStatus/>", id).envelope.find("PT30S"), std::string::npos);
    EXPECT_FALSE(call(wse::renew, "<e:Renew><e:Expires>PT1H</e:Expires></e:Renew>", id).fault);
    wse::tick(60);
    EXPECT_NE(call(wse::getStatus, "<e:GetStatus/>", id).envelope.find("PT3540S"), std::string::npos);
    for (int i = 0; i < 59; ++i) wse::tick(60);
    const ws::Reply gone = call(wse::getStatus, "<e:GetStatus/>", id);
    EXPECT_TRUE(gone.fault);
    EXPECT_NE(gone.envelope.find("The specified subscriptionID does not exist."), std::string::npos);
    EXPECT_NE(call(wse::renew, "<e:Renew><e:Expires>PT1H</e:Expires></e:Renew>", id).envelope.find("wse:UnableToRenew"),
              std::string::npos);
}

TEST_F(WsEventing, WithoutExpiresItLastsUntilTheNextTick) {
    const std::string id = identifierOf(call(wse::subscribe, subscribeBody("http://10.0.0.9:5357/sink", "")));
    ASSERT_FALSE(id.empty());
    EXPECT_NE(call(wse::getStatus, "<e:GetStatus/>", id).envelope.find("PT0S"), std::string::npos);
    wse::tick(60);
    EXPECT_TRUE(call(wse::getStatus, "<e:GetStatus/>", id).fault);
}

TEST_F(WsEventing, RefusedSubscriptionsNameTheirFault) {
    const std::string push = "http://schemas.xmlsoap.org/ws/2004/08/eventing/DeliveryModes/Push";
    const struct {
        std::string body;
        const char* subcode;
    } cases[] = {
        {subscribeBody("http://h:1/p", "PT1H", "urn:test:none"), "wse:FilteringRequestedUnavailable"},
        {subscribeBody("http://h:1/p", "PT1H", kEvent, "urn:test:pull"), "wse:DeliveryModeRequestedUnavailable"},
        {subscribeBody("http://h:1/p", "P1D"), "wse:InvalidExpirationTime"},
        {subscribeBody("http://h:1/p", "P1D", kEvent, "urn:test:pull"), "wse:InvalidExpirationTime"},
        {subscribeBody("http://h:1/p", "PT0S"), "wse:UnsupportedExpirationType"},
        {subscribeBody("http://h/p", "PT1H", kEvent, push), "wse:EventSourceUnableToProcess"},
        {subscribeBody("http://h:1", "PT1H"), "wse:EventSourceUnableToProcess"},
    };
    for (const auto& c : cases) {
        const ws::Reply r = call(wse::subscribe, c.body);
        EXPECT_TRUE(r.fault) << c.body;
        EXPECT_NE(r.envelope.find(c.subcode), std::string::npos) << c.body << "\n" << r.envelope;
    }
    EXPECT_EQ(wse::subscriptions(), 0);
    // An https sink is taken at subscription.
    EXPECT_FALSE(call(wse::subscribe, subscribeBody("https://h:443/p", "PT1H")).fault);
    wseventing_Unregister(kEvent);
    EXPECT_EQ(wse::subscriptions(), 0);
}

TEST_F(WsEventing, SameHostReplacesAndTheTableHoldsOneHundredFifty) {
    const std::string first = identifierOf(call(wse::subscribe, subscribeBody("http://10.0.0.9:5357/a", "PT1H")));
    const std::string again = identifierOf(call(wse::subscribe, subscribeBody("http://10.0.0.9:6000/b", "PT1H")));
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(again.empty());
    ASSERT_NE(first, again);
    EXPECT_EQ(wse::subscriptions(), 1);
    EXPECT_TRUE(call(wse::getStatus, "<e:GetStatus/>", first).fault);
    for (int i = 1; i < 150; ++i)
        ASSERT_FALSE(call(wse::subscribe, subscribeBody("http://10.1." + std::to_string(i) + ".1:80/s", "PT1H")).fault) << i;
    const ws::Reply full = call(wse::subscribe, subscribeBody("http://10.2.0.1:80/s", "PT1H"));
    EXPECT_TRUE(full.fault && !full.senderFault);
    EXPECT_NE(full.envelope.find("The event source has too many subscribers."), std::string::npos);
    EXPECT_FALSE(call(wse::unsubscribe, "<e:Unsubscribe/>", again).fault);
    EXPECT_FALSE(call(wse::subscribe, subscribeBody("http://10.2.0.1:80/s", "PT1H")).fault);
}

TEST(WsEventingSources, NineSourcesOnceEach) {
    for (int i = 0; i < 9; ++i) ASSERT_EQ(wseventing_Register(("urn:s:" + std::to_string(i)).c_str()), 0) << i;
    EXPECT_EQ(wseventing_Register("urn:s:9"), -1);
    EXPECT_EQ(wseventing_Unregister("urn:s:4"), 0);
    EXPECT_EQ(wseventing_Register("urn:s:0"), -1);
    EXPECT_EQ(wseventing_Register("urn:s:9"), 0);
    for (int i = 0; i < 10; ++i) wseventing_Unregister(("urn:s:" + std::to_string(i)).c_str());
}

}  // namespace
