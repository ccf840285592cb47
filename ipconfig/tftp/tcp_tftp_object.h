// The one tcpTftp object: the state of a configuration run and of its follow-ups.
// Private to ipconfig/: included by its own room and the rooms above it, and tests.
#pragma once

#include <cstdint>
#include <mutex>

#include "ipconfig/tftp/tcp_tftp.h"

namespace tcpmgr {

class tcpTftp {
public:
    static tcpTftp& instance();

    int tcpTftpConfig();
    int tcpTftpInit();                              // 0 ready; 5 busy or the stack not ready
    int tcpTftpStartSession(TftpReport& report);
    int tcpTftpStop();
    int tcpTftpUpgrade(const char* text);           // 0, or 0x8000000b
    int tcpTftpTransferFile(const char* file, const char* mode);   // 0, -1 or -11
    int tcpTftpStartPeripheralUpgrade();            // 0 started or running, -1 no request
    int tcpTftpPeripheralUpgrade();

private:
    tcpTftp() = default;
    int readServer(uint32_t* address);
    int startTransfer(const char* file, const char* mode, int seconds);
    static int upgradeTask(intptr_t self, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                           intptr_t, intptr_t, intptr_t, intptr_t);

    char fileName_[128] = {};
    char serverText_[16] = {};
    char buffer_[512] = {};
    char printerBuffer_[512] = {};
    int dataFd_ = -1;
    int errorFd_ = -1;
    int busy_ = 0;
    int upgradeTaskId_ = 0;
    std::mutex mutex_;
};

// 0 when the printer link is ready (state 4), -1 when it cannot be watched.
int waitUntilBPReady();

}  // namespace tcpmgr
