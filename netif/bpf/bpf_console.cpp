// Debug-console command "bpf": opens a packet-capture device on an interface with a filter,
// sends a BOOTP request through "/bpf/bootp", and reads records through select, as the
// address-acquisition services do.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netif/bpf/bpf_devices.h"
#include "platform/debugconsole/debug_console.h"
#include "platform/entry/entry.h"
#include "platform/ezj/ezj.h"
#include "platform/io/io.h"
#include "platform/os/os.h"
#include "stack/select/select.h"
#include "stack/sockets/sockets.h"

namespace {

constexpr int kNameBytes = 16;
constexpr int kReadBytes = 4096;
constexpr int kBootpBytes = 300;
constexpr int kEther = 14, kIpHeader = 20, kUdpHeader = 8;
constexpr int kBootpClient = 68, kBootpServer = 67, kProtoUdp = 17;

// One descriptor serves all subcommands, with -1 for nothing open. The interface name is kept
// beside it because each bootp write has to name its interface again.
int g_fd = -1;
char g_if[kNameBytes + 1];

// bpf open DEVICE IFNAME [FILTER...]
int openDevice(const char* args) {
    char device[64] = {};
    int used = 0;
    // The %n stores how far the scan got, past any blanks, so the filter is everything from that
    // point on and may contain spaces itself.
    if (std::sscanf(args, "%63s %16s %n", device, g_if, &used) < 2) return kkprintf("bpf: open DEVICE IFNAME [FILTER]\n"), -1;
    // The previous device is closed first, so the command never holds two. If the new open fails,
    // the descriptor is left negative and the other subcommands report nothing open.
    if (g_fd >= 0) vx::close(g_fd);
    g_fd = vx::open(device, 2, 0);
    if (g_fd < 0) return kkprintf("bpf: cannot open %s\n", device), -1;
    char name[kNameBytes] = {};
    // The device copies all 16 bytes from this address whatever the name's length, so the buffer
    // is that size and zero-filled. Copying at most 15 characters keeps a terminator.
    std::strncpy(name, g_if, kNameBytes - 1);
    if (vx::ioctl(g_fd, int(BIOCSETIF), reinterpret_cast<intptr_t>(name)) != 0)
        return kkprintf("bpf: no interface %s\n", g_if), -1;
    const char* filter = args + used;
    if (*filter) {
        BpfInsn* insns = nullptr;
        // A negative count means the text did not compile. The program built from it is then never
        // handed to the device, and the instructions are freed on both paths.
        int n = bpfCompile(filter, &insns);
        BpfProgram p{unsigned(n), insns};
        int rc = n < 0 ? -1 : vx::ioctl(g_fd, int(BIOCSETF), reinterpret_cast<intptr_t>(&p));
        bpfProgramFree(insns);
        if (rc != 0) return kkprintf("bpf: bad filter %s\n", filter), -1;
    }
    kkprintf("bpf: open %s on %s\n", device, g_if);
    return 0;
}

// bpf bootp XID: a BOOTP request from 0.0.0.0 to every station, through the bootp device's
// own write record.
int bootp(const char* args) {
    if (g_fd < 0) return kkprintf("bpf: nothing open\n"), -1;
    const uint32_t xid = uint32_t(std::strtoul(args, nullptr, 16));
    // 20 + 8 + 300 makes 328 bytes. Everything not set below stays zero, including the UDP
    // checksum, which in IPv4 means that none was computed.
    uint8_t d[kIpHeader + kUdpHeader + kBootpBytes] = {};
    const int total = int(sizeof d);
    const int proto = kProtoUdp;
    // Both addresses read the same in either byte order, so they need no conversion.
    const uint32_t src = 0, dst = 0xFFFFFFFFu;
    BpfBuildIpHeader h{&proto, &src, &dst, d, &total};
    // Only the bootp device answers this command. On any other capture device it fails, and the
    // subcommand stops here.
    if (vx::ioctl(g_fd, int(BPF_BOOTP_BUILD_IP_HEADER), reinterpret_cast<intptr_t>(&h)) != 0)
        return kkprintf("bpf: no IP header\n"), -1;
    uint8_t* udp = d + kIpHeader;
    udp[1] = kBootpClient;
    udp[3] = kBootpServer;
    // The UDP length is 308, or 0x0134, written as 0x01 and 0x34. The ports above fit in one byte,
    // so their high bytes stay zero.
    udp[4] = uint8_t((kUdpHeader + kBootpBytes) >> 8);
    udp[5] = uint8_t(kUdpHeader + kBootpBytes);
    uint8_t* b = udp + kUdpHeader;
    b[0] = 1;   // request
    b[1] = 1;   // Ethernet
    b[2] = 6;
    // The id is written high byte first: the argument 1a2b becomes 00 00 1a 2b.
    for (int i = 0; i < 4; ++i) b[4 + i] = uint8_t(xid >> (24 - 8 * i));
    BpfBootpWrite w{g_if, d};
    // The buffer is a small record pointing to the name and the datagram, while the length is that
    // of the datagram. The bootp device answers 0 for success and not a byte count.
    int rc = vx::write(g_fd, reinterpret_cast<char*>(&w), total);
    if (rc == 0) kkprintf("bpf: bootp %08x sent\n", unsigned(xid));
    else kkprintf("bpf: bootp %08x not sent (errno 0x%x)\n", unsigned(xid), unsigned(errnoGet()));
    return rc;
}

// bpf read MS: waits in select, then reads once and shows each record.
int readRecords(const char* args) {
    if (g_fd < 0) return kkprintf("bpf: nothing open\n"), -1;
    const int ms = std::atoi(args);
    // 1500 ms becomes 1 second and 500000 microseconds. The device gets the same limit as select,
    // so a read that finds nothing does not wait without end.
    vx::timeval t{ms / 1000, (ms % 1000) * 1000};
    vx::ioctl(g_fd, int(BIOCSRTIMEOUT), reinterpret_cast<intptr_t>(&t));
    vx::fd_set r{};
    vx::fdSet(g_fd, &r);
    const uint32_t start = tickGet();
    const int ready = vx::select(g_fd + 1, &r, nullptr, nullptr, &t);
    static char buf[kReadBytes];
    // After a timeout the read is skipped and the count is 0, so the loop below shows no records.
    const int n = ready > 0 ? vx::read(g_fd, buf, sizeof buf) : 0;
    const unsigned waited = unsigned((tickGet() - start) * 1000 / sysClkRateGet());
    kkprintf("bpf: read %d bytes in %u ms\n", n, waited);
    for (int at = 0; n > 0 && at + BPF_RECORD_HEADER_BYTES <= n;) {
        BpfRecordHeader h;
        std::memcpy(&h, buf + at, BPF_RECORD_HEADER_BYTES);
        const uint8_t* f = reinterpret_cast<const uint8_t*>(buf + at + h.bh_hdrlen);
        kkprintf("bpf: record hdrlen %u caplen %u datalen %u type %04x", unsigned(h.bh_hdrlen),
                 unsigned(h.bh_caplen), unsigned(h.bh_datalen), unsigned(f[12] << 8 | f[13]));
        // 14 + 20 + 8 + 8 bytes reach just to the end of the BOOTP transaction id, which lies 12
        // bytes after the start of the UDP header.
        if (h.bh_caplen >= uint32_t(kEther + kIpHeader + kUdpHeader + 8) && f[kEther + 9] == kProtoUdp) {
            // The low four bits give the IP header length in words: 0x45 gives 5, so 20 bytes.
            const uint8_t* u = f + kEther + (f[kEther] & 0x0F) * 4;
            kkprintf(" udp %u->%u xid %02x%02x%02x%02x", unsigned(u[0] << 8 | u[1]), unsigned(u[2] << 8 | u[3]),
                     u[12], u[13], u[14], u[15]);
        }
        kkprintf("\n");
        // Records are padded to a word boundary, so the rounded length and not the captured one
        // leads to the next header.
        at += int(bpfWordAlign(h.bh_hdrlen + h.bh_caplen));
    }
    return 0;
}

int bpfCommand(const char* args) {
    char word[16] = {};
    int used = 0;
    if (std::sscanf(args, "%15s %n", word, &used) < 1) return kkprintf("bpf: open|bootp|read|close\n"), -1;
    if (std::strcmp(word, "open") == 0) return openDevice(args + used);
    if (std::strcmp(word, "bootp") == 0) return bootp(args + used);
    if (std::strcmp(word, "read") == 0) return readRecords(args + used);
    // A close with nothing open falls through to the usage line and returns -1.
    if (std::strcmp(word, "close") == 0 && g_fd >= 0) {
        vx::close(g_fd);
        g_fd = -1;
        kkprintf("bpf: closed\n");
        return 0;
    }
    return kkprintf("bpf: open|bootp|read|close\n"), -1;
}

}  // namespace

ZJ_CTOR(registerBpfCommand) {
    dbgConsoleAddCommand("bpf", "bpf open DEVICE IFNAME [FILTER] | bootp XID | read MS | close", bpfCommand);
}
