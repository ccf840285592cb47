// The reactor tests' host: the module's OS layer with the I/O system and the pseudo-devices.
#pragma once

#include <gtest/gtest.h>

#include "platform/io/io.h"
#include "platform/os/os.h"
#include "services/reactor/reactor.h"
#include "tests/support/test_host.h"

namespace reactortest {

class ReactorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testsupport::TestHost::get();
        static bool booted = [] {
            semVslLibInit();
            return vxwInit() == 0 && taskLibInit() == OK;
        }();
        ASSERT_TRUE(booted);
        ASSERT_EQ(utilInit(), 0);
    }
};

// An "/dev/fdsignal" descriptor closed at the end of the scope.
struct SignalFd {
    SignalFd() : fd(vx::open("/dev/fdsignal", 0, 0)) {}
    ~SignalFd() {
        if (fd >= 0) vx::close(fd);
    }
    int fd;
};

// Whether the descriptor is readable now.
bool readable(int fd);

}  // namespace reactortest
