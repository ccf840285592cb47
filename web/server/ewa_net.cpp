// What the HTTP engine calls back for: the network-buffer pool, sending, ending and cleaning
// up connections, flow control, the task lock and the wake-up of the select.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/io/io.h"
#include "platform/os/os.h"
#include "stack/sockets/sockets.h"
#include "web/forms/forms.h"
#include "web/server/ewa_internal.h"

namespace ewa {

namespace {

constexpr int kErrWouldBlock = 70;   // a transfer on a full non-blocking socket

// Descriptors on a free list; blocks made on first use, then recycled by index.
struct Pool {
    EwaNetBuffer* descriptors = nullptr;
    EwaNetBuffer* freeList = nullptr;
    uint8_t** blocks = nullptr;
    int* freeBlocks = nullptr;   // stack of free block indexes
    int freeCount = 0, made = 0, count = 0, bytes = 0;
} g_pool;

int takeBlock() {
    if (g_pool.freeCount > 0) return g_pool.freeBlocks[--g_pool.freeCount];
    if (g_pool.made >= g_pool.count) return -1;
    uint8_t* b = static_cast<uint8_t*>(std::malloc(size_t(g_pool.bytes)));
    if (!b) return -1;
    g_pool.blocks[g_pool.made] = b;
    return g_pool.made++;
}

}  // namespace

int bufferPoolCreate(int count, int bytes) {
    // Never freed: buffers still held while the process ends stay valid.
    g_pool.descriptors = static_cast<EwaNetBuffer*>(std::calloc(size_t(count), sizeof(EwaNetBuffer)));
    g_pool.blocks = static_cast<uint8_t**>(std::calloc(size_t(count), sizeof(uint8_t*)));
    g_pool.freeBlocks = static_cast<int*>(std::calloc(size_t(count), sizeof(int)));
    if (!g_pool.descriptors || !g_pool.blocks || !g_pool.freeBlocks) return -1;
    g_pool.count = count;
    g_pool.bytes = bytes;
    for (int i = count - 1; i >= 0; --i) {
        g_pool.descriptors[i].block = -1;
        g_pool.descriptors[i].next = g_pool.freeList;
        g_pool.freeList = &g_pool.descriptors[i];
    }
    return 0;
}

int transmitPending(NetHandle* h) {
    bool blocked = false;
    while (h->pending) {
        EwaNetBuffer* b = h->pending;
        if (b->length > 0) {
            const long n = h->tls ? tlsSend(h, b->data, b->length) : vx::send(h->socket, b->data, b->length, 0);
            if (n < 0) {
                if (errno == kErrWouldBlock) {
                    blocked = true;
                    if (h->context) ewsNetFlowControl(h->context);
                    break;
                }
                return 2;
            }
            h->activity = 0;
            b->data += n;
            b->length -= uint32_t(n);
            if (b->length > 0) continue;
        }
        h->pending = b->next;
        b->next = nullptr;
        ewaNetBufferFree(b);
    }
    if (!blocked && h->context) ewsNetUnFlowControl(h->context);
    return 0;
}

void closeConnection(NetHandle* h) {
    if (h->pending) {
        ewaNetBufferFree(h->pending);
        h->pending = nullptr;
    }
    tlsEnd(h);
    // A graceful close that the stack finishes on its own: a lingering close would hold the
    // single web task for as long as the peer takes to acknowledge.
    vx::shutdown(h->socket, vx::SHUT_RDWR);
    vx::close(h->socket);
    for (int i = 0; i < g_maxConnections; ++i)
        if (g_connections[i] == h) {
            g_connections[i] = nullptr;
            --g_connectionsActive;
            break;
        }
    delete h;
}

}  // namespace ewa

using namespace ewa;

extern "C" {

int ewaNetHTTPSend(EwaNetHandle handle, EwaNetBuffer* chain) {
    auto* h = static_cast<NetHandle*>(handle);
    EwaNetBuffer** tail = &h->pending;
    while (*tail) tail = &(*tail)->next;
    *tail = chain;
    const int rc = transmitPending(h);
    if (rc != 0) {
        // The socket failed: nothing of it will go, so the end the engine asks next is at once.
        ewaNetBufferFree(h->pending);
        h->pending = nullptr;
    }
    return rc;
}

int ewaNetHTTPEnd(EwaNetHandle handle) {
    auto* h = static_cast<NetHandle*>(handle);
    h->context = nullptr;
    forms::dropConnection(handle);
    ippReleaseChannel(h);
    if (h->pending) {
        h->endRequested = 1;   // closed once the output has gone
        return 0;
    }
    closeConnection(h);
    return 0;
}

void ewaNetHTTPCleanup(EwaNetHandle handle) {
    auto* h = static_cast<NetHandle*>(handle);
    ippReleaseChannel(h);
    h->requestWords[0] = h->requestWords[1] = 0;
    h->message[0] = 0;
}

EwaNetBuffer* ewaNetBufferAlloc(void) {
    EwaNetBuffer* d = g_pool.freeList;
    if (!d) return nullptr;
    const int block = takeBlock();
    if (block < 0) return nullptr;
    g_pool.freeList = d->next;
    d->next = nullptr;
    d->block = block;
    d->data = g_pool.blocks[block];
    d->length = uint32_t(g_pool.bytes);
    return d;
}

void ewaNetBufferFree(EwaNetBuffer* buffer) {
    while (buffer) {
        EwaNetBuffer* next = buffer->next;
        if (buffer->block >= 0) g_pool.freeBlocks[g_pool.freeCount++] = buffer->block;
        buffer->block = -1;
        buffer->data = nullptr;
        buffer->length = 0;
        buffer->next = g_pool.freeList;
        g_pool.freeList = buffer;
        buffer = next;
    }
}

const char* ewaNetLocalHostName(EwsContext context) {
    auto* h = static_cast<NetHandle*>(ewsContextNetHandle(context));
    return h ? h->localAddress : "";
}

void ewaNetFlowControl(EwaNetHandle handle) { static_cast<NetHandle*>(handle)->flowControlled = 1; }
void ewaNetUnFlowControl(EwaNetHandle handle) { static_cast<NetHandle*>(handle)->flowControlled = 0; }

int ewaDocumentFault(EwsContext, const char*) { return 0; }

}  // extern "C"
