// Start of the printer-link tests: the host, the module heap and the task layer, once per
// test program.
#pragma once

#include "platform/os/os.h"
#include "tests/support/test_host.h"

namespace linktest {

inline bool bootTaskLayer() {
    static const bool booted = [] {
        testsupport::TestHost::get();
        semVslLibInit();
        return taskLibInit() == 0;
    }();
    return booted;
}

}  // namespace linktest
