// The web server application layer.
#pragma once

#include <cstdint>

extern "C" {

// Start-up entries: called once, in the order of the start-up sequence.
int getPeriphWebProxyConfig(void);
int ewaTaskStart(void);

}  // extern "C"
