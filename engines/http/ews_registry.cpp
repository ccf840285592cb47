// What the engine serves: the installed archives' documents, the URL-hook chain, the realms
// and the file systems of extensions; and the run queue of resumed requests.
#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "engines/http/ews_private.h"

namespace ews {

namespace {

struct Realm {
    std::string name;
    EwsAuthBasicCheck check = nullptr;
    void* cookie = nullptr;
    bool enabled = true;
};

constexpr int kMaxFileSystems = 32;

struct Registry {
    bool initialised = false;
    std::vector<const EwsArchive*> archives;
    std::unordered_map<std::string, const EwsDocument*> documents;
    std::vector<EwsUrlHook> hooks;
    std::vector<Realm> realms;
    const EwsFileSystem* fileSystems[kMaxFileSystems] = {};
    std::deque<EwsContext> runQueue;
};

Registry& reg() {
    static Registry* r = new Registry;   // outlives the contexts freed while the process ends
    return *r;
}

Realm* realmOf(const char* name) {
    for (Realm& r : reg().realms)
        if (name && r.name == name) return &r;
    return nullptr;
}

void rebuildDocuments() {
    Registry& r = reg();
    r.documents.clear();
    for (const EwsArchive* a : r.archives)
        for (size_t i = 0; i < a->count; ++i) r.documents.emplace(a->documents[i].url, &a->documents[i]);
}

}  // namespace

const EwsDocument* findDocument(const char* url) {
    auto it = reg().documents.find(url);
    return it == reg().documents.end() ? nullptr : it->second;
}

const EwsFileSystem* fileSystem(int handle) {
    if (handle <= 0 || handle > kMaxFileSystems) return nullptr;
    return reg().fileSystems[handle - 1];
}

bool realmWantsAuth(const char* realm) {
    const Realm* r = realmOf(realm);
    return r && r->enabled;
}

int checkBasic(EwsContext c, const char* realm, const char* user, const char* password) {
    const Realm* r = realmOf(realm);
    if (!r || !r->check) return 0;
    return r->check(c, realm, r->cookie, user, password);
}

const char* runHooks(EwsContext c, char* url) {
    // A hook may unregister itself or another while it runs: walk a copy.
    const std::vector<EwsUrlHook> hooks = reg().hooks;
    for (EwsUrlHook h : hooks) {
        const char* served = h(c, url);
        if (served || c->abortFlag || c->endRequested) return served;
    }
    return nullptr;
}

void queueRun(EwsContext c) {
    if (c->queued) return;
    c->queued = true;
    reg().runQueue.push_back(c);
}

void dequeue(EwsContext c) {
    if (!c->queued) return;
    auto& q = reg().runQueue;
    q.erase(std::remove(q.begin(), q.end(), c), q.end());
    c->queued = false;
}

}  // namespace ews

using namespace ews;

extern "C" {

int ewsInit(void) {
    reg().initialised = true;
    return 0;
}

void ewsShutdown(void) {
    Registry& r = reg();
    r.archives.clear();
    r.documents.clear();
    r.hooks.clear();
    r.realms.clear();
    std::fill(std::begin(r.fileSystems), std::end(r.fileSystems), nullptr);
    r.runQueue.clear();
    r.initialised = false;
}

int ewsRun(void) {
    Registry& r = reg();
    if (!r.initialised) return -1;
    // Only what was queued before this turn runs now; what it queues waits for the next.
    size_t n = r.runQueue.size();
    while (n-- && !r.runQueue.empty()) {
        EwsContext c = r.runQueue.front();
        r.runQueue.pop_front();
        c->queued = false;
        runContext(c);
    }
    return 0;
}

int ewsUrlHookRegisterPosition(EwsUrlHook hook, int position) {
    auto& hooks = reg().hooks;
    if (!hook || std::find(hooks.begin(), hooks.end(), hook) != hooks.end()) return -1;
    if (position < 0 || size_t(position) >= hooks.size()) hooks.push_back(hook);
    else hooks.insert(hooks.begin() + position, hook);
    return 0;
}

int ewsUrlHookUnregister(EwsUrlHook hook) {
    auto& hooks = reg().hooks;
    auto it = std::find(hooks.begin(), hooks.end(), hook);
    if (it == hooks.end()) return -1;
    hooks.erase(it);
    return 0;
}

int ewsAuthRegister(const char* realm, EwsAuthBasicCheck check, void* cookie) {
    if (!realm || !check) return -1;
    if (Realm* r = realmOf(realm)) {
        r->check = check;
        r->cookie = cookie;
        return 0;
    }
    reg().realms.push_back(Realm{realm, check, cookie, true});
    return 0;
}

int ewsAuthRealmEnable(const char* realm) {
    Realm* r = realmOf(realm);
    if (!r) return -1;
    r->enabled = true;
    return 0;
}

int ewsAuthRealmDisable(const char* realm) {
    Realm* r = realmOf(realm);
    if (!r) return -1;
    r->enabled = false;
    return 0;
}

int ewsAuthRealmIsEnabled(const char* realm) { return realmWantsAuth(realm) ? 1 : 0; }

int ewsDocumentInstallArchive(const EwsArchive* archive) {
    if (!archive || (archive->count && !archive->documents)) return -1;
    auto& a = reg().archives;
    if (std::find(a.begin(), a.end(), archive) != a.end()) return -1;
    a.push_back(archive);
    rebuildDocuments();
    return 0;
}

int ewsDocumentRemoveArchive(const EwsArchive* archive) {
    auto& a = reg().archives;
    auto it = std::find(a.begin(), a.end(), archive);
    if (it == a.end()) return -1;
    a.erase(it);
    rebuildDocuments();
    return 0;
}

const EwsDocument* ewsDocumentFind(const char* url) { return url ? findDocument(url) : nullptr; }

const EwsDocument* ewsContextDocument(EwsContext c) { return c && c->request ? c->request->document : nullptr; }

int ewsFileSystemRegister(const EwsFileSystem* fs) {
    if (!fs) return 0;
    auto& t = reg().fileSystems;
    for (int i = 0; i < kMaxFileSystems; ++i)
        if (!t[i]) {
            t[i] = fs;
            return i + 1;
        }
    return 0;
}

int ewsFileSystemUnregister(int handle) {
    if (!fileSystem(handle)) return -1;
    reg().fileSystems[handle - 1] = nullptr;
    return 0;
}

}  // extern "C"
