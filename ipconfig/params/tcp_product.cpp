// What the product is and can do, each from the key that says it (1 = yes).
#include "config/dm/dm.h"
#include "config/keys/cardcfg_keys.h"
#include "config/keys/ftp_keys.h"
#include "config/keys/ipp_keys.h"
#include "config/keys/lan_port_keys.h"
#include "config/keys/lpd_keys.h"
#include "config/keys/netware_keys.h"
#include "config/keys/p9100_keys.h"
#include "ipconfig/ipconfig.h"

namespace {

constexpr uint32_t kInPackage = 1;
constexpr uint32_t kLanEthernet = 3, kLanTokenRing = 4, kLanWireless = 12;

bool is(uint32_t key, uint32_t yes = 1) { return dmGetUint32D(key, 0, 0) == yes; }

uint32_t lanType() { return dmGetUint32D(cKeyLanNetworkType, kLanWireless, 0); }

}  // namespace

extern "C" {

int isLPDPrint(void) { return is(cKeyPkgPrintLpd, kInPackage); }
int isFTPPrint(void) { return is(cKeyPkgPrintFtp, kInPackage); }
int is9100Print(void) { return is(p9100::cKeyPkgPrint9100, kInPackage); }
int isIPPPrint(void) { return is(cKeyPkgIpp, kInPackage); }
// The card has no mail printing.
int isSmtpPrint(void) { return 0; }
int isTCPPrint(void) { return isLPDPrint() || isFTPPrint() || is9100Print() || isIPPPrint() || isSmtpPrint(); }
int isDModePrint(void) { return is(cKeyNwCapDirect); }
int isQSPrint(void) { return is(cKeyNwCapQueueServer); }
int isRPTRPrint(void) { return is(cKeyNwCapRprinter); }
int isIPX(void) { return is(cKeyNwCapIpx); }
// AppleTalk and DLC/LLC are there when their protocol switches are.
int isATK(void) { return is(cKeyBrATKState); }
int isLLC(void) { return is(cKeyBrDLCState); }
// The card sits in a printer: not in a multifunction peripheral, not in a scanner.
int isMultiFunction(void) { return 0; }
int isFerroscan(void) { return 0; }
int isPrintCapable(void) { return tcpGetPorts() >= 1 && !isFerroscan(); }
int isPrintCapableAtPort(int port) { return isPrintCapable() && port >= 0 && port < tcpGetPorts(); }
int isEthernet(void) { return lanType() == kLanEthernet; }
int isWLAN(void) { return lanType() == kLanWireless; }
int isTokenRing(void) { return lanType() == kLanTokenRing; }
// The printer link is the card's backplane: no USB port, no external box, no front panel of
// its own.
int isUSB(void) { return 0; }
int isEX(void) { return 0; }
int isFpCapable(void) { return 0; }
int isTCP(void) { return 1; }

int zkUtilIsLPDPrint(void) { return isLPDPrint(); }
int zkUtilIsFTPPrint(void) { return isFTPPrint(); }
int zkUtilIs9100Print(void) { return is9100Print(); }
int zkUtilIsIPPPrint(void) { return isIPPPrint(); }
int zkUtilIsTCPPrint(void) { return isTCPPrint(); }
int zkUtilIsIPX(void) { return isIPX(); }
int zkUtilIsATK(void) { return isATK(); }
int zkUtilIsLLC(void) { return isLLC(); }
int zkUtilIsMultiFunction(void) { return isMultiFunction(); }
int zkUtilIsPrintCapable(void) { return isPrintCapable(); }
int zkUtilIsEthernet(void) { return isEthernet(); }
int zkUtilIsWLAN(void) { return isWLAN(); }
int zkUtilIsTokenRing(void) { return isTokenRing(); }
int zkUtilIsUSB(void) { return isUSB(); }
int zkUtilIsEX(void) { return isEX(); }

}  // extern "C"
