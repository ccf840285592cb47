// The host of in-process unit tests: one per test program. It boots the host kernel, the
// module heap and a file service on a temporary state directory, and keeps a copy of the
// console for the test to read.
#pragma once

#include <string>

#include "host/fsvc/file_service.h"

namespace testsupport {

class TestHost {
public:
    static TestHost& get();

    const std::string& stateDir() const { return dir_; }
    host::FileService& fsvc() { return *fsvc_; }
    // Everything the console received since the last call.
    std::string console();
    // Reads bytes of a file of the state directory.
    std::string readState(const std::string& relative, size_t offset, size_t count);

private:
    TestHost();
    std::string dir_;
    host::FileService* fsvc_ = nullptr;
};

}  // namespace testsupport
