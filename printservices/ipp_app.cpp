// Task "ipp": the keys, the relay pipes, the control handler that asks the web server to
// listen, the connections of the six data channels (request in, answer out) and the loop
// that waits on all of them and on the printers' channels.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "config/dm/dm.h"
#include "config/keys/ipp_keys.h"
#include "config/keys/printerlink_keys.h"
#include "config/keys/web_keys.h"
#include "platform/io/io.h"
#include "platform/ipc/ipc.h"
#include "platform/os/os.h"
#include "printservices/ipp.h"
#include "printservices/ipp_server.h"
#include "printservices/printservices.h"
#include "services/zk/zk.h"

namespace ipp {

namespace {

constexpr int kTaskPriority = 70;
constexpr int kTaskStack = 14336;
constexpr uint32_t kIppCtrlDefault = 1;
constexpr uint32_t kPkgOn = 1, kPkgOff = 2;

uint32_t g_ippCtrl = kIppCtrlDefault, g_pkgIpp = kPkgOff;

int validateIppCtrl(uint32_t k, const void* value) {
    uint32_t v;
    std::memcpy(&v, value, sizeof v);
    if (k != cKeyTcpAppIPPCtrl) return 0x03130012;
    return v <= 3 ? 0 : 0x03130015;
}

int validatePkg(uint32_t, const void* value) {
    uint32_t v;
    std::memcpy(&v, value, sizeof v);
    return v == kPkgOn || v == kPkgOff ? 0 : -1;
}

void ippTask(void*) {
    // wait_for_ews: the web server creates the relay pipes before it says it serves.
    if (dmGetUint32D(cKeyWebStarted, 0, 0) != 1) {
        int nm = -1;
        if (zkNgEventOpen(&nm) == 0) {
            zkNgEventRegister(nm, cKeyWebStarted);
            while (dmGetUint32D(cKeyWebStarted, 0, 0) != 1) {
                vx::fd_set r;
                vx::fdZero(&r);
                vx::fdSet(nm, &r);
                vx::timeval t{1, 0};
                if (vx::select(nm + 1, &r, nullptr, nullptr, &t) > 0) {
                    uint32_t k, v, e;
                    while (zkNgEventRead(nm, &k, &v, &e) == 0) {
                    }
                }
            }
            zkNgEventClose(nm);
        }
    }
    auto* server = new Server;
    dmSetUint32(cKeyPkgIpp, kPkgOn, 0);
    server->run();
    delete server;
}

}  // namespace

}  // namespace ipp

using namespace ipp;

extern "C" {

void ippPipeNames(int channel, char inData[16], char outData[16], char inCtl[16], char outCtl[16]) {
    std::snprintf(inData, 16, "/ipp/inData%d", channel);
    std::snprintf(outData, 16, "/ipp/outData%d", channel);
    std::snprintf(inCtl, 16, "/ipp/inCtl%d", channel);
    std::snprintf(outCtl, 16, "/ipp/outCtl%d", channel);
}

int createPipes(void) {
    // A pipe left from an earlier start of the web task is used as it is.
    int rc = 0;
    auto make = [&](const char* name, int messages, int bytes) {
        if (pipeDevCreate(name, messages, bytes) != 0) {
            const int fd = vx::open(name, O_RDONLY_FW, 0);
            if (fd < 0) rc = -1;
            else vx::close(fd);
        }
    };
    make("/ipp/inCtl", 5, IPP_CTL_MSG_BYTES);
    make("/ipp/outCtl", 5, IPP_CTL_MSG_BYTES);
    for (int c = 1; c <= IPP_CHANNELS; ++c) {
        char inData[16], outData[16], inCtl[16], outCtl[16];
        ippPipeNames(c, inData, outData, inCtl, outCtl);
        make(inData, 1, IPP_REQUEST_MSG);
        make(outData, 1, IPP_ANSWER_MSG);
        make(inCtl, 5, 4);
        make(outCtl, 5, 4);
    }
    return rc;
}

int AppIppStart(void) {
    dmCreateUint32(cKeyTcpAppIPPCtrl, dmGetDefault, dmSetDefault, validateIppCtrl, kIppCtrlDefault, &g_ippCtrl, 1);
    dmCreateUint32(cKeyPkgIpp, dmGetDefault, dmSetDefault, validatePkg, kPkgOff, &g_pkgIpp, 1);
    int id = 0;
    zkNgOSThreadCreate(&id, "ipp", kTaskPriority, kTaskStack, ippTask, nullptr);
    return 0;
}

}  // extern "C"
