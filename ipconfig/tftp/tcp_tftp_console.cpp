// Debug-console command "tftpcfg": runs the TFTP configuration file named by "tftp-server" and
// "tftp-filename" now, as BOOTP or DHCP do after they stored them, and shows the warnings.
// Installs the run for BOOTP and DHCP as well.
#include "config/attr/attr.h"
#include "ipconfig/ipconfig.h"
#include "ipconfig/tcp_mgr_private.h"
#include "platform/debugconsole/debug_console.h"
#include "platform/entry/entry.h"
#include "platform/ezj/ezj.h"

namespace {

int tftpConfigCommand(const char*) {
    const int r = tcpTftpConfig();
    kkprintf("tftpcfg: result %d\n", r);
    uint32_t codes[WARN_LIST_MAX];
    char texts[WARN_LIST_MAX][WARN_TEXT_BYTES];
    const int n = statusWarnGet(cKeyStatusWarningsIPv4, codes, texts, WARN_LIST_MAX);
    for (int i = 0; i < n; ++i) kkprintf("tftpcfg: warning 0x%x \"%s\"\n", unsigned(codes[i]), texts[i]);
    return r == 0 ? 0 : -1;
}

}  // namespace

ZJ_CTOR(registerTftpConfigCommands) {
    g_tcpTftpConfigRoutine = tcpTftpConfig;
    dbgConsoleAddCommand("tftpcfg", "tftpcfg: run the TFTP configuration file now",
                         tftpConfigCommand);
}
