// The link-layer groups of each TAP reach its driver's multicast filter: the kernel stack joins
// groups on the TAP (all-nodes, solicited-node, IGMP/MLD joins of its sockets) without telling
// the TAP, so task "tMuxMcast" waits for the namespace's address and group events on netlink
// and then has the network task bring each started device's END multicast list in line with
// /proc/net/dev_mcast.
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "host/kernel/host_api.h"
#include "stack/mux/mux_private.h"

namespace mux {
namespace {

using Group = std::array<uint8_t, ETHER_ADDR_LEN>;

// Groups of the newer kernels that announce multicast joins; older ones refuse to join them
// and the address groups alone trigger the update.
constexpr int kGroupIpv4McAddr = 37, kGroupIpv6McAddr = 38;
constexpr size_t kWatcherStack = 64 * 1024;
constexpr size_t kNetlinkBytes = 8192;

std::vector<Group> kernelGroups(const std::string& ifname) {
    std::vector<Group> out;
    std::ifstream in("/proc/net/dev_mcast");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        int index = 0, users = 0, global = 0;
        std::string name, hex;
        if (!(f >> index >> name >> users >> global >> hex) || name != ifname || hex.size() != 12)
            continue;
        Group g{};
        for (size_t i = 0; i < g.size(); ++i) g[i] = uint8_t(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
        out.push_back(g);
    }
    return out;
}

void syncDevice(Device& d) {
    if (!d.started || !d.end->pFuncTable) return;
    NET_FUNCS* f = d.end->pFuncTable;
    std::vector<Group> now = kernelGroups(d.tapName);
    std::lock_guard<std::mutex> lk(d.mcastMutex);
    for (const Group& g : now) {
        if (std::find(d.mcast.begin(), d.mcast.end(), g) != d.mcast.end()) continue;
        if (f->mCastAddrAdd) f->mCastAddrAdd(d.end, reinterpret_cast<char*>(const_cast<uint8_t*>(g.data())));
        d.mcast.push_back(g);
    }
    for (auto it = d.mcast.begin(); it != d.mcast.end();) {
        if (std::find(now.begin(), now.end(), *it) != now.end()) {
            ++it;
            continue;
        }
        if (f->mCastAddrDel) f->mCastAddrDel(d.end, reinterpret_cast<char*>(it->data()));
        it = d.mcast.erase(it);
    }
}

void syncJob(uintptr_t device, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
    Device* d = reinterpret_cast<Device*>(device);
    d->mcastQueued.store(false);
    syncDevice(*d);
}

// The drivers read their END multicast list in their own jobs on the network task, so the
// list changes there too. One update at a time is queued; a refused one is queued by the
// next event.
void requestSync(Device& d) {
    if (d.mcastQueued.exchange(true)) return;
    if (netJobAdd(syncJob, reinterpret_cast<uintptr_t>(&d), 0, 0, 0, 0) != MUX_OK)
        d.mcastQueued.store(false);
}

void syncAll() {
    std::vector<Device*> all;
    {
        std::lock_guard<std::mutex> lk(tableMutex());
        all = devices();
    }
    for (Device* d : all) requestSync(*d);
}

void watcher(void* arg) {
    int fd = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    char buf[kNetlinkBytes];
    for (;;) {
        uint32_t token = host_block_begin();
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        host_block_end(token);
        if (n < 0 && errno != ENOBUFS && errno != EINTR) return;
        // Whatever changed (or was lost to a full buffer), the list is read again.
        syncAll();
    }
}

int openEvents() {
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return -1;
    sockaddr_nl snl{};
    snl.nl_family = AF_NETLINK;
    if (bind(fd, reinterpret_cast<sockaddr*>(&snl), sizeof snl) != 0) {
        close(fd);
        return -1;
    }
    int ok = 0;
    for (int group : {int(RTNLGRP_IPV4_IFADDR), int(RTNLGRP_IPV6_IFADDR), kGroupIpv4McAddr,
                      kGroupIpv6McAddr})
        ok += setsockopt(fd, SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &group, sizeof group) == 0;
    if (ok == 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

void mcastWatch(Device& d) {
    static std::once_flag once;
    std::call_once(once, [] {
        int fd = openEvents();
        if (fd < 0) {
            say("mux: no netlink events: the TAPs' groups stay as they were at start\n");
            return;
        }
        if (host_task_start("tMuxMcast", netTaskLevel(), kWatcherStack, watcher,
                            reinterpret_cast<void*>(intptr_t(fd))) == -1)
            close(fd);
    });
    requestSync(d);
}

}  // namespace mux
