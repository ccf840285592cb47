// Debug-console command "tftp": fetches a file with the TFTP client and shows its length and
// digest, so that a transfer can be compared with the server's copy: the SHA-256 of the file,
// or for a file longer than one chunk the SHA-256 of its chunks' SHA-256 digests.
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>

#include "config/ciphers/ciphers.h"
#include "maintenance/tftp/tftp.h"
#include "platform/debugconsole/debug_console.h"
#include "platform/entry/entry.h"
#include "platform/ezj/ezj.h"
#include "platform/io/io.h"
#include "platform/os/os.h"

namespace {

constexpr size_t kChunk = 32768;   // within what one digest call takes

void digestOf(const std::string& bytes, uint8_t* digest) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    if (bytes.size() <= kChunk) {
        secUtils_SHA256(p, int(bytes.size()), digest);
        return;
    }
    std::string chunks;
    for (size_t at = 0; at < bytes.size(); at += kChunk) {
        uint8_t d[SEC_DIGEST_SIZE];
        secUtils_SHA256(p + at, int(std::min(kChunk, bytes.size() - at)), d);
        chunks.append(reinterpret_cast<char*>(d), sizeof d);
    }
    secUtils_SHA256(reinterpret_cast<const uint8_t*>(chunks.data()), int(chunks.size()), digest);
}

std::string readAll(int fd) {
    std::string all;
    char buffer[4096];
    int n;
    while ((n = vx::read(fd, buffer, sizeof buffer)) > 0) all.append(buffer, size_t(n));
    return all;
}

// tftp get SERVER FILE [MODE [TIMEOUT]]
int tftpCommand(const char* args) {
    char command[8] = {}, host[64] = {}, file[200] = {}, mode[16] = "octet";
    int timeout = 15;
    if (std::sscanf(args, "%7s %63s %199s %15s %d", command, host, file, mode, &timeout) < 3 ||
        std::strcmp(command, "get") != 0) {
        kkprintf("tftp: usage: tftp get SERVER FILE [MODE [TIMEOUT]]\n");
        return -1;
    }
    ZjTftpServer server{};
    server.family = ZJ_TFTP_FAMILY_INET;
    std::snprintf(server.host, sizeof server.host, "%s", host);
    int data = -1, error = -1;
    if (zjTftpXfer(&server, 0, file, "get", mode, &data, &error, 2, timeout, -1) != 0) {
        kkprintf("tftp: not started: error 0x%x\n", unsigned(errnoGet()));
        return -1;
    }
    const std::string bytes = readAll(data);
    const std::string failure = readAll(error);
    vx::close(data);
    vx::close(error);
    if (!failure.empty()) {
        kkprintf("tftp: failed: %s", failure.c_str());
        return -1;
    }
    uint8_t digest[SEC_DIGEST_SIZE];
    digestOf(bytes, digest);
    char hex[2 * SEC_DIGEST_SIZE + 1];
    for (int i = 0; i < SEC_DIGEST_SIZE; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    kkprintf("tftp: got %u bytes sha256 %s\n", unsigned(bytes.size()), hex);
    return 0;
}

}  // namespace

ZJ_CTOR(registerTftpCommands) {
    dbgConsoleAddCommand("tftp", "tftp get SERVER FILE [MODE [TIMEOUT]]: fetch a file", tftpCommand);
}
