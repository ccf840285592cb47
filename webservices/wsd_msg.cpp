// The WS-Discovery messages of the card.
#include "webservices/wsd_msg.h"

#include <cstdio>
#include <cstring>
#include <sstream>

#include "webservices/ws_util.h"

namespace wsd {

const char kDiscoveryNs[] = "http://schemas.xmlsoap.org/ws/2005/04/discovery";
const char kDiscoveryTo[] = "urn:schemas-xmlsoap-org:ws:2005:04:discovery";
const char kVendorNs[] = "urn:zk-imaging:schemas:device:2005";

namespace {

const char kDevicesProfileNs[] = "http://schemas.xmlsoap.org/ws/2006/02/devprof";
const char kDictionaryNs[] = "urn:zk-imaging:schemas:dictionaries:1.0";
const char kPwgNs[] = "http://www.pwg.org/schemas/2010/12/sm";
const char kCardType[] = "zkd:zkDevice";

bool endsWith(const std::string& s, const char* tail) {
    const size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

std::vector<std::string> words(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// The header of a Probe or Resolve: the action, a message id, and a To that is the discovery
// URN or no URN at all.
bool headerAccepted(const ws::WsaHeader& h, const char* action) {
    if (!endsWith(h.action, action) || h.messageId.size() <= 3 || h.to.size() <= 3) return false;
    return h.to == kDiscoveryTo || h.to.compare(0, 4, "urn:") != 0;
}

bool namesCard(const ws::XmlElement& types, const std::string& name) {
    std::string ns, local;
    if (types.resolve(name, &ns, &local) && ns == kVendorNs && local == "zkDevice") return true;
    return name.find("zkDevice") != std::string::npos;
}

// A device type a printer answers to: the devices profile's Device, or the print device type
// under the prefix the print clients use.
bool genericType(const ws::XmlElement& types, const std::string& name) {
    if (name == "wsdp:Device" || name == "user:PrintDeviceType") return true;
    std::string ns, local;
    return types.resolve(name, &ns, &local) && ns == kDevicesProfileNs && local == "Device";
}

std::string header(const Identity& self, const std::string& to, const char* action, const std::string& relatesTo) {
    std::string h = "<soap:Header><wsa:To>" + ws::escape(to) + "</wsa:To><wsa:Action>" + kDiscoveryNs + "/" +
                    action + "</wsa:Action><wsa:MessageID>" + ws::messageId() + "</wsa:MessageID>";
    if (!relatesTo.empty()) h += "<wsa:RelatesTo>" + ws::escape(relatesTo) + "</wsa:RelatesTo>";
    char seq[96];
    std::snprintf(seq, sizeof seq, "<wsd:AppSequence InstanceId=\"%u\" MessageNumber=\"%u\"/>", self.instanceId,
                  self.messageNumber);
    return h + seq + "</soap:Header>";
}

std::string envelope(const std::string& header, const std::string& body) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<soap:Envelope xmlns:soap=\"") +
           ws::kSoapEnvelopeNs + "\" xmlns:wsa=\"" + ws::kWsaNs + "\" xmlns:wsd=\"" + kDiscoveryNs +
           "\" xmlns:zkd=\"" + kVendorNs + "\" xmlns:dd=\"" + kDictionaryNs + "\" xmlns:pwg=\"" + kPwgNs + "\">" +
           header + "<soap:Body>" + body + "</soap:Body></soap:Envelope>";
}

std::string element(const char* name, const std::string& text) {
    return std::string("<") + name + ">" + ws::escape(text) + "</" + name + ">";
}

std::string endpointReference(const Identity& self) {
    return "<wsa:EndpointReference>" + element("wsa:Address", self.endpoint) + "</wsa:EndpointReference>";
}

// The transport addresses (when the card serves its metadata) and the metadata version.
std::string metadataVersion(const Identity& self) {
    const std::string x = self.xaddrs.empty() ? "" : element("wsd:XAddrs", self.xaddrs);
    return x + element("wsd:MetadataVersion", std::to_string(self.metadataVersion));
}

std::string vendorExtension(const Identity& self) {
    std::string v6;
    for (const std::string& a : self.ipv6) v6 += (v6.empty() ? "" : " ") + a;
    return "<zkd:VendorExtension>" + element("dd:HardwareAddress", self.hardwareAddress) +
           element("dd:UUID", self.endpoint) + element("dd:IPv4Address", self.ipv4) +
           element("dd:IPv6Addresses", v6) + element("dd:Hostname", self.hostName) +
           element("pwg:DeviceId", deviceIdFields(self.deviceId)) + "</zkd:VendorExtension>";
}

}  // namespace

std::string deviceIdFields(const std::string& deviceId) {
    std::string out;
    for (const char* field : {"MFG:", "MDL:", "DES:"}) {
        const size_t at = deviceId.find(field);
        if (at == std::string::npos) continue;
        const size_t end = deviceId.find(';', at);
        out += deviceId.substr(at, end == std::string::npos ? std::string::npos : end - at) + ";";
    }
    return out;
}

Answer decide(const ws::XmlElement& root, const Identity& self, Path path) {
    Answer a;
    const ws::Envelope env = ws::envelopeOf(root);
    const ws::XmlElement* body = ws::bodyElement(env);
    if (!env.header || !body || body->ns != kDiscoveryNs) return a;
    const ws::WsaHeader h = ws::wsaHeaderOf(env.header);
    if (body->name == "Probe") {
        if (!headerAccepted(h, "Probe")) return a;
        const ws::XmlElement* types = body->child(kDiscoveryNs, "Types");
        const std::vector<std::string> names = types ? words(types->text) : std::vector<std::string>{};
        bool card = false, generic = !names.empty();
        for (const std::string& n : names) {
            if (namesCard(*types, n)) card = true;
            else if (!genericType(*types, n)) generic = false;
        }
        if (path != Path::kHttp && !card && !generic) return a;
        a.kind = Kind::kProbeMatch;
        a.vendorExtension = card;
    } else if (body->name == "Resolve") {
        if (!endsWith(h.action, "Resolve") || h.messageId.empty()) return a;
        // Only a Resolve for this card's endpoint: others are meant for other devices.
        const ws::XmlElement* epr = body->child(ws::kWsaNs, "EndpointReference");
        const ws::XmlElement* address = epr ? epr->child(ws::kWsaNs, "Address") : nullptr;
        std::string wanted;
        for (unsigned char c : address ? address->text : std::string())
            if (c > 0x20) wanted += char(c);
        if (wanted.empty() || strcasecmp(wanted.c_str(), self.endpoint.c_str()) != 0 || path == Path::kUdp6) return a;
        a.kind = Kind::kResolveMatch;
        a.vendorExtension = true;
    } else {
        return a;
    }
    a.relatesTo = h.messageId;
    return a;
}

std::string hello(const Identity& self) {
    return envelope(header(self, kDiscoveryTo, "Hello", ""),
                    "<wsd:Hello>" + endpointReference(self) + element("wsd:Types", kCardType) +
                        metadataVersion(self) + vendorExtension(self) + "</wsd:Hello>");
}

std::string bye(const Identity& self) {
    return envelope(header(self, kDiscoveryTo, "Bye", ""),
                    "<wsd:Bye>" + endpointReference(self) + element("wsd:Types", kCardType) + metadataVersion(self) +
                        "</wsd:Bye>");
}

std::string probeMatches(const Identity& self, const Answer& answer, Path path) {
    std::string match = "<wsd:ProbeMatch>" + endpointReference(self);
    if (path != Path::kHttp) match += element("wsd:Types", kCardType);
    match += metadataVersion(self);
    if (answer.vendorExtension) match += vendorExtension(self);
    match += "</wsd:ProbeMatch>";
    return envelope(header(self, ws::kWsaAnonymous, "ProbeMatches", answer.relatesTo),
                    "<wsd:ProbeMatches>" + match + "</wsd:ProbeMatches>");
}

std::string resolveMatches(const Identity& self, const Answer& answer) {
    return envelope(header(self, ws::kWsaAnonymous, "ResolveMatches", answer.relatesTo),
                    "<wsd:ResolveMatches><wsd:ResolveMatch>" + endpointReference(self) +
                        element("wsd:Types", kCardType) + metadataVersion(self) + vendorExtension(self) +
                        "</wsd:ResolveMatch></wsd:ResolveMatches>");
}

}  // namespace wsd
