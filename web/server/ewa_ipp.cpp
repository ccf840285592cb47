// The IPP relay: IPP requests that arrive over HTTP go through one of six data channels of
// pipes to task "ipp", and its answer comes back as the HTTP reply. Every pipe is written
// only when it has room and read only when it holds a message; a request that has to wait is
// suspended and resumed from the select loop, so the web task never blocks on the relay.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "config/dm/dm.h"
#include "config/keys/ipp_keys.h"
#include "platform/ezj/ezj.h"
#include "platform/io/io.h"
#include "platform/ipc/ipc.h"
#include "services/zk/zk.h"
#include "printservices/printservices.h"
#include "stack/sockets/sockets.h"
#include "web/server/ewa_internal.h"

namespace ewa {

namespace {

constexpr int kRelayReceiveBuffer = ZK_NET_BULK_BYTES;

struct DataChannel {
    bool inUse = false;
    EwsContext owner = nullptr;
    NetHandle* net = nullptr;   // the owner's connection record, which outlives its context
    int outCtl = -1, outData = -1, inCtl = -1, inData = -1;   // IPP to web: read; web to IPP: write
    bool controlWaiting = false, bodyWritable = false, answerReadable = false, suspended = false;
    bool bodyFinished = false, answeredEarly = false, discarded = false, answerEnded = false, refused = false;
    uint8_t answer[IPP_ANSWER_MSG];
    int fill = 0, position = 0;
};

DataChannel g_channels[IPP_CHANNELS];
int g_ctlIn = -1, g_ctlOut = -1;   // "/ipp/outCtl" read, "/ipp/inCtl" write
int g_fsHandle = 0;
bool g_hooked = false;

int messages(int fd) {
    int n = 0;
    return fd >= 0 && vx::ioctl(fd, FIONMSGS, reinterpret_cast<intptr_t>(&n)) == 0 ? n : -1;
}

int openPipe(const char* name, int mode) {
    const int fd = vx::open(name, mode, 0);
    if (fd < 0) return -1;
    vx::ioctl(fd, vx::FIONBIO, 1);
    vx::ioctl(fd, FIOFLUSH, 0);
    return fd;
}

// What the IPP side sent and nobody will read is dropped; what it was sent stays for it to
// read (a drop command last of all).
void closePipe(int* fd, bool flush) {
    if (*fd >= 0) {
        if (flush) vx::ioctl(*fd, FIOFLUSH, 0);
        vx::close(*fd);
    }
    *fd = -1;
}

NetHandle* relayHandle(EwsContext c) { return c ? static_cast<NetHandle*>(ewsContextNetHandle(c)) : nullptr; }

void sendControl(const IppCtlMsg& m) {
    if (g_ctlOut >= 0) vx::write(g_ctlOut, reinterpret_cast<const char*>(&m), sizeof m);
}

void resume(DataChannel& ch) {
    if (!ch.suspended || !ch.owner) return;
    ch.suspended = false;
    ewaNetUnFlowControl(ch.net);
    ewsResume(ch.owner);
}

void suspend(DataChannel& ch) {
    ch.suspended = true;
    ewsSuspend(ch.owner);
}

DataChannel* channelOf(EwsFileHandle handle) {
    const auto n = reinterpret_cast<intptr_t>(handle);
    return n >= 1 && n <= IPP_CHANNELS && g_channels[n - 1].inUse ? &g_channels[n - 1] : nullptr;
}

const char* ippTarget(const char* url) {
    const char* at = std::strstr(url, "/ipp");
    return at ? at : url;
}

}  // namespace

int CheckAvailableDataPipes() {
    for (const auto& ch : g_channels)
        if (!ch.inUse) return 1;
    return -1;
}

int ippFindDataChannelIndex(EwsContext context) {
    for (int i = 0; i < IPP_CHANNELS; ++i)
        if (g_channels[i].inUse && g_channels[i].owner == context) return i;
    return -1;
}

int OpenIppDataChannel(EwsContext context) {
    for (int i = 0; i < IPP_CHANNELS; ++i) {
        DataChannel& ch = g_channels[i];
        if (ch.inUse) continue;
        char inData[16], outData[16], inCtl[16], outCtl[16];
        ippPipeNames(i + 1, inData, outData, inCtl, outCtl);
        ch = DataChannel{};
        ch.outCtl = openPipe(outCtl, O_RDONLY_FW);
        ch.outData = openPipe(outData, O_RDONLY_FW);
        ch.inCtl = openPipe(inCtl, O_WRONLY_FW);
        ch.inData = openPipe(inData, O_WRONLY_FW);
        if (ch.outCtl < 0 || ch.outData < 0 || ch.inCtl < 0 || ch.inData < 0) {
            closePipe(&ch.outCtl, true);
            closePipe(&ch.outData, true);
            closePipe(&ch.inCtl, false);
            closePipe(&ch.inData, false);
            return -1;
        }
        ch.inUse = true;
        ch.owner = context;
        ch.net = relayHandle(context);
        return i;
    }
    return -1;
}

void CloseIppDataChannel(int index) {
    DataChannel& ch = g_channels[index];
    if (!ch.inUse) return;
    NetHandle* h = ch.owner ? ch.net : nullptr;
    ch.inUse = false;
    ch.owner = nullptr;
    ch.net = nullptr;
    closePipe(&ch.outCtl, true);
    closePipe(&ch.outData, true);
    closePipe(&ch.inCtl, false);
    closePipe(&ch.inData, false);
    if (!h) return;
    h->ippActive = 0;
    h->ippChannel = 0;
    if (h->ippState == 2) {
        h->ippState = 0;
        if (h->context) ewsNetHTTPAbort(h->context);
        else if (h->endRequested) closeConnection(h);
    }
}

void ResetIppChannels() {
    for (int i = 0; i < IPP_CHANNELS; ++i) {
        DataChannel& ch = g_channels[i];
        if (!ch.inUse) continue;
        NetHandle* h = ch.net;
        if (h) {
            const vx::linger off{1, 0};
            vx::setsockopt(h->socket, vx::SOL_SOCKET, vx::SO_LINGER, &off, sizeof off);
        }
        EwsContext owner = ch.owner;
        ch.owner = nullptr;
        CloseIppDataChannel(i);
        if (owner) ewsNetHTTPAbort(owner);
    }
    if (g_ctlIn >= 0) vx::ioctl(g_ctlIn, FIOFLUSH, 0);
    if (IPP_s != http_s) closeListener(&IPP_s);
    IPP_s = 0;
}

void ippReleaseChannel(NetHandle* h) {
    if (!h->ippActive) return;
    for (int i = 0; i < IPP_CHANNELS; ++i) {
        DataChannel& ch = g_channels[i];
        if (!ch.inUse || ch.net != h) continue;
        // The request ended before its answer was read whole: the IPP side lets go too.
        const uint32_t dropped = IPP_DATA_DROPPED;
        vx::write(ch.inCtl, reinterpret_cast<const char*>(&dropped), sizeof dropped);
        ch.owner = nullptr;
        CloseIppDataChannel(i);
    }
    h->ippActive = 0;
    h->ippChannel = 0;
    h->ippState = 0;
}

int ippWaitToClose(NetHandle* h) {
    if (!h->ippActive) return 0;
    if (h->ippState == 1) h->ippState = 2;
    return h->ippState == 2 ? 1 : 0;
}

}  // namespace ewa

using namespace ewa;

extern "C" {

int ZJPortnumber(void) {
    const uint32_t n = dmGetUint32D(0x080b0000u, 1, 0);
    return n == 0 || n > 3 ? 1 : int(n);
}

static EwsFileHandle ippFilePut(EwsContext context, EwaFile*) {
    const int index = OpenIppDataChannel(context);
    if (index < 0) return nullptr;
    DataChannel& ch = g_channels[index];
    NetHandle* h = relayHandle(context);
    IppCtlMsg m{};
    m.command = 5;
    m.channel = uint32_t(index + 1);
    m.port = 0;
    if (h) {
        m.family = uint8_t(h->localFamily == 1 ? 1 : 2);
        std::snprintf(m.address, sizeof m.address, "%s", h->localAddress);
    }
    sendControl(m);
    const uint32_t begin = IPP_DATA_READY;
    vx::write(ch.inCtl, reinterpret_cast<const char*>(&begin), sizeof begin);
    if (h) {
        h->ippActive = 1;
        h->ippChannel = uint32_t(index + 1);
    }
    return reinterpret_cast<EwsFileHandle>(intptr_t(index + 1));
}

static int ippFileWrite(EwsFileHandle handle, const uint8_t* data, int length) {
    DataChannel* ch = channelOf(handle);
    if (!ch) return length;
    if (ch->answeredEarly || ch->refused) {
        ch->discarded = true;
        return length;   // counted as consumed
    }
    if (messages(ch->inData) != 0) {
        ch->bodyWritable = false;
        suspend(*ch);
        return 0;
    }
    const int n = length < IPP_REQUEST_MSG ? length : IPP_REQUEST_MSG;
    if (vx::write(ch->inData, reinterpret_cast<const char*>(data), size_t(n)) != n) {
        suspend(*ch);
        return 0;
    }
    ch->bodyWritable = false;   // one message in flight
    return n;
}

static void ippFileClose(EwsFileHandle handle, int status) {
    DataChannel* ch = channelOf(handle);
    if (!ch) return;
    const int index = int(ch - g_channels);
    if (status != 0) {
        const uint32_t dropped = IPP_DATA_DROPPED;
        vx::write(ch->inCtl, reinterpret_cast<const char*>(&dropped), sizeof dropped);
        ch->owner = nullptr;
        CloseIppDataChannel(index);
        return;
    }
    if (ch->bodyFinished) CloseIppDataChannel(index);   // the answer's close
    // At the body's end the engine asks for the answer (ippFileGet) next.
    NetHandle* h = relayHandle(ch->owner);
    if (h && ch->inUse) h->ippState = 1;
}

static EwsFileHandle ippFileGet(EwsContext context, EwaFile* file) {
    const int index = ippFindDataChannelIndex(context);
    if (index < 0) return nullptr;
    DataChannel& ch = g_channels[index];
    if (ch.refused) {   // no answer comes from the IPP side: the channel is free again
        ch.owner = nullptr;
        CloseIppDataChannel(index);
        return nullptr;
    }
    if (!ch.bodyFinished) {
        // Once the IPP side answered it reads no more of the body: what of it still waits in
        // the pipe would keep the end mark out for good.
        if (ch.discarded || ch.answeredEarly) vx::ioctl(ch.inData, FIOFLUSH, 0);
        if (messages(ch.inData) != 0 || vx::write(ch.inData, "", 0) != 0) {
            suspend(ch);
            return nullptr;
        }
        ch.bodyFinished = true;
    }
    uint32_t command = 0;
    if (messages(ch.outCtl) <= 0 || vx::read(ch.outCtl, reinterpret_cast<char*>(&command), sizeof command) != int(sizeof command)) {
        suspend(ch);
        return nullptr;
    }
    ch.controlWaiting = false;
    std::snprintf(file->contentType, sizeof file->contentType, "application/ipp");
    file->length = -1;
    return reinterpret_cast<EwsFileHandle>(intptr_t(index + 1));
}

static int ippFileRead(EwsFileHandle handle, uint8_t* buffer, int length) {
    DataChannel* ch = channelOf(handle);
    if (!ch || ch->answerEnded) return 0;
    if (ch->position >= ch->fill) {
        const int n = messages(ch->outData) > 0
                          ? vx::read(ch->outData, reinterpret_cast<char*>(ch->answer), sizeof ch->answer)
                          : -1;
        if (n < 0) {
            ch->answerReadable = false;
            suspend(*ch);
            return 0;
        }
        if (n == 0) {
            ch->answerEnded = true;
            return 0;
        }
        ch->fill = n;
        ch->position = 0;
        ch->answerReadable = false;
    }
    const int n = std::min(length, ch->fill - ch->position);
    std::memcpy(buffer, ch->answer + ch->position, size_t(n));
    ch->position += n;
    return n;
}

const char* IPPURLHook(EwsContext context, char* url) {
    const bool ippType = std::strcmp(ewsCGIContentType(context), "application/ipp") == 0 ||
                         std::strncmp(ewsCGIContentType(context), "application/ipp;", 16) == 0;
    if (!std::strstr(url, "/ipp") && !ippType) return nullptr;
    const uint32_t ctrl = dmGetUint32D(cKeyTcpAppIPPCtrl, 0, 0);
    const bool tls = ewsContextIsTls(context) != 0;
    if (ctrl == 0 || (ctrl == 3 && tls) || (ctrl == 2 && !tls)) return nullptr;
    if (ewsContextMethod(context) != ewsRequestMethodPost) {
        ewsContextSendError(context, "405 Method Not Allowed");
        return url;
    }
    if (CheckAvailableDataPipes() < 0) {
        ewsContextSendError(context, "503 Service Unavailable");
        return url;
    }
    if (!ippType) {
        ewsContextSendError(context, "415 Unsupported Media Type");
        return url;
    }
    if (!ewsContextHeader(context, "content-length") && !ewsContextHeader(context, "transfer-encoding")) {
        ewsContextSendError(context, "411 Length Required");
        return url;
    }
    NetHandle* h = relayHandle(context);
    static EwaFile files[IPP_CHANNELS + 2];   // one per request in flight; the engine keeps the pointer
    EwaFile* file = h ? &h->file : &files[0];
    *file = EwaFile{};
    std::snprintf(file->name, sizeof file->name, "%s", ippTarget(url));
    file->mode = EWS_FILE_IPP_PUT;
    file->length = -1;
    ewsContextSetFile(context, file, g_fsHandle);
    if (h) {
        const int bytes = kRelayReceiveBuffer;
        vx::setsockopt(h->socket, vx::SOL_SOCKET, vx::SO_RCVBUF, &bytes, sizeof bytes);
        // The answer leaves in several small writes (head, chunks, last chunk); without this
        // the last one waits for the client's delayed acknowledgement.
        const int on = 1;
        vx::setsockopt(h->socket, vx::IPPROTO_TCP, vx::TCP_NODELAY, &on, sizeof on);
        if (h->kind & (kKindHttp | kKindHttps)) h->kind |= kKindIpp;
    }
    return url;
}

void IPPHandleControlMSG(const IppCtlMsg* m) {
    static const EwsFileSystem kFs{ippFileGet, ippFilePut, ippFileRead, ippFileWrite, ippFileClose};
    switch (m->command) {
    case 1: {
        if (!g_fsHandle) g_fsHandle = ewsFileSystemRegister(&kFs);
        if (!g_hooked) g_hooked = ewsUrlHookRegisterPosition(IPPURLHook, -1) == 0;
        IppCtlMsg reply{};
        reply.command = 2;
        reply.port = m->port;
        if (m->port == 80 || m->port == 0) {
            IPP_s = http_s;
        } else {
            if (IPP_s <= 0 || IPP_s == http_s) {
                const int s = open_http_socket(int(m->port));
                IPP_s = s < 0 ? 0 : s;
            }
            reply.result = IPP_s > 0 ? 0 : -1;
        }
        sendControl(reply);
        break;
    }
    case 3:
    case 7: {
        if (g_hooked) ewsUrlHookUnregister(IPPURLHook);
        g_hooked = false;
        if (g_fsHandle) ewsFileSystemUnregister(g_fsHandle);
        g_fsHandle = 0;
        ResetIppChannels();
        if (m->command == 3) {   // the IPP side waits for this reply before it can listen again
            IppCtlMsg reply{};
            reply.command = 4;
            sendControl(reply);
        }
        break;
    }
    case 6:
        // A request the IPP server refused: it gets no answer from there.
        if (m->result != 0 && m->channel >= 1 && m->channel <= IPP_CHANNELS) {
            DataChannel& ch = g_channels[m->channel - 1];
            if (ch.inUse && ch.owner) {
                ch.refused = true;
                resume(ch);
            }
        }
        break;
    default: break;
    }
}

}  // extern "C"

namespace ewa {

int InitializeIppPipes() {
    createPipes();
    for (auto& ch : g_channels) ch = DataChannel{};
    g_ctlIn = openPipe("/ipp/outCtl", O_RDONLY_FW);
    g_ctlOut = openPipe("/ipp/inCtl", O_WRONLY_FW);
    return g_ctlIn >= 0 && g_ctlOut >= 0 ? 0 : -1;
}

int SelectOnIppPipes(vx::fd_set* writeSet, vx::fd_set* readSet) {
    int top = -1;
    auto add = [&](int fd, vx::fd_set* s) {
        if (fd < 0) return;
        vx::fdSet(fd, s);
        if (fd > top) top = fd;
    };
    for (auto& ch : g_channels) {
        if (!ch.inUse) continue;
        if (!ch.controlWaiting) add(ch.outCtl, readSet);
        if (!ch.bodyFinished && !ch.bodyWritable) add(ch.inData, writeSet);
        if (ch.bodyFinished && !ch.answerReadable) add(ch.outData, readSet);
    }
    add(g_ctlIn, readSet);
    return top;
}

void CheckIppPipes(int, vx::fd_set* writeSet, vx::fd_set* readSet) {
    if (g_ctlIn >= 0 && vx::fdIsSet(g_ctlIn, readSet)) {
        IppCtlMsg m{};
        while (vx::read(g_ctlIn, reinterpret_cast<char*>(&m), sizeof m) >= int(sizeof m)) IPPHandleControlMSG(&m);
    }
    for (auto& ch : g_channels) {
        if (!ch.inUse) continue;
        if (vx::fdIsSet(ch.outCtl, readSet)) {
            ch.controlWaiting = true;
            if (!ch.bodyFinished) ch.answeredEarly = true;
            resume(ch);
        }
        if (!ch.bodyFinished && vx::fdIsSet(ch.inData, writeSet)) {
            ch.bodyWritable = true;
            resume(ch);
        }
        if (ch.bodyFinished && vx::fdIsSet(ch.outData, readSet)) {
            ch.answerReadable = true;
            resume(ch);
        }
    }
}

}  // namespace ewa
