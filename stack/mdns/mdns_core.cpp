// The responder core over avahi-core. The library's poll interface is its simple poll, whose
// poll function is replaced by the firmware's select, so that one wait covers the core's
// sockets and timers and the caller's notification descriptor.
#include "stack/mdns/mdns_core.h"

#include <poll.h>

#include <avahi-common/alternative.h>
#include <avahi-common/domain.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/simple-watch.h>
#include <avahi-common/strlst.h>
#include <avahi-core/core.h>
#include <avahi-core/publish.h>
#include <avahi-core/rr.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "stack/select/select.h"

namespace mdnscore {

namespace {

constexpr uint16_t kTypeNsec = 47;
// This is 4500 seconds, given to the TXT and PTR records. The SRV record uses the shorter kHostTtl
// because it depends on the host name.
constexpr uint32_t kServiceTtl = 75 * 60;
constexpr uint32_t kNoSuchServiceTtl = 120;
constexpr uint32_t kHostTtl = 120;

// One set of records that is published and withdrawn together. entries is still null while the
// library creates the group, a state onGroup has to accept.
struct Group {
    AvahiSEntryGroup* entries = nullptr;
    GroupFn callback = nullptr;
    void* context = nullptr;
};

struct Core {
    AvahiSimplePoll* poll = nullptr;
    AvahiServer* server = nullptr;
    ServerFn callback = nullptr;
    void* context = nullptr;
    // Callers and the library hold the number, not a pointer to the Group. A late callback for a
    // group already erased then finds nothing instead of a dangling object.
    std::map<int, Group> groups;
    int nextGroup = 1;
    // The caller's descriptor during one pass, and whether it was ready.
    int notifyFd = -1;
    int maxWaitMs = -1;
    bool notified = false;
};

// The library callbacks and selectPoll reach their state through this one instance, so there can
// be one responder per process. No lock guards it: calls must come from one thread or be
// serialised by the caller.
Core g_core;

// Registering also stands for states without a counterpart, such as the library's invalid state.
ServerState serverState(AvahiServerState s) {
    switch (s) {
    case AVAHI_SERVER_RUNNING: return ServerState::Running;
    case AVAHI_SERVER_COLLISION: return ServerState::Collision;
    case AVAHI_SERVER_FAILURE: return ServerState::Failure;
    default: return ServerState::Registering;
    }
}

GroupState groupState(AvahiEntryGroupState s) {
    switch (s) {
    case AVAHI_ENTRY_GROUP_REGISTERING: return GroupState::Registering;
    case AVAHI_ENTRY_GROUP_ESTABLISHED: return GroupState::Established;
    case AVAHI_ENTRY_GROUP_COLLISION: return GroupState::Collision;
    case AVAHI_ENTRY_GROUP_FAILURE: return GroupState::Failure;
    default: return GroupState::Uncommitted;
    }
}

void onServer(AvahiServer* server, AvahiServerState state, void*) {
    // The first call comes from within avahi_server_new, before it returned.
    if (!g_core.server) g_core.server = server;
    // The callback can run before start() has returned. The server pointer is already stored by
    // then, so started() is true within it.
    if (g_core.callback) g_core.callback(serverState(state), g_core.context);
}

void onGroup(AvahiServer*, AvahiSEntryGroup* entries, AvahiEntryGroupState state, void* data) {
    const int id = int(reinterpret_cast<intptr_t>(data));
    auto it = g_core.groups.find(id);
    // While the group is being created its entries pointer is still null, so a report is accepted
    // on the id alone. Afterwards the pointer must match as well, which keeps out a report that
    // belongs to another group under the same id.
    if (it == g_core.groups.end() || (it->second.entries && it->second.entries != entries)) return;
    // Nothing may use the iterator after this call, since the callback can call groupFree, which
    // erases the element.
    if (it->second.callback) it->second.callback(id, groupState(state), it->second.context);
}

// The simple poll's wait, made with the firmware's select over its descriptors and the
// caller's notification descriptor.
int selectPoll(struct pollfd* fds, unsigned int count, int timeout, void*) {
    vx::fd_set r, w;
    vx::fdZero(&r);
    vx::fdZero(&w);
    int width = 0;
    for (unsigned i = 0; i < count; ++i) {
        fds[i].revents = 0;
        // Numbers outside the range of the set cannot be represented in it, so these descriptors
        // are not waited on and keep revents at 0. The loop after the wait has to skip the same
        // ones.
        if (fds[i].fd < 0 || fds[i].fd >= vx::kFdSetSize) continue;
        if (fds[i].events & POLLIN) vx::fdSet(fds[i].fd, &r);
        if (fds[i].events & POLLOUT) vx::fdSet(fds[i].fd, &w);
        if (fds[i].fd >= width) width = fds[i].fd + 1;
    }
    if (g_core.notifyFd >= 0) {
        vx::fdSet(g_core.notifyFd, &r);
        if (g_core.notifyFd >= width) width = g_core.notifyFd + 1;
    }
    int wait = timeout;
    // The shorter wait wins, and a negative value means no limit. A timer due in 5000 ms with a
    // maximum of 1000 waits 1000, one due in 200 waits 200, and no timer at all waits 1000. When
    // both are negative, select gets no timeout and waits until a descriptor is ready.
    if (g_core.maxWaitMs >= 0 && (wait < 0 || wait > g_core.maxWaitMs)) wait = g_core.maxWaitMs;
    vx::timeval tv{};
    tv.tv_sec = wait / 1000;
    tv.tv_usec = (wait % 1000) * 1000;
    const int n = vx::select(width, &r, &w, nullptr, wait < 0 ? nullptr : &tv);
    if (n < 0) return -1;
    if (n == 0) return 0;
    int ready = 0;
    for (unsigned i = 0; i < count; ++i) {
        if (fds[i].fd < 0 || fds[i].fd >= vx::kFdSetSize) continue;
        if ((fds[i].events & POLLIN) && vx::fdIsSet(fds[i].fd, &r)) fds[i].revents |= POLLIN;
        if ((fds[i].events & POLLOUT) && vx::fdIsSet(fds[i].fd, &w)) fds[i].revents |= POLLOUT;
        if (fds[i].revents) ++ready;
    }
    // The caller's descriptor is reported through the flag and not counted in ready, because the
    // library has no watch for it. The function can therefore return 0 although select was woken.
    if (g_core.notifyFd >= 0 && vx::fdIsSet(g_core.notifyFd, &r)) g_core.notified = true;
    return ready;
}

// The length is passed with each string, so a TXT value may contain zero bytes. An empty vector
// gives a null list, which is the library's empty list. The caller or the record it is stored in
// has to free the result.
AvahiStringList* stringList(const std::vector<std::string>& txt) {
    AvahiStringList* list = nullptr;
    for (const std::string& s : txt)
        list = avahi_string_list_add_arbitrary(list, reinterpret_cast<const uint8_t*>(s.data()), s.size());
    // The library keeps its lists last string first and writes them out in the order added.
    return list;
}

// Null means an unknown or freed id; the public functions turn it into AVAHI_ERR_BAD_STATE.
AvahiSEntryGroup* entriesOf(int group) {
    auto it = g_core.groups.find(group);
    return it == g_core.groups.end() ? nullptr : it->second.entries;
}

// The join escapes the instance label, so a dot in a printer's name does not split it into two
// labels. An empty result means that the name or type was rejected or the full name did not fit.
std::string instanceName(const std::string& name, const char* type) {
    char full[AVAHI_DOMAIN_NAME_MAX];
    if (avahi_service_name_join(full, sizeof full, name.c_str(), type, "local") < 0) return {};
    return full;
}

// The wire form of an instance name: the instance label, then the type's labels and "local".
std::string wireName(const std::string& name, const char* type) {
    // Each label is preceded by its length and a zero byte ends the name: for the type "_ipp._tcp"
    // the instance label is followed by 4 "_ipp", 4 "_tcp", 5 "local" and 0. The instance name is
    // taken unescaped as a single label, cut to the 63 bytes a label may have.
    std::string out;
    auto label = [&out](const std::string& l) {
        out.push_back(char(l.size()));
        out += l;
    };
    label(name.substr(0, 63));
    std::string t = std::string(type) + ".local";
    size_t start = 0;
    while (start < t.size()) {
        size_t dot = t.find('.', start);
        if (dot == std::string::npos) dot = t.size();
        // An empty label would be written as a zero length, which ends the name early, so doubled
        // dots are skipped.
        if (dot > start) label(t.substr(start, dot - start));
        start = dot + 1;
    }
    out.push_back('\0');
    return out;
}

}  // namespace

int start(const Config& config, ServerFn callback, void* context) {
    // A second start replaces the first: the old server goes with all its groups, and their ids
    // become invalid.
    close();
    g_core.poll = avahi_simple_poll_new();
    if (!g_core.poll) return AVAHI_ERR_NO_MEMORY;
    avahi_simple_poll_set_func(g_core.poll, selectPoll, nullptr);
    // The callback has to be in place before avahi_server_new, which already reports states
    // through onServer.
    g_core.callback = callback;
    g_core.context = context;

    AvahiServerConfig sc;
    avahi_server_config_init(&sc);
    sc.host_name = avahi_strdup(config.hostLabel.c_str());
    sc.use_ipv4 = config.ipv4;
    sc.use_ipv6 = config.ipv6;
    // Naming one interface confines the responder to it, although the records themselves are added
    // for an unspecified interface.
    sc.allow_interfaces = avahi_string_list_add(nullptr, config.interfaceName.c_str());
    // The card announces its printing services and its addresses, nothing of a workstation.
    sc.publish_hinfo = 0;
    sc.publish_workstation = 0;
    sc.publish_domain = 0;
    sc.publish_addresses = 1;
    sc.enable_wide_area = 0;
    sc.add_service_cookie = 0;
    int error = 0;
    AvahiServer* server = avahi_server_new(avahi_simple_poll_get(g_core.poll), &sc, onServer, nullptr, &error);
    // The server keeps its own copy of the configuration, so this one is released whether or not
    // the creation succeeded.
    avahi_server_config_free(&sc);
    if (!server) {
        // onServer may have stored the pointer before the creation failed. Without this reset
        // started() would be true for a server that no longer exists.
        g_core.server = nullptr;
        avahi_simple_poll_free(g_core.poll);
        g_core.poll = nullptr;
        return error ? error : AVAHI_ERR_FAILURE;
    }
    g_core.server = server;
    return 0;
}

// The order matters: groups belong to the server, and the server has watches and timers in the
// poll, so each is freed before what it depends on. Calling it with nothing started has no effect.
// nextGroup is not reset, so an id from before a restart does not match a new group.
void close() {
    for (auto& [id, g] : g_core.groups)
        if (g.entries) avahi_s_entry_group_free(g.entries);
    g_core.groups.clear();
    if (g_core.server) avahi_server_free(g_core.server);
    g_core.server = nullptr;
    if (g_core.poll) avahi_simple_poll_free(g_core.poll);
    g_core.poll = nullptr;
    g_core.callback = nullptr;
}

bool started() { return g_core.server != nullptr; }

const char* errorText(int error) { return avahi_strerror(error); }

int setHostLabel(const std::string& label) {
    if (!g_core.server) return AVAHI_ERR_BAD_STATE;
    return avahi_server_set_host_name(g_core.server, label.c_str());
}

// The library's current label is copied, so the result outlives the server; it is empty while none
// is running.
std::string hostLabel() {
    const char* n = g_core.server ? avahi_server_get_host_name(g_core.server) : nullptr;
    return n ? n : "";
}

std::string hostFqdn() {
    const char* n = g_core.server ? avahi_server_get_host_name_fqdn(g_core.server) : nullptr;
    return n ? n : "";
}

// If the library returns nothing, the label comes back unchanged, so a caller that retries after a
// collision must be ready to see the same name again.
std::string alternativeHostLabel(const std::string& label) {
    char* n = avahi_alternative_host_name(label.c_str());
    std::string out = n ? n : label;
    avahi_free(n);
    return out;
}

std::string alternativeServiceName(const std::string& name) {
    char* n = avahi_alternative_service_name(name.c_str());
    std::string out = n ? n : name;
    avahi_free(n);
    return out;
}

// Letters and digits are kept, and each run of other characters becomes one hyphen, never at the
// start or the end: "My Printer (2)!" gives "My-Printer-2". The result has at most 63 characters
// and is empty when the text has no ASCII letter or digit.
std::string rfc1034Label(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (out.size() >= 63) break;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out.push_back(char(c));
        else if (!out.empty() && out.back() != '-') out.push_back('-');
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    return out;
}

// Ids start at 1, so that 0 can report failure. The group is empty and unpublished until records
// are added and groupCommit is called.
int groupNew(GroupFn callback, void* context) {
    if (!g_core.server) return 0;
    const int id = g_core.nextGroup++;
    if (g_core.nextGroup <= 0) g_core.nextGroup = 1;
    // The entry is stored with its callback before the library learns the id, so that a state
    // reported during the creation would find it. If the creation fails, it is removed again.
    Group& g = g_core.groups[id];
    g.callback = callback;
    g.context = context;
    g.entries = avahi_s_entry_group_new(g_core.server, onGroup, reinterpret_cast<void*>(intptr_t(id)));
    if (!g.entries) {
        g_core.groups.erase(id);
        return 0;
    }
    return id;
}

int groupAddService(int group, const std::string& name, const char* type, uint16_t port,
                    const std::vector<std::vector<std::string>>& txts) {
    AvahiSEntryGroup* e = entriesOf(group);
    if (!e) return AVAHI_ERR_BAD_STATE;
    if (txts.size() <= 1) {
        AvahiStringList* list = txts.empty() ? nullptr : stringList(txts[0]);
        // The null domain and host stand for the server's own. This call creates the PTR, SRV and
        // TXT records together, which the longer path below does by hand.
        const int r = avahi_server_add_service_strlst(g_core.server, e, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                      AvahiPublishFlags(0), name.c_str(), type, nullptr,
                                                      nullptr, port, list);
        // The library has copied the strings into its records, so the list is still owned here.
        avahi_string_list_free(list);
        return r;
    }
    // The library's service call keeps one TXT record: the records are added one by one.
    const std::string full = instanceName(name, type);
    if (full.empty()) return AVAHI_ERR_INVALID_SERVICE_NAME;
    const std::string typeName = std::string(type) + ".local";
    // Takes over the caller's reference: the server holds its own after a successful add, and the
    // record is freed here after a failed one. A null record becomes a memory error, so the
    // results of avahi_record_new_full can be passed on after filling them in.
    auto add = [e](AvahiRecord* r, AvahiPublishFlags flags) {
        if (!r) return int(AVAHI_ERR_NO_MEMORY);
        const int status = avahi_server_add(g_core.server, e, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, flags, r);
        avahi_record_unref(r);
        return status;
    };
    AvahiRecord* srv = avahi_record_new_full(full.c_str(), AVAHI_DNS_CLASS_IN, AVAHI_DNS_TYPE_SRV, kHostTtl);
    if (srv) {
        srv->data.srv.priority = 0;
        srv->data.srv.weight = 0;
        srv->data.srv.port = port;
        // The record owns this copy of the host name as it is now; it does not follow a later
        // change of the host label.
        srv->data.srv.name = avahi_strdup(hostFqdn().c_str());
    }
    // The SRV record is marked unique because one host alone may answer for the instance. The TXT
    // records below are not, since several of them share this same name.
    int rc = add(srv, AVAHI_PUBLISH_UNIQUE);
    // The first failure ends the sequence and its code is returned. Records added before it stay
    // in the group until the group is freed.
    for (size_t i = 0; rc >= 0 && i < txts.size(); ++i) {
        AvahiRecord* txt = avahi_record_new_full(full.c_str(), AVAHI_DNS_CLASS_IN, AVAHI_DNS_TYPE_TXT, kServiceTtl);
        if (txt) txt->data.txt.string_list = stringList(txts[i]);
        rc = add(txt, AvahiPublishFlags(0));
    }
    if (rc >= 0) {
        // This pointer leads from the service type to the instance and is what a browser for the
        // type finds; the next one lists the type itself for those who ask which types exist.
        AvahiRecord* ptr = avahi_record_new_full(typeName.c_str(), AVAHI_DNS_CLASS_IN, AVAHI_DNS_TYPE_PTR, kServiceTtl);
        if (ptr) ptr->data.ptr.name = avahi_strdup(full.c_str());
        rc = add(ptr, AvahiPublishFlags(0));
    }
    if (rc >= 0) {
        AvahiRecord* types = avahi_record_new_full("_services._dns-sd._udp.local", AVAHI_DNS_CLASS_IN,
                                                   AVAHI_DNS_TYPE_PTR, kServiceTtl);
        if (types) types->data.ptr.name = avahi_strdup(typeName.c_str());
        rc = add(types, AvahiPublishFlags(0));
    }
    return rc;
}

int groupAddNoSuchService(int group, const std::string& name, const char* type) {
    AvahiSEntryGroup* e = entriesOf(group);
    if (!e) return AVAHI_ERR_BAD_STATE;
    const std::string full = instanceName(name, type);
    if (full.empty()) return AVAHI_ERR_INVALID_SERVICE_NAME;
    AvahiRecord* r = avahi_record_new_full(full.c_str(), AVAHI_DNS_CLASS_IN, kTypeNsec, kNoSuchServiceTtl);
    if (!r) return AVAHI_ERR_NO_MEMORY;
    // The next name is the name itself and the type bitmap is empty: no record of any type.
    const std::string wire = wireName(name, type);
    r->data.generic.size = uint16_t(wire.size());
    // The record owns this copy and releases it with its last reference. The bytes are the
    // unescaped wire name, whereas the record's own key is the escaped text form in full.
    r->data.generic.data = avahi_memdup(wire.data(), wire.size());
    const int status = avahi_server_add(g_core.server, e, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                        AVAHI_PUBLISH_UNIQUE, r);
    avahi_record_unref(r);
    return status;
}

// A successful return means that publishing has begun. Whether the names were established or
// collided arrives later through the group's callback.
int groupCommit(int group) {
    AvahiSEntryGroup* e = entriesOf(group);
    return e ? avahi_s_entry_group_commit(e) : AVAHI_ERR_BAD_STATE;
}

void groupFree(int group) {
    auto it = g_core.groups.find(group);
    if (it == g_core.groups.end()) return;
    AvahiSEntryGroup* e = it->second.entries;
    // The group is erased before the library frees its entries, so a callback made during the
    // release finds no group and is dropped. An unknown id, or one already freed, is ignored.
    g_core.groups.erase(it);
    if (e) avahi_s_entry_group_free(e);
}

int iterate(int notifyFd, int maxWaitMs, bool* notified) {
    // The poll function's signature is fixed by the library, so the descriptor and the limit reach
    // selectPoll through g_core for the length of this pass.
    g_core.notifyFd = notifyFd;
    g_core.maxWaitMs = maxWaitMs;
    g_core.notified = false;
    // With neither a core nor a descriptor there is nothing to wait for, and the call returns 0 at
    // once without using up maxWaitMs.
    int r = 0;
    if (g_core.poll) {
        r = avahi_simple_poll_iterate(g_core.poll, maxWaitMs);
    } else if (notifyFd >= 0) {
        // No core: only the caller's descriptor is waited on.
        vx::fd_set set;
        vx::fdZero(&set);
        vx::fdSet(notifyFd, &set);
        vx::timeval tv{};
        tv.tv_sec = maxWaitMs / 1000;
        tv.tv_usec = (maxWaitMs % 1000) * 1000;
        const int n = vx::select(notifyFd + 1, &set, nullptr, nullptr, maxWaitMs < 0 ? nullptr : &tv);
        r = n < 0 ? -1 : 0;
        g_core.notified = n > 0;
    }
    if (notified) *notified = g_core.notified;
    // The descriptor belongs to the caller, who may close it after this pass, so it is not kept.
    g_core.notifyFd = -1;
    return r < 0 ? -1 : 0;
}

}  // namespace mdnscore
