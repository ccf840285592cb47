#include "engines/http/test/fake_app.h"

#include <cstdlib>
#include <cstring>
#include <list>

namespace ewstest {

int g_postFs = 0;
EwsFileHandle g_postHandle = nullptr;
int g_resumes = 0;
namespace {
std::list<Connection> g_connections;
int g_inUse = 0;
}  // namespace

Connection* open() {
    g_connections.emplace_back();
    Connection* c = &g_connections.back();
    c->context = ewsNetHTTPStart(c);
    return c;
}

void resetApp() {
    for (Connection& c : g_connections)
        if (!c.ended && c.context) ewsNetHTTPAbort(c.context);
    g_connections.clear();
    g_postFs = 0;
    g_postHandle = nullptr;
}

int buffersInUse() { return g_inUse; }

int feed(Connection& c, const std::string& text, size_t piece) {
    int rc = EWS_STATUS_OK;
    for (size_t at = 0; at < text.size() && !c.ended; at += piece) {
        EwaNetBuffer* b = ewaNetBufferAlloc();
        const size_t n = std::min(piece, text.size() - at);
        if (n > b->length) {
            std::free(b->data);
            b->data = static_cast<uint8_t*>(std::malloc(n));
        }
        std::memcpy(b->data, text.data() + at, n);
        b->length = uint32_t(n);
        rc = ewsNetHTTPReceive(c.context, b);
    }
    return rc;
}

}  // namespace ewstest

using namespace ewstest;

extern "C" {

int ewaNetHTTPSend(EwaNetHandle handle, EwaNetBuffer* chain) {
    auto* c = static_cast<Connection*>(handle);
    for (EwaNetBuffer* b = chain; b; b = b->next) c->sent.append(reinterpret_cast<char*>(b->data), b->length);
    ewaNetBufferFree(chain);
    return 0;
}

int ewaNetHTTPEnd(EwaNetHandle handle) {
    static_cast<Connection*>(handle)->ended = true;
    static_cast<Connection*>(handle)->context = nullptr;
    return 0;
}

void ewaNetHTTPCleanup(EwaNetHandle) {}

EwaNetBuffer* ewaNetBufferAlloc(void) {
    auto* b = new EwaNetBuffer{nullptr, 0, kBufferBytes, static_cast<uint8_t*>(std::malloc(kBufferBytes))};
    ++g_inUse;
    return b;
}

void ewaNetBufferFree(EwaNetBuffer* b) {
    while (b) {
        EwaNetBuffer* next = b->next;
        std::free(b->data);
        delete b;
        --g_inUse;
        b = next;
    }
}

const char* ewaNetLocalHostName(EwsContext) { return "192.0.2.1"; }
void ewaNetFlowControl(EwaNetHandle h) { ++static_cast<Connection*>(h)->flowControlled; }
void ewaNetUnFlowControl(EwaNetHandle h) { --static_cast<Connection*>(h)->flowControlled; }
void ewaTaskLock(void) {}
void ewaTaskUnlock(void) {}
void ewaResumeWakeup(void) { ++g_resumes; }
int ewaDocumentFault(EwsContext, const char*) { return 0; }

EwsFileHandle ewaFilePost(EwsContext, const EwsFileParams*, int* fsHandle) {
    *fsHandle = g_postFs;
    return g_postHandle;
}

}  // extern "C"
