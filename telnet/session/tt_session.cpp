// The telnet session task: the access-list check, the login with the administrator password,
// the command loop over the configuration language, saving and the disconnect.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "config/dm/dm.h"
#include "config/keys/ipconfig_keys.h"
#include "config/keys/netware_keys.h"
#include "config/keys/snmp_keys.h"
#include "config/syslog/syslog.h"
#include "ipconfig/ipconfig.h"
#include "netif/netif.h"
#include "platform/ezj/ezj.h"
#include "security/login_throttle.h"
#include "services/zk/zk.h"
#include "telnet/server/ts_private.h"
#include "telnet/session/tt_session.h"

namespace telnet {

// Runs one telnet client from the access check to the close. tcpTelnetTask tests the peer against
// the access list, tcpTelnetLogin checks the password and takes g_menuLock, and tcpTelnetProcess
// then reads lines, has them parsed into a table row and words, and acts on the operation. Sets go
// through executeLine into one transaction session, which starts read-only, is reopened read-write
// by the first set and is committed by tcpTelnetSave. The session pointer and its code are
// class-wide and must change together: a null session goes with TT_NONE. Because they outlive a
// connection, the command loop resets them when it ends.
int TcpTelnet::admin = 0;
int TcpTelnet::advanced = 0;
int TcpTelnet::changed = 0;
int TcpTelnet::netwareName = 0;
uint32_t TcpTelnet::code = TT_NONE;
tmSession_t TcpTelnet::session = nullptr;
uint32_t TcpTelnet::connections = 0;
uint32_t TcpTelnet::errors = 0;
int TcpTelnet::ports = 1;

const char* const kTtHelpLine = "Type \"?\" for HELP, \"/\" for current settings or \"exit\" to exit.";

namespace {

constexpr int kLogin = 1, kEnded = 4;
constexpr int kSyslogConfigChange = 43, kSyslogPasswordFailed = 44, kSyslogDenied = 45,
              kSyslogSecurity = 58;
constexpr int kPasswordBytes = 17;   // 16 characters and the end
constexpr uint32_t kKeyLastConfigIp = cKeyTcpConfigServerStatus;
constexpr uint32_t kKeySnmpEnable = cKeySNMPEnableDisable;
constexpr uint32_t kKeyNetwareName = cKeyNwCfgUnitName;
constexpr int kLineBytes = 282;

// g_loginLock is held only while g_menuLock is being tried; g_menuLock stays held for the whole
// command loop. g_menuHeld records that the task really took it, so that tcpTelnetTask does not
// unlock a mutex it never locked.
std::mutex g_loginLock, g_menuLock;
bool g_menuHeld = false;
uint32_t g_logModule = 0;

// Splits milliseconds into seconds and microseconds: 5000 becomes {5, 0} and 250 becomes {0,
// 250000}.
void delayMs(uint32_t ms) {
    zkTimeout_t t{ms / 1000, (ms % 1000) * 1000};
    zkOSThreadDelay(&t);
}

// The text goes through "%s", so a percent sign inside it is printed and not taken as a format.
void print(void*, const char* text) { sdprintf("%s", text); }
int g_printTo = 0;   // the executor's output handle: there is one session

const char* const kUserNames[] = {"admin", "root", "administrator", "supervisor"};

bool acceptedName(const char* name) {
    for (const char* n : kUserNames)
        if (std::strcmp(name, n) == 0) return true;
    return false;
}

// TcpTelnetInput::enter_password: 1 logged in, 4 refused or ended.
int enterPassword() {
    char stored[kPasswordBytes + 1] = {};
    {
        uint32_t status = 0;
        tmSession_t s = tmOpenSession(TM_CFG_TELNET | TM_MODE_READ_ONLY, &status);
        if (!s) return kEnded;
        // The read-only session is needed for this one value and is aborted before the result is
        // looked at, so the failure path leaves no session open while the client types.
        const uint32_t r = tmGetValue(s, pellKeyTcpconfigPasswdAdmin, stored, kPasswordBytes, 0, 0);
        tmAbort(s);
        if (!tmReadOk(r)) return kEnded;
    }
    // Cuts the stored value at 16 characters; the array has 18 bytes, so index 16 is inside it.
    stored[16] = 0;
    TcpTelnet::admin = 1;
    sdprintf("\a%s\n", "ZK Tessalink");
    if (!stored[0]) {
        // An empty password is the factory state that first-time set-up relies on.
        sdprintf("%s\n", "Password is not set");
        return kLogin;
    }
    int result = kEnded;
    // Allows three attempts. Any read result other than TS_LINE leaves the loop at once with
    // result still kEnded, so a client that goes away is treated like a refused one.
    for (int attempt = 0; attempt < 3; ++attempt) {
        char name[16] = {}, password[18] = {};
        sdprintf("\n%s", "Enter username: ");
        if (readline(name, sizeof name, 0, TS_COMMAND, nullptr, true) != TS_LINE) break;
        if (remoteEcho()) sdprintf("\n");
        sdprintf("%s", "Enter password: ");
        const int r = readline(password, sizeof password, 0, TS_KEEP_CASE, nullptr, true);
        if (r != TS_LINE) {
            std::memset(password, 0, sizeof password);
            break;
        }
        if (remoteEcho()) sdprintf("\n");
        // A name the card does not take counts as a wrong password: it goes through the
        // same per-address wait.
        const bool match = security::loginCheckWaiting(g_conn.peer, acceptedName(name) ? password : "", stored);
        // Both copies of the password are wiped as soon as they have served: the typed one after
        // each attempt, the stored one after the loop.
        std::memset(password, 0, sizeof password);
        if (match) {
            result = kLogin;
            break;
        }
        ++TcpTelnet::errors;
        sdprintf("%s", "Password incorrect.\n");
    }
    std::memset(stored, 0, sizeof stored);
    return result;
}

// The password comes before the locks, so a client sitting at the prompt keeps nobody else out.
// Both locks are only tried, never waited for: a second user gets a message and kEnded instead of
// a hanging connection. On success g_menuLock stays locked and tcpTelnetTask must release it.
int tcpTelnetLogin() {
    delayMs(500);
    int r = enterPassword();
    // This covers every kEnded from enterPassword, also an unreadable stored password. The five
    // seconds delay the close, and with it the end of the task.
    if (r == kEnded) {
        char peer[64];
        tsPeerText(peer, sizeof peer);
        tcpSyslogFormatC(0, kSyslogPasswordFailed, peer, nullptr, nullptr, nullptr);
        delayMs(5000);
        return kEnded;
    }
    if (!g_loginLock.try_lock()) {
        kkprintf("zkOSMutexTryLock(semTelnetLogin) error 1\n");
        sdprintf("\n\rAnother user is also attempting to connect.  Please try again later.\n\r");
        return kEnded;
    }
    if (!g_menuLock.try_lock()) {
        // The login lock goes back on this path too, or no one could log in again.
        g_loginLock.unlock();
        kkprintf("zkOSMutexTryLock(semTelnetMenu) error 2\n");
        sdprintf("\n\rAnother user is currently logged in.  Please try again later.\n\r");
        return kEnded;
    }
    g_menuHeld = true;
    g_loginLock.unlock();
    return kLogin;
}

void tcpTelnetDisconnect() {
    // The farewell is queued before the exit lock is taken: a client that stopped reading
    // could hold the queueing, and the lock with it, so that no close path could run.
    if (g_conn.active) {
        sdprintf("\n %s\n", "Disconnecting...");
        delayMs(250);
    }
    std::lock_guard<std::mutex> hold(g_exitLock);
    // The flag is tested under g_exitLock, so a close that has already begun is not repeated here.
    // The pause after the newline gives it time to go out before the socket is shut down.
    if (!g_conn.closing) {
        tsSendRaw("\n", 1);
        delayMs(250);
        zkNetShutdown(g_conn.socket, 1);
        tsClose2();
    }
}

// Returns true when the peer must be turned away. Each refusal is counted and logged, but the
// address is stored only for IPv4, because the statistic holds a 32-bit address.
bool refusedByAccessList() {
    if (validateIpHost(g_conn.peer)) return false;
    dmIncrement(kStatRefused, 1, 0);
    if (g_conn.peer.ss_family == vx::AF_INET) {
        vx::sockaddr_in in;
        std::memcpy(&in, &g_conn.peer, sizeof in);
        if (dmSetIpAddr(kStatRefusedAddr, in.sin_addr.s_addr, 0) < 0)
            kkprintf("telnet: the refused address was not stored\n");
    }
    char peer[64];
    tsPeerText(peer, sizeof peer);
    tcpSyslogFormatC(0, kSyslogDenied, peer, nullptr, nullptr, nullptr);
    return true;
}

// Only reports unreadable keys through kkprintf; the result is 0 in either case and the values
// read are not used.
int selfTest(void) {
    uint32_t v = 1;
    if (dmGetUint32(pellKeyTcpConfigTCPIPState, &v, 0) < 0) kkprintf("telnet: TCP/IP state unreadable\n");
    if (dmGetUint32(0x88012007u, &v, 0) < 0) kkprintf("telnet: telnet enable unreadable\n");
    return 0;
}

}  // namespace

void tcpTelnetCreate() {
    zkLogModuleRegister(&g_logModule, "Pellbox Telnet UI", selfTest);
    cliSetPrinter(print);
}

// The access list comes first, so a refused client sees no login prompt. The menu lock is released
// before the disconnect, whose pauses would otherwise keep the next user out longer.
void tcpTelnetTask() {
    ++TcpTelnet::connections;
    TcpTelnet::ports = tcpGetPorts();
    if (!refusedByAccessList()) {
        if (tcpTelnetLogin() != kEnded) TcpTelnet::tcpTelnetProcess();
        if (g_menuHeld) {
            g_menuHeld = false;
            g_menuLock.unlock();
        }
    }
    // Every way out closes the connection and counts the task off, so that the next client
    // gets in.
    tcpTelnetDisconnect();
    tsTaskEnded();
}

void TcpTelnet::clearMarks() {
    changed = 0;
    netwareName = 0;
    cliSecurityChanged = 0;
    cliBonjourNameFromTelnet = 0;
    cliBonjourServicesFromTelnet = 0;
}

// Returns the open session when it already has the wanted code; otherwise the old one is aborted,
// with any uncommitted sets in it, and a new one opened. For example, the first set moves from
// 0x204 to 0x202, and a second set then finds 0x202 and joins the same transaction. On failure
// session is null, so callers must check before using it.
tmSession_t TcpTelnet::tcpTelnetReplaceTMSession(uint32_t wanted) {
    if (session && code == wanted) return session;
    if (session) tmAbort(session);
    session = nullptr;
    code = TT_NONE;
    uint32_t status = 0;
    tmSession_t s = tmOpenSession(TM_CFG_TELNET | (wanted & TM_MODE_MASK), &status);
    // A session can come back together with a bad status; it is aborted here so that it is not
    // left open without an owner.
    if (!s || status != TM_OK) {
        if (s) tmAbort(s);
        sdprintf("%s\n", "\n\rAnother configuration method in use.  Please try again later.\n\r");
        return nullptr;
    }
    session = s;
    code = wanted;
    return s;
}

// Returns the executor's result, where 0 is success, or kEnded with a null session when no writing
// session could be opened. The marks are set only on success, so a rejected value does not raise
// the save question on exit.
int TcpTelnet::executeLine(const CliRow* row, char** words, int count) {
    if (!tcpTelnetReplaceTMSession(TT_READ_WRITE)) return kEnded;
    const int r = zkUtilTcpLineInterfaceSet(&g_printTo, session, row, words, count, CLI_SRC_TELNET,
                                            admin, nullptr);
    if (r == 0) changed = 1;
    if (row->key == kKeyNetwareName && r == 0) netwareName = 1;
    return r;
}

// Text beyond 281 characters is cut. The words point into work, so that copy must live until
// executeLine returns. Only set lines run; any other operation gives CLI_E_INVALID_VALUE.
int TcpTelnet::executeText(const char* line) {
    char text[kLineBytes], work[kLineBytes];
    std::snprintf(text, sizeof text, "%s", line);
    std::snprintf(work, sizeof work, "%s", line);
    const CliRow* row = nullptr;
    char* words[CLI_MAX_WORDS] = {};
    int count = CLI_MAX_WORDS;
    const int op = zkUtilTcpLineInterfaceParse(text, work, &row, words, &count, CLI_SRC_TELNET);
    if (op != CLI_OP_SET) return CLI_E_INVALID_VALUE;
    return executeLine(row, words, count);
}

// Returns 0 when the commit is complete, 2 when it was handed off and -1 when nothing was
// committed. In all three cases the session is gone afterwards, and the caller must open another
// to go on.
int TcpTelnet::tcpTelnetSave() {
    char peer[64];
    tsPeerText(peer, sizeof peer);
    tcpSyslogFormatC(0, kSyslogConfigChange, peer, nullptr, nullptr, nullptr);
    if (cliSecurityChanged) tcpSyslogFormatC(0, kSyslogSecurity, "telnet", peer, nullptr, nullptr);
    const bool writing = session && code == TT_READ_WRITE;
    if (writing) sdprintf("\n %s\n", "Settings will be saved.");
    uint32_t cold = 0;
    if (session && tmReadOk(tmGetValue(session, cKeyTcpColdReset, &cold, 4, 0, 0))) {
        if (cold) {
            sdprintf("\n %s\n", "A cold reset of TCP configuration parameters has been initiated");
            sdprintf("\n %s\n", "You must power down the peripheral after 1 minute");
            sdprintf(" %s\n", "Then you may move the peripheral to another LAN");
            sdprintf("\n %s\n", "*** TCP parameters have been initialized to factory defaults ***");
        }
    } else {
        sdprintf("\n %s\n", "Invalid command, please try again");
        sdprintf("\n %s", kTtHelpLine);
    }
    delayMs(500);
    int result = -1;
    if (writing) {
        // The peer's address is put into the same transaction as the settings, so it is committed
        // or lost with them.
        zkUtilSetStrValue(session, kKeyLastConfigIp, peer, uint32_t(std::strlen(peer)), 0);
        uint32_t status = 0;
        const uint32_t rc = tmCommit(session, &status);
        // The session counts as used up by tmCommit whatever the outcome, so it is cleared and not
        // aborted. Anything that needs the session has to come before the commit.
        session = nullptr;
        code = TT_NONE;
        if (rc == TM_OK && status == TM_OK) result = 0;
        else if (rc == TM_OK && status == TM_HANDED_OFF) result = 2;
    }
    if (result < 0) {
        sdprintf("\n %s\n", "Failed to save parameters, make sure interdependencies are resolved");
        // A session still set here was not a writing one, since the commit path has already
        // cleared its pointer.
        if (session) tmAbort(session);
        session = nullptr;
        code = TT_NONE;
        return result;
    }
    if (result == 2) g_conn.reconfigure = true;
    if (netwareName) {
        char name[64] = {};
        // The name is read back after the commit and stored again through dmSetString, outside any
        // session; if it cannot be read, nothing is written.
        if (dmGetString(kKeyNetwareName, name, sizeof name, 0) >= 0) dmSetString(kKeyNetwareName, name, 0);
        netwareName = 0;
    }
    return result;
}

int TcpTelnet::tcpTelnetProcess() {
    if (!tcpTelnetReplaceTMSession(TT_READ_ONLY)) return kEnded;
    clearMarks();
    sdprintf("\n%s", "Please type \"menu\" for the MENU system, \nor \"?\" for help, or \"/\" for current settings.");
    int result = 0;
    for (;;) {
        // A failed save leaves no session, so a fresh read-only one is opened before the next
        // prompt.
        if (!session && !tcpTelnetReplaceTMSession(TT_READ_ONLY)) break;
        if (remoteEcho()) sdprintf("\n");
        sdprintf("%s ", ">");
        char line[kLineBytes] = {}, work[kLineBytes];
        bool tooLong = false;
        const int r = readline(line, 282, 0, TS_COMMAND, &tooLong);
        if (r == TS_END) break;
        if (r != TS_LINE) continue;
        // A line that did not fit is refused whole, because its shortened form might still parse
        // and set a wrong value.
        if (tooLong) {
            sdprintf("\n %s\n", "Invalid command, please try again");
            sdprintf("\n %s", kTtHelpLine);
            continue;
        }
        // The parser needs the line twice: the original, and a work copy that the words point
        // into. Both arrays have the same size, so the whole buffer can be copied.
        std::memcpy(work, line, sizeof work);
        const CliRow* row = nullptr;
        char* words[CLI_MAX_WORDS] = {};
        int count = CLI_MAX_WORDS;
        int op = zkUtilTcpLineInterfaceParse(line, work, &row, words, &count, CLI_SRC_TELNET);
        if (op != CLI_OP_COMMENT && row) {
            // Three cases become CLI_OP_INVALID: an advanced row while the advanced set is off, a
            // row that needs the administrator without that login, and a set of a read-only row.
            // The user sees the same message as for an unknown command.
            if ((row->advanced && !advanced) || (!(row->package & CLI_PKG_NOADMIN) && !admin) ||
                (op == CLI_OP_SET && zkUtilTcpReadOnly(0, row, CLI_SRC_TELNET, admin)))
                op = CLI_OP_INVALID;
        }
        bool end = false;
        switch (op) {
        case CLI_OP_HELP: if (tcpTelnetHelp() == kEnded) end = true; break;
        case CLI_OP_EXIT:
        case CLI_OP_QUIT: {
            // With nothing changed the answer stays 0 and the session is aborted without a
            // question. The marks are cleared only after this, because the discard message still
            // depends on changed.
            int answer = 0;
            if (changed) {
                sdprintf("\n %s", "Save settings?");
                answer = answer_y_n_w_default(TS_YN_YES);
            } else {
                sdprintf("\n");
            }
            if (answer == TS_YN_YES) {
                tcpTelnetSave();
            } else {
                if (session) tmAbort(session);
                session = nullptr;
                code = TT_NONE;
                if (changed) sdprintf("\n %s\n", "Settings will be discarded.");
            }
            clearMarks();
            end = true;
            break;
        }
        case CLI_OP_MENU: if (RunMainMenu() == kEnded) end = true; break;
        case CLI_OP_SET: {
            // The count is tested first because words[1] exists only when a value was given. Any
            // answer but yes returns to the prompt with nothing set.
            if (row->key == kKeySnmpEnable && count >= 2 && std::strcmp(words[1], "0") == 0) {
                sdprintf("\n\n %s", "NOTE: Disabling this parameter will disable communication with \n WebFleetview and Fleetview. Continue?");
                const int a = answer_y_n();
                if (a == TS_END) { end = true; break; }
                if (a != TS_YN_YES) break;
            }
            const int e = executeLine(row, words, count);
            // kEnded alone is not enough: together with a null session it means that no writing
            // session was available, while the same number with a session open would be the
            // executor's own result.
            if (e == kEnded && !session) { end = true; break; }
            const char* message = nullptr;
            switch (e) {
            case -66: case -65: message = "Invalid value, please try again"; break;
            case -64:
                sdprintf("\n %s\n", "Invalid value, please try again");
                sdprintf("\n%s", "Valid queue processing types are RAW, TEXT, AUTO or BINPS");
                break;
            case -63: case -62: message = "This entry already exists, please try again"; break;
            case -61: case -60: case CLI_E_TRAPS_FULL:
                message = "Exceeded allowable number of entries. To add a new entry you must first delete an existing entry.";
                break;
            default: break;
            }
            if (message) {
                sdprintf("\n %s\n", message);
                sdprintf("\n%s", kTtHelpLine);
            }
            break;
        }
        case CLI_OP_LIST: if (tcpTelnetDisplay() == kEnded) end = true; break;
        case CLI_OP_EXPORT: if (tcpTelnetAutoConfig() == kEnded) end = true; break;
        case CLI_OP_COMMENT: break;
        case CLI_OP_ADVANCED: advanced = 1; break;
        case CLI_OP_GENERAL: advanced = 0; break;
        case CLI_OP_SAVE: {
            const int s = tcpTelnetSave();
            // Only a committed or handed-off save ends the session; after a failure the user stays
            // at the prompt.
            if (s == 0 || s == 2) {
                clearMarks();
                end = true;
            }
            break;
        }
        default:
            sdprintf("\n %s\n", "Invalid command, please try again");
            sdprintf("\n %s", kTtHelpLine);
            break;
        }
        if (end || !g_conn.active) break;
    }
    // All exits from the loop meet here. After a save or an exit the session is already null;
    // otherwise the abort drops whatever was set but not saved.
    if (session) tmAbort(session);
    session = nullptr;
    code = TT_NONE;
    advanced = 0;
    clearMarks();
    return result == 0 ? kEnded : result;
}

}  // namespace telnet
