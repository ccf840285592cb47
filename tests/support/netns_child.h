// Runs a check in a forked child that has a network namespace of its own, so that a unit
// test can make interfaces without touching the machine's. The child's failures are counted
// and named by line on stderr; the parent sees the count.
#pragma once

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace testsupport {

inline int failedAt(bool bad, const char* what, int line) {
    if (bad) std::fprintf(stderr, "check of line %d failed: %s\n", line, what);
    return bad ? 1 : 0;
}
#define NS_CHECK(cond) ::testsupport::failedAt(!(cond), #cond, __LINE__)

// The child's failure count (0 all good); 100 when it could not get a namespace, 200 when it
// died. Call before the test starts threads.
inline int inOwnNetns(const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid == 0) {
        if (unshare(CLONE_NEWNET) != 0) _exit(100);
        if (std::system("ip link set lo up") != 0) _exit(100);
        int bad = body();
        std::fflush(stderr);
        _exit(bad > 99 ? 99 : bad);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 200;
    return WEXITSTATUS(status);
}

}  // namespace testsupport
