// The row checks of the configuration language: does a row apply to this product, and may it
// be written from where the line came.
#include "config/dm/dm.h"
#include "config/keys/cardcfg_keys.h"
#include "config/keys/netware_keys.h"
#include "netif/netif.h"
#include "telnet/cli/cli.h"

namespace {

const CliProduct* g_testFacts = nullptr;

bool on(uint32_t key) { return dmGetUint32D(key, 0, 0) != 0; }

uint32_t component(uint32_t key) { return (key >> 16) & 0xffu; }

}  // namespace

extern "C" {

CliProduct cliProductFacts(void) {
    if (g_testFacts) return *g_testFacts;
    CliProduct p{};
    // The card sits in a printer that prints; it is neither a multifunction peripheral nor an
    // external box, has no USB port and no wireless LAN, and its printer reports no front-panel
    // capabilities. The full image carries every TCP/IP print service; NetWare printing waits
    // for its stack.
    p.prints = 1;
    p.pkgLpd = p.pkg9100 = p.pkgIpp = p.pkgFtp = p.pkgSmtp = 1;
    p.ipx = on(0x08090001);
    p.dlc = on(0x08090002);
    p.tcpip = on(cKeyBrTCPState);
    p.appletalk = on(0x08090004);
    return p;
}

void cliSetProductFacts(const CliProduct* facts) { g_testFacts = facts; }

int zkUtilTcpPackageKeyCheck(const CliRow* row) {
    if (!row) return 0;
    const CliProduct p = cliProductFacts();
    const uint32_t m = row->package;
    if (!p.prints && (m & (CLI_PKG_PRINT | CLI_PKG_MFP))) return 0;
    if (p.prints && !p.multifunction && (m & CLI_PKG_MFP)) return 0;
    const struct { uint32_t bit; int present; } kNeeds[] = {
        {CLI_PKG_FP4, p.frontPanel4}, {CLI_PKG_FP8, p.frontPanel8}, {CLI_PKG_FP2, p.frontPanel2},
        {CLI_PKG_NOT_WLAN, !p.wlan}, {CLI_PKG_USB, p.usb}, {CLI_PKG_EX, p.externalBox},
        {CLI_PKG_NW_QSERVER, p.nwQueueServer}, {CLI_PKG_NW_RPRINTER, p.nwRprinter},
        {CLI_PKG_NW_DIRECT, p.nwDirect}, {CLI_PKG_9100, p.pkg9100}, {CLI_PKG_LPD, p.pkgLpd},
        {CLI_PKG_IPP, p.pkgIpp}, {CLI_PKG_FTP, p.pkgFtp}, {CLI_PKG_SMTP, p.pkgSmtp},
        {CLI_PKG_NEVER, 0},
    };
    for (const auto& n : kNeeds)
        if ((m & n.bit) && !n.present) return 0;
    const uint32_t key = row->key;
    if (component(key) == 0x03 || key == 0x08014006 || key == 0x08014007 || key == 0x08090001) {
        if (key == cKeyNwCapQueueServer || key == cKeyNwCapRprinter || key == cKeyNwCapDirect)
            return p.nwQueueServer || p.nwRprinter || p.nwDirect;
        return p.ipx && p.prints;
    }
    if (component(key) == 0x01 || key == 0x08090003) return p.tcpip;
    if (component(key) == 0x02 || (key >= 0x180b0028 && key <= 0x180b002a) || key == 0x08090004)
        return p.appletalk && p.prints;
    if (component(key) == 0x04 || key == 0x08090002) return p.dlc && p.prints;
    return 1;
}

int zkUtilTcpReadOnly(int lockStatus, const CliRow* row, int source, int admin) {
    if (!row) return 1;
    const bool readOnly = (row->package & CLI_PKG_READONLY) != 0;
    if (source == CLI_SRC_TELNET) {
        const bool writable = lockStatus != 1 && !readOnly &&
                              ((row->access & CLI_SRC_TELNET) || admin ||
                               !(row->package & CLI_PKG_NOADMIN));
        return writable ? 0 : 1;
    }
    if (source == CLI_SRC_TFTP) {
        // A row that only a file may set is set from it although listed as read-only (the
        // printer upgrade request): otherwise no one could ever set it.
        const bool fileOnly = (row->access & (CLI_SRC_TELNET | CLI_SRC_TFTP)) == CLI_SRC_TFTP;
        return ((!readOnly || fileOnly) && (row->access & CLI_SRC_TFTP)) ? 0 : 1;
    }
    return 1;
}

uint32_t zkUtilTcpClientIpAddress(int socket) { return tcpClientIpAddress(socket); }

}  // extern "C"
