// What the card's TLS clients share beyond the context: the server's identity as the library
// checks it, and the address family a server name is resolved for.
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "config/dm/dm.h"
#include "config/keys/ipv6_keys.h"
#include "security/security.h"
#include "stack/sockets/sockets.h"

extern "C" {

int zjSslSetServerIdentity(SSL* ssl, const char* identity) {
    if (!ssl) return 0;
    if (!identity || !*identity) return 1;
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    // An address is matched against the certificate's address entries; a name by the host name
    // rules: whole labels, a wildcard only as the whole left-most label.
    uint8_t address[16];
    if (vx::inet_pton(vx::AF_INET, identity, address) == 1 || vx::inet_pton(vx::AF_INET6, identity, address) == 1)
        return X509_VERIFY_PARAM_set1_ip_asc(param, identity) == 1 ? 1 : 0;
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    return X509_VERIFY_PARAM_set1_host(param, identity, 0) == 1 ? 1 : 0;
}

int pell_inet_preferred_family(void) {
    return dmGetUint32D(pellKeyTcpConfigTCPIPv6State, 0, 0) != 0 ? vx::AF_INET6 : vx::AF_INET;
}

}  // extern "C"
