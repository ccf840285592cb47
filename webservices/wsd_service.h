// The WS-Discovery target service's answer to a Probe that came through the web server: the
// web bridge calls it in the web task.
// Private to webservices/ and its tests.
#pragma once

#include <cstddef>
#include <string>

#include "webservices/ws_bridge.h"

namespace wsd {

// The SOAP response to a posted BODY: the ProbeMatches of a Probe, a fault for what is no
// discovery message, and nothing for a message the card takes without an answer.
std::string serveHttp(const char* body, size_t length);

// The discovery URL of the web server, for the bridge.
extern const struct ws::BridgeEndpoint kHttpEndpoint;

}  // namespace wsd
