// The web task's own records: the connection record, the connection table, the listeners and
// the helpers its files share. Private to web/server and its tests.
#pragma once

#include <cstdint>

#include "engines/http/ews.h"
#include "stack/select/select.h"

namespace ewa {

// Connection kinds (bit set).
enum : uint16_t { kKindHttp = 0x01, kKindHttps = 0x02, kKindIpp = 0x04, kKindVemt = 0x40 };

constexpr int kMessageBytes = 512;

struct NetHandle;
using FdSetFn = int (*)(NetHandle* h, vx::fd_set* readSet, vx::fd_set* writeSet);
using ReadyFn = void (*)(NetHandle* h, vx::fd_set* readSet, vx::fd_set* writeSet);

// One client connection (EwaNetHandle).
struct NetHandle {
    int32_t socket = -1;
    uint8_t peer[128] = {};
    EwsContext context = nullptr;
    uint32_t activity = 0;            // 0 after traffic; 1 while the idle clock counts
    uint32_t ippActive = 0, ippState = 0, ippChannel = 0;
    EwaNetBuffer* pending = nullptr;  // output waiting for the socket
    uint32_t endRequested = 0;
    uint32_t flowControlled = 0;
    uint32_t requestWords[2] = {};
    EwaFile file{};
    uint32_t idleSeconds = 0;
    uint16_t kind = 0;
    int32_t secondary = -1;
    FdSetFn fdSet = nullptr;
    ReadyFn ready = nullptr;
    uint32_t idleLimit = 0;           // per-connection limit in seconds, 0 none
    uint32_t localFamily = 0;         // 1 IPv4, 2 IPv6
    char localAddress[42] = {};
    char message[kMessageBytes] = {};
    uint32_t formWords[5] = {};
    bool isTls = false;
};

// ---- the task (ewa_task.cpp) ----
extern int g_maxConnections;
extern int g_connectionsActive;
extern NetHandle** g_connections;
extern int http_s, ssl_s, IPP_s, vemt_s;
// The connection's peer as an IPv4 address (network order), 0 when it is not IPv4.
uint32_t peerIpv4(const NetHandle* h);
bool peerIsLoopback(const NetHandle* h);
// Aborts every engine connection and ends those that only drain output (loss of IP, disable).
void abortAllConnections();
void closeListener(int* listener);
int open_http_socket(int port);
void suspendWebTask(const char* why);
bool firmwareDownloadActive();
void setFirmwareDownloadActive(bool active);
// The firmware upload (ewa_dld.cpp): the receiver of a file posted to "/dld_param.htm", and the
// form's page.
EwsFileHandle firmwarePost(EwsContext context, const EwsFileParams* params, int* fsHandle);
int installDownloadDocuments();

// ---- buffers and callbacks (ewa_net.cpp) ----
int bufferPoolCreate(int count, int bytes);
// Sends what is pending; 0, or 2 when the socket failed. Flow-controls the engine when the
// socket is full.
int transmitPending(NetHandle* h);
void closeConnection(NetHandle* h);

// ---- the URL hook and authentication (ewa_url_hook.cpp) ----
extern "C" const char* ewaURLHook(EwsContext context, char* url);
extern "C" int ewaAuthCheckBasic(EwsContext context, const char* realm, void* cookie,
                                 const char* user, const char* password);
int isURLAllowed(EwsContext context, const char* url);
int isSecondaryServer();
// Reads the administrator password and enables the realm "Master" only when one is set.
void applyAdminPassword();

// ---- keys and port disable (ewa_keys.cpp) ----
void ewDisabledPorts();
void ewEnablePorts();

// ---- the built-in status document (ewa_status.cpp) ----
int installStatusDocuments();

}  // namespace ewa
