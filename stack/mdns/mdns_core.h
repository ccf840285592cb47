// The multicast DNS responder core: the embeddable responder of the platform (Debian's
// avahi-core), driven by the caller's task through the firmware's select. It owns the
// multicast DNS sockets of the card's namespace (UDP 5353, IPv4 and IPv6, on one interface),
// probes, announces, answers, detects conflicts and sends goodbyes.
// Included by discovery/mdns; no type of the library shows here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mdnscore {

enum class ServerState { Registering, Running, Collision, Failure };
enum class GroupState { Uncommitted, Registering, Established, Collision, Failure };

// What the core announces and on which interface.
struct Config {
    std::string hostLabel;      // the host label; the name is the label in "local."
    std::string interfaceName;  // the one interface the core uses
    bool ipv4 = true;
    bool ipv6 = false;
};

using ServerFn = void (*)(ServerState state, void* context);
using GroupFn = void (*)(int group, GroupState state, void* context);

// Starts the core (0), or gives the library's error (negative). The callback hears the
// host name's state.
int start(const Config& config, ServerFn callback, void* context);
// Frees every group (goodbyes go out) and closes the core and its sockets.
void close();
bool started();

// The text of a library error.
const char* errorText(int error);

// Takes another host label: probing starts again; the caller registers its services again.
int setHostLabel(const std::string& label);
// The host label and the fully qualified host name in use (dots inside labels escaped).
std::string hostLabel();
std::string hostFqdn();
// The core's own next names after a conflict: "label-2", "name #2".
std::string alternativeHostLabel(const std::string& label);
std::string alternativeServiceName(const std::string& name);
// The RFC 1034 host label made of a text: letters, digits and hyphens, at most 63.
std::string rfc1034Label(const std::string& text);

// One group of records announced and withdrawn together. groupNew gives its number (> 0)
// or 0; the callback hears its state.
int groupNew(GroupFn callback, void* context);
// A service with its TXT records: the first is its own, each further one one more record on
// the instance's name (the TXT records are then shared, the SRV record stays unique).
int groupAddService(int group, const std::string& name, const char* type, uint16_t port,
                    const std::vector<std::vector<std::string>>& txts);
// The record that says the instance has no service of this type (NSEC with no types).
int groupAddNoSuchService(int group, const std::string& name, const char* type);
int groupCommit(int group);
// Withdraws the group's records (goodbye) and forgets the group.
void groupFree(int group);

// One pass: waits at most maxWaitMs (negative: until an event) for the core's sockets and
// timers and for notifyFd (a firmware descriptor, -1 for none), runs what is due, and tells
// whether notifyFd became readable. Returns 0, or -1 when the wait failed.
int iterate(int notifyFd, int maxWaitMs, bool* notified);

}  // namespace mdnscore
