// The WS-Discovery target service's answer to a Probe that came through the web server: the
// web bridge calls it in the web task.
// Private to webservices/ and its tests.
#pragma once

#include <cstddef>
#include <string>

namespace wsd {

// The HTTP status and the SOAP response to the posted BODY ("" when nothing is answered).
struct HttpAnswer {
    int status = 200;
    std::string body;
};
HttpAnswer serveHttp(const char* body, size_t length);

// Registers the discovery URL with the web server (once it has started); 0, or -1 when the
// web server refused it.
int bridgeOpen();

}  // namespace wsd
