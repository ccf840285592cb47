// The web-server bridge of the SOAP endpoints that live in the web server (WS-Discovery's
// Probe URL, the IXA endpoint): the URL is claimed for POST requests (other methods answer
// "405 Method Not Allowed"), one request is served at a time per endpoint (a second one
// meanwhile answers "503 Service Unavailable"), the body is collected up to the endpoint's
// limit and handed to the endpoint when complete, and its answer is the response.
// Private to webservices/ and its tests.
#pragma once

#include <cstddef>
#include <string>

namespace ws {

struct BridgeEndpoint {
    const char* url;
    const char* contentType;
    bool tlsOnly;         // a request over plain HTTP is left to the web server
    size_t bodyLimit;     // a longer body is not kept: the endpoint hears of it as oversized
    std::string (*serve)(const std::string& body, bool oversized);
    bool (*open)();       // null, or whether the endpoint is open now (closed: not claimed)
};

// Registers ENDPOINT (which stays valid) with the web server; 0, or -1 when the web server refused
// it or both places are taken.
int bridgeOpen(const BridgeEndpoint* endpoint);

}  // namespace ws
