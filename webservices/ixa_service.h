// The IXA and BSI services: short sessions with a role (BSI), and reads of the device ticket by
// XPath and intent tickets (IXA) under the session's role, at the HTTPS URL
// "/zk/xdm/tessalink/xdm.zks" of the web server.
// Private to webservices/ and its tests.
#pragma once

#include <string>

namespace ixa {

extern const char kIxaNs[], kBsiNs[];

// The SOAP response to a posted request.
std::string serve(const std::string& body, bool oversized);

}  // namespace ixa
