// Runs a check in a forked child that has a network namespace of its own, so that a unit
// test can make interfaces without touching the machine's. The child's failures are counted
// and named by line on stderr; the parent sees the count.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace testsupport {

inline int failedAt(bool bad, const char* what, int line) {
    if (bad) std::fprintf(stderr, "check of line %d failed: %s\n", line, what);
    return bad ? 1 : 0;
}
#define NS_CHECK(cond) ::testsupport::failedAt(!(cond), #cond, __LINE__)

// The child's failure count (0 all good); 100 when it could not get a namespace, 200 when it
// died. The namespace is a named one ("ip netns add"), which the card's stack counts as its
// own; it is removed afterwards. Call before the test starts threads.
inline int inOwnNetns(const std::function<int()>& body) {
    std::string name = "zjt-" + std::to_string(getpid());
    if (std::system(("ip netns add " + name).c_str()) != 0) return 100;
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) _exit(100);
        if (std::system("ip link set lo up") != 0) _exit(100);
        int bad = body();
        std::fflush(stderr);
        _exit(bad > 99 ? 99 : bad);
    }
    int status = 0;
    bool ended = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status);
    std::system(("ip netns del " + name).c_str());
    return ended ? WEXITSTATUS(status) : 200;
}

}  // namespace testsupport
