// The printer's system-information queries: the worker task "tXip2Util" with its request
// list, and the query table it answers from. Private to xip2/ and its tests.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "platform/os/os.h"

namespace xip2 {

// Offsets of x_sys_info_req_t / x_sys_info_ack_t.
constexpr size_t kSysDirection = 12, kSysStatus = 16, kSysCode = 20, kSysLength = 24, kSysData = 28;
constexpr uint32_t kDirGet = 1, kDirSet = 2;
// Statuses of the answers.
constexpr uint32_t kSysOk = 0, kSysUnknownCode = 2, kSysSetFailed = 3, kSysUnknownSet = 4,
                   kSysFailed = 5, kSysServiceExists = 22;

// Carries out one request in place: the status at 16, the answer's length at 24 and its bytes
// from 28, never beyond the message's room.
void sysInfoCarryOut(std::vector<uint8_t>& m);

// The requests handed to the worker, answered in order. tXip2Task appends and takes the
// finished ones; the worker works on the oldest unfinished one and counts each finished
// request up in the completion key.
class SysInfoPipe {
public:
    SysInfoPipe();
    ~SysInfoPipe();
    SysInfoPipe(const SysInfoPipe&) = delete;
    SysInfoPipe& operator=(const SysInfoPipe&) = delete;

    // False when the list is full; the request then stays the caller's.
    bool sendRequest(std::vector<uint8_t>& m);
    // The oldest request when it is finished.
    bool takeResponse(std::vector<uint8_t>* m);

private:
    struct Item {
        std::vector<uint8_t> m;
        bool done = false;
    };
    static int workerEntry(intptr_t self, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                           intptr_t, intptr_t, intptr_t);
    void run();

    SEM_ID mutex_ = nullptr;
    SEM_ID signal_ = nullptr;
    int task_ = 0;
    std::deque<std::unique_ptr<Item>> list_;
};

}  // namespace xip2
