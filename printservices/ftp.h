// The FTP print server: the session record and the calls between the server task and the
// session tasks. Private to printservices/.
#pragma once

#include <cstdint>

#include "services/zk/zk.h"

namespace ftp {

constexpr int kSessions = 4;
constexpr int kDirectoryBytes = 10;
constexpr int kPrintBuffer = ZK_NET_BULK_BYTES;

struct Session {
    bool inUse = false;
    int slot = 0;
    bool loggedIn = false, ascii = false, transfer = false;
    // The session's own right to download firmware, from its own PASS: the password waits in
    // passwordPending until the download folder is first used, and is compared then.
    bool downloadEnabled = false;
    bool passwordPending = false;
    char password[64] = {};
    char directory[kDirectoryBytes + 1] = "/";
    char user[64] = {};
    brantle_resource_t* control = nullptr;
    brantle_resource_t* data = nullptr;      // an open data connection
    brantle_resource_t* passive = nullptr;   // a passive listener not yet accepted
    bool activePending = false;              // PORT or EPRT gave an address
    vx::sockaddr_storage active{};           // that address
    vx::sockaddr_storage peer{};             // the control connection's client
    vx::sockaddr_storage local{};            // and the card's end of it
    uint8_t* buffer = nullptr;
};

// 0 when the password equals the administrator password and the user name is not empty, or
// when no administrator password is set; -1 otherwise. A compared password waits for the
// peer's turn of the login slow-down first.
int ftpLoginVerify(const vx::sockaddr_storage& peer, const char* user, const char* password);
// The body of a session task.
void ftpSession(Session* s);
// Frees the session's slot (the server's semaphore serialises it with the start).
void ftpRemoveSession(Session* s);
// The session's calls that the download shares: a reply line, the data connection (false
// after a negative reply went out), its close.
void ftpReply(Session* s, int code, const char* text, bool more = false);
bool ftpGetDataConnection(Session* s);
void ftpCloseData(Session* s);
// STOR into the download directory: the file to "/dev/dld".
void ftpDownload(Session* s);
bool ftpDownloadInProgress();
// Whether the run conditions hold: a network and printing or download enabled.
bool ftpRunConditions();

}  // namespace ftp
