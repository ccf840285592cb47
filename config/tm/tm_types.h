// Types, codes and keys of configuration sessions.
// Included by config/ and the floors above it; the platform base never includes it.
#pragma once

#include <cstdint>

#include "config/keys/tm_keys.h"

// ---- configurator identities (eSessionConfigurator) ----
enum : uint32_t {
    TM_MODE_READ_WRITE = 0x2,
    TM_MODE_READ_ONLY = 0x4,
    TM_MODE_MASK = 0x6,
    TM_CFG_BOOTP = 0x8,
    TM_CFG_DHCP = 0x10,
    TM_CFG_DEFAULT = 0x20,
    TM_CFG_RARP = 0x40,
    TM_CFG_AUTOIP = 0x80,
    TM_CFG_TFTP = 0x100,
    TM_CFG_TELNET = 0x200,
    TM_CFG_WEB = 0x400,
    TM_CFG_PANEL = 0x800,
    TM_CFG_SNMP = 0x1000,
    TM_CFG_INTERNAL = 0x4000,
    TM_CFG_USER = 0x8000,
    TM_CFG_ARP_PING = 0x10000,
    TM_CFG_DHCPV6 = 0x20000,
    TM_CFG_XML = 0x40000,
    TM_CFG_POLICY = 0x80000,
    TM_CFG_FLAG = 0x40000000,  // kept with the session
};
typedef uint32_t eSessionConfigurator;

// ---- user roles ----
enum eUserRole { ROLE_DEFAULT = 0, ROLE_SERVICE_ADMIN = 1, ROLE_ADMIN = 2, ROLE_GUEST = 3,
                 ROLE_MONITOR = 4 };

// ---- value types of session objects (zkDatatype_t) ----
enum zkDatatype_t : int {
    ZK_TYPE_UINT32 = 0,
    ZK_TYPE_STRING = 1,
    ZK_TYPE_STRUCT = 2,      // structure or address
    ZK_TYPE_VARSTRUCT = 3,   // variable-length structure or Unicode
};

// ---- status codes ----
enum : uint32_t {
    TM_OK = 0,
    TM_HANDED_OFF = 2,
    TM_NOT_READ_WRITE = 7,
    TM_E_NOT_KEPT = 0x80000000u,
    TM_E_NOT_REGISTERED = 0x80000005u,
    TM_E_INVALID = 0x8000000bu,
    TM_E_LENGTH = 0x80000015u,
    TM_E_NULL_SESSION = 0x9000000fu,
    TM_E_NULL_SESSION_STATUS = 0xa0000002u,
    TM_E_NO_PARAM = 0xa0000005u,
    TM_E_STORE_FAILED = 0xa000000au,
    TM_E_PRECEDENCE = 0xa000000cu,
    TM_E_COMMIT_NOT_RW = 0xa000000du,
    TM_E_WRITER_OPEN = 0xa0000011u,
    TM_E_MANAGER_REFUSED = 0xa0000015u,
    TM_E_ROLE_READ = 0xa0000019u,
    TM_E_ROLE_WRITE = 0xa0000020u,
    TM_E_NOT_MULTI = 0xa0000021u,
};


// Configuration managers (eConfigMgr) are small numbers chosen by their subsystems.
typedef uint32_t eConfigMgr;

class TransactionManager;
typedef TransactionManager* tmSession_t;

// The unit of staging and reading.
struct tmSessionObject_t {
    uint32_t key;
    zkDatatype_t type;
    void* value;       // the caller's buffer
    uint32_t length;   // 4 for 32-bit values
    int multi;         // non-zero for one element of a multi-element key
    uint32_t index;
    int precedence;    // 1 when a configurator of higher precedence set the object last
};

typedef uint32_t (*tmObjectSetFn)(tmSession_t session, tmSessionObject_t* object);
typedef uint32_t (*tmObjectGetFn)(tmSession_t session, tmSessionObject_t* object);
struct tmObjectRegistration_t {
    uint32_t key;
    zkDatatype_t type;
    tmObjectSetFn set;   // 0 accept, -1 refuse, anything else returned to the caller
    tmObjectGetFn get;
};

enum { TM_EVENT_OPEN = 1, TM_EVENT_COMMIT = 2 };
enum { TM_MASK_OPEN = 0x1, TM_MASK_COMMIT = 0x2 };
typedef int (*tmValidateFn)(tmSession_t session, uint32_t* status);
typedef void (*tmEventFn)(tmSession_t session, int event, uint32_t* status);
struct tmManagerRegistration_t {
    tmValidateFn validate;
    tmEventFn event;
    uint32_t mask;
};

