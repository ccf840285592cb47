// Which discovery messages the card answers, and what its answers carry.
#include <gtest/gtest.h>

#include <string>

#include "webservices/soap_reader.h"
#include "webservices/wsd_msg.h"

namespace {

const char kHead[] =
    "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\""
    " xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\""
    " xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\""
    " xmlns:wsdp=\"http://schemas.xmlsoap.org/ws/2006/02/devprof\" xmlns:dp=\"http://schemas.xmlsoap.org/ws/2006/02/devprof\">";

std::string message(const std::string& action, const std::string& to, const std::string& body) {
    return std::string(kHead) + "<s:Header><a:To>" + to + "</a:To><a:Action>" + action +
           "</a:Action><a:MessageID>uuid:probe-1</a:MessageID></s:Header><s:Body>" + body + "</s:Body></s:Envelope>";
}

std::string probe(const std::string& types, const std::string& to = "urn:schemas-xmlsoap-org:ws:2005:04:discovery") {
    return message("http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe", to,
                   "<d:Probe>" + (types == "-" ? "" : "<d:Types>" + types + "</d:Types>") + "</d:Probe>");
}

wsd::Identity card() {
    wsd::Identity id;
    id.endpoint = "uuid:0A1B2C3D-0001-0002-0003-00AABBCCDDEE";
    id.instanceId = 7;
    id.messageNumber = 3;
    id.metadataVersion = 2;
    id.hardwareAddress = "00aabbccddee";
    id.ipv4 = "10.0.0.2";
    id.hostName = "card<1>";
    id.deviceId = "MFG:Maker;CMD:PCL;MDL:Model 9;CLS:PRINTER;DES:Desk & Co;";
    return id;
}

wsd::Answer decide(const std::string& doc, wsd::Path path = wsd::Path::kUdp4) {
    ws::XmlElement root;
    EXPECT_EQ(ws::parseXml(doc.data(), doc.size(), ws::XmlLimits{}, &root), ws::XmlStatus::kOk) << doc;
    return wsd::decide(root, card(), path);
}

TEST(WsdMessages, ProbesTheCardAnswers) {
    const struct {
        const char* types;
        const char* to;
        bool answered, vendor;
    } cases[] = {
        {"wsdp:Device user:PrintDeviceType", nullptr, true, false},
        {"wsdp:Device", nullptr, true, false},
        {"dp:Device", nullptr, true, false},                      // another prefix, the same name
        {"zkd:zkDevice", nullptr, true, true},
        {"wsdp:Device user:PrintDeviceType other:Scanner", nullptr, false, false},
        {"other:Scanner", nullptr, false, false},
        {"", nullptr, false, false},
        {"-", nullptr, false, false},                              // no types at all
        {"wsdp:Device", "urn:some-other-urn", false, false},
        {"wsdp:Device", "http://10.0.0.2/discovery", true, false},
        {"wsdp:Device", "x", false, false},
    };
    for (const auto& c : cases) {
        const wsd::Answer a = decide(c.to ? probe(c.types, c.to) : probe(c.types));
        EXPECT_EQ(a.kind == wsd::Kind::kProbeMatch, c.answered) << c.types << " to " << (c.to ? c.to : "");
        if (c.answered) {
            EXPECT_EQ(a.vendorExtension, c.vendor) << c.types;
            EXPECT_EQ(a.relatesTo, "uuid:probe-1");
        }
    }
    // Over the web server the types are not looked at.
    EXPECT_EQ(decide(probe("-"), wsd::Path::kHttp).kind, wsd::Kind::kProbeMatch);
    // Hello, Bye and the matches of other devices get nothing.
    EXPECT_EQ(decide(message("http://schemas.xmlsoap.org/ws/2005/04/discovery/Hello", "urn:schemas-xmlsoap-org:ws:2005:04:discovery",
                             "<d:Hello/>")).kind,
              wsd::Kind::kNone);
}

TEST(WsdMessages, ResolvesOnlyForTheCardsEndpoint) {
    auto resolve = [](const std::string& address) {
        return message("http://schemas.xmlsoap.org/ws/2005/04/discovery/Resolve",
                       "urn:schemas-xmlsoap-org:ws:2005:04:discovery",
                       "<d:Resolve><a:EndpointReference><a:Address> " + address +
                           " </a:Address></a:EndpointReference></d:Resolve>");
    };
    EXPECT_EQ(decide(resolve(card().endpoint)).kind, wsd::Kind::kResolveMatch);
    EXPECT_EQ(decide(resolve("uuid:00000000-0000-0000-0000-000000000000")).kind, wsd::Kind::kNone);
    EXPECT_EQ(decide(resolve(card().endpoint), wsd::Path::kUdp6).kind, wsd::Kind::kNone);
}

TEST(WsdMessages, MatchesCarryTheSequenceAndEscapedIdentity) {
    const wsd::Answer a = decide(probe("zkd:zkDevice"));
    const std::string m = wsd::probeMatches(card(), a, wsd::Path::kUdp4);
    ws::XmlElement root;
    ASSERT_EQ(ws::parseXml(m.data(), m.size(), ws::XmlLimits{}, &root), ws::XmlStatus::kOk) << m;
    const ws::Envelope env = ws::envelopeOf(root);
    const ws::WsaHeader h = ws::wsaHeaderOf(env.header);
    EXPECT_EQ(h.relatesTo, "uuid:probe-1");
    EXPECT_EQ(h.action, "http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches");
    EXPECT_EQ(h.messageId.compare(0, 5, "uuid:"), 0);
    const ws::XmlElement* seq = env.header->child(wsd::kDiscoveryNs, "AppSequence");
    ASSERT_TRUE(seq);
    EXPECT_STREQ(seq->attribute("InstanceId"), "7");
    EXPECT_STREQ(seq->attribute("MessageNumber"), "3");
    const ws::XmlElement* match = ws::bodyElement(env)->child(wsd::kDiscoveryNs, "ProbeMatch");
    ASSERT_TRUE(match);
    const ws::XmlElement* ext = match->child(wsd::kVendorNs, "VendorExtension");
    ASSERT_TRUE(ext);
    EXPECT_EQ(ext->child(nullptr, "Hostname")->text, "card<1>");
    EXPECT_EQ(ext->child(nullptr, "IPv4Address")->text, "10.0.0.2");
    EXPECT_EQ(ext->child(nullptr, "DeviceId")->text, "MFG:Maker;MDL:Model 9;DES:Desk & Co;");
    // Without zkDevice asked for there is no extension; over HTTP no types.
    const std::string plain = wsd::probeMatches(card(), decide(probe("wsdp:Device")), wsd::Path::kHttp);
    EXPECT_EQ(plain.find("VendorExtension"), std::string::npos);
    EXPECT_EQ(plain.find("Types"), std::string::npos);
    // Bye names the endpoint without the extension.
    const std::string b = wsd::bye(card());
    EXPECT_NE(b.find("<wsd:Bye><wsa:EndpointReference><wsa:Address>uuid:0A1B2C3D"), std::string::npos);
    EXPECT_EQ(b.find("VendorExtension"), std::string::npos);
}

TEST(WsdMessages, TransportAddressesPrecedeTheMetadataVersionWhenServed) {
    wsd::Identity served = card();
    served.xaddrs = "http://10.0.0.2:3910/";
    const wsd::Answer probeAnswer = decide(probe("wsdp:Device"));
    const wsd::Answer resolveAnswer =
        decide(message("http://schemas.xmlsoap.org/ws/2005/04/discovery/Resolve", "urn:schemas-xmlsoap-org:ws:2005:04:discovery",
                       "<d:Resolve><a:EndpointReference><a:Address>" + card().endpoint +
                           "</a:Address></a:EndpointReference></d:Resolve>"));
    ASSERT_EQ(resolveAnswer.kind, wsd::Kind::kResolveMatch);
    for (const std::string& m : {wsd::hello(served), wsd::probeMatches(served, probeAnswer, wsd::Path::kUdp4),
                                 wsd::probeMatches(served, probeAnswer, wsd::Path::kHttp),
                                 wsd::resolveMatches(served, resolveAnswer)}) {
        EXPECT_NE(m.find("<wsd:XAddrs>http://10.0.0.2:3910/</wsd:XAddrs><wsd:MetadataVersion>"), std::string::npos) << m;
    }
    // While nobody serves the metadata no address is named.
    EXPECT_EQ(wsd::hello(card()).find("XAddrs"), std::string::npos);
    EXPECT_EQ(wsd::probeMatches(card(), probeAnswer, wsd::Path::kUdp4).find("XAddrs"), std::string::npos);
}

}  // namespace
