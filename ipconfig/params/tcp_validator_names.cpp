// The validators under the names the application helpers and the utility library call them
// by: one rule each, kept in tcp_validators.cpp and tcp_value_text.cpp.
#include "ipconfig/ipconfig.h"

extern "C" {

int tcpMgrValidateIP(const char* text) { return zkUtilTcpValidateIP(text, nullptr); }
int tcpValidateIP(const char* text) { return zkUtilTcpValidateIP(text, nullptr); }

int tcpValidateIP2(uint32_t address, uint32_t mask, uint32_t gateway) {
    return tcpMgrValidateIP2(address, mask, gateway);
}
int zkUtilTcpValidateIP2(uint32_t address, uint32_t mask, uint32_t gateway) {
    return tcpMgrValidateIP2(address, mask, gateway);
}

int zkUtilTcpValidateIPforAcl(uint32_t address, uint32_t mask) { return tcpMgrValidateIPforAcl(address, mask); }

int tcpValidateSubnetMask(uint32_t mask) { return tcpMgrValidateSubnetMask(mask); }
int zkUtilTcpValidateSubnetMask(uint32_t mask) { return tcpMgrValidateSubnetMask(mask); }

int tcpValidateDomainName(const char* name) { return tcpMgrValidateDomainName(name); }
int zkUtilTcpValidateDomainName(const char* name) { return tcpMgrValidateDomainName(name); }

// The application's form takes an empty host name (no name set).
int tcpValidateHostName(const char* name) { return name && !*name ? 1 : tcpMgrValidateHostName(name); }

int tcpValidatePassword(const char* password) { return tcpMgrValidatePassword(password); }
int zkUtilTcpValidatePassword(const char* password) { return tcpMgrValidatePassword(password); }

}  // extern "C"
