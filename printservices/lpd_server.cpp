// The task "pelllpd": the line printer daemon on TCP port 515. One command connection at a
// time hands receive-job requests to a queue of 8 connections; one job prints at a time, its
// control and data files read from the client and its data written to "/dev/hlio/tcpip.0" as
// its queue processes it (text prefix, prepend and append strings, banner page).
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/dm/dm.h"
#include "config/keys/cardcfg_keys.h"
#include "config/keys/ipconfig_keys.h"
#include "config/keys/ipv6_keys.h"
#include "config/keys/lpd_keys.h"
#include "config/keys/pellbox_keys.h"
#include "config/keys/printerlink_keys.h"
#include "config/keys/tcp_stat_keys.h"
#include "netif/netif.h"
#include "platform/ezj/ezj.h"
#include "platform/os/os.h"
#include "printservices/lpd.h"
#include "printservices/printservices.h"
#include "services/zk/zk.h"

namespace lpd {

namespace {

constexpr int kTaskPriority = 70;
constexpr int kTaskStack = 8 * 1024;
constexpr uint16_t kLpdPort = 515;
constexpr uint32_t kLinkReady = 4;
constexpr uint32_t kAppBitV4 = 0x700, kAppBitV6 = 0x200;
constexpr int kJobEntries = 8;
constexpr int kCommandBytes = 288;
constexpr int kSubCommandBytes = 1024;
constexpr int kControlExamined = 1024;
constexpr int kControlLine = 191;
constexpr int kWriteBytes = ZK_NET_BULK_BYTES;
constexpr int kAutoSenseBytes = 1470;
constexpr int kHostText = 56;
constexpr int kDefaultIdleSeconds = 270;
constexpr uint8_t kAck = 0x00, kNak = 0xff;
constexpr uint32_t kLanguagePostScriptBinary = 0x100;
constexpr const char* kUel = "\x1b%-12345X";

uint32_t key(uint32_t k) { return dmGetUint32D(k, 0, 0); }
void count(uint32_t k, int32_t amount = 1) { dmIncrement(k, amount, 0); }

uint32_t personality() { return key(printerlink::key::kBpType); }
bool resetPersonality() { return personality() == 2 || personality() == 6; }

uint32_t listenFamily() { return zkNetIPGetListenFamily(); }

// The client's address as text (an IPv4-mapped peer as its IPv4 address) and whether it is
// a native IPv6 client.
std::string peerText(const vx::sockaddr_storage& ss, bool* nativeV6) {
    char host[64] = "unknown client";
    *nativeV6 = false;
    if (ss.ss_family == vx::AF_INET) {
        vx::sockaddr_in in;
        std::memcpy(&in, &ss, sizeof in);
        zkInet_ntop(vx::AF_INET, &in.sin_addr, host, sizeof host);
    } else if (ss.ss_family == vx::AF_INET6) {
        vx::sockaddr_in6 in6;
        std::memcpy(&in6, &ss, sizeof in6);
        static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        if (std::memcmp(in6.sin6_addr.s6_addr, mapped, 12) == 0) {
            zkInet_ntop(vx::AF_INET, in6.sin6_addr.s6_addr + 12, host, sizeof host);
        } else {
            zkInet_ntop(vx::AF_INET6, in6.sin6_addr.s6_addr, host, sizeof host);
            *nativeV6 = true;
        }
    }
    return host;
}

struct Entry {
    bool queued = false, active = false;
    brantle_resource_t* client = nullptr;
    uint32_t type = kAuto, port = 1;
    char queue[kNameBytes] = {};
    std::string host;     // "<address> lpd Service\n"
    std::string address;  // the client's address, to match a remove request against
    uint32_t tick = 0;
};

enum class Stage { kSubCommand, kControl, kData, kDataEnd, kClosing };

struct Job {
    int entry = -1;
    brantle_resource_t* stream = nullptr;
    Stage stage = Stage::kSubCommand;
    std::string line;        // a sub-command line being gathered
    std::string control;     // the control file (its first 1024 bytes)
    uint64_t remaining = 0;  // bytes of the current file still to come
    bool untilClose = false, finalAck = false, haveControl = false, haveData = false;
    bool firstData = true;
    uint32_t type = kAuto;
    std::string classText, hostText, jobName, bannerUser, user;
    std::string out;         // bytes for the printer; those before outTaken went already
    size_t outTaken = 0;
    size_t owed() const { return out.size() - outTaken; }
    uint32_t lastTick = 0;
};

class Server {
public:
    void main();

private:
    bool ready() const {
        return key(pellKeyLPDCtrl) != 0 && key(pellKeyLPDExit) == 0 &&
               (key(pellKeyTcpConfigTCPIPState) == 1 || key(pellKeyTcpConfigTCPIPv6State) == 1) &&
               key(printerlink::key::kBpState) == kLinkReady;
    }
    void waitReady();
    void serve();
    bool openListener();
    void closeAll();
    bool handleEvent();
    void acceptConnection();
    void serveCommand();
    void processCommand(const std::string& line);
    void determineQueue(const std::string& rest, QueueEntry* q, uint32_t* port);
    std::string queueState(uint32_t type) const;
    bool addJob(const QueueEntry& q, uint32_t port);
    void startNextJob();
    void serveJob(bool clientReady, bool streamWritable, bool streamReadable);
    // Hands the printer what it takes now; a failed stream ends the job.
    void writePrinter();
    // Waits until the printer took every byte owed (false when it did not in time).
    bool drainPrinter();
    bool consume(const uint8_t* data, size_t n);
    bool subCommand(const std::string& line);
    void parseControl();
    void banner();
    void firstBlock(const uint8_t* data, size_t n);
    void addStrings(const char* list);
    void finishJob(bool forced);
    void closeCommand(bool reset);
    void sendByte(brantle_resource_t* r, uint8_t b) { zkNetSend(r, &b, 1, 0); }
    void refuse(brantle_resource_t* r) {
        if (key(pellKeyLPDTurbo)) sendByte(r, kNak);
    }
    uint32_t idleTicks() const {
        return key(cKeyTcpIdleTimeout) * uint32_t(sysClkRateGet());
    }

    bool nothingInHand() const {
        if (job_.entry >= 0 || cmd_) return false;
        for (const Entry& e : entries_)
            if (e.client || e.queued) return false;
        return true;
    }

    zkHandle_t* handle_ = nullptr;
    brantle_resource_t* events_ = nullptr;
    brantle_resource_t* listener_ = nullptr;
    bool reopenWhenIdle_ = false;
    brantle_resource_t* cmd_ = nullptr;
    std::string cmdLine_;
    std::string cmdAddress_;
    uint32_t cmdTick_ = 0;
    Entry entries_[kJobEntries];
    int lastStarted_ = kJobEntries - 1;
    Job job_;
    uint8_t in_[kWriteBytes];
};

const uint32_t kEventKeys[] = {pellKeyLPDCtrl, pellKeyLPDExit, pellKeyTcpConfigTCPIPState,
                               pellKeyTcpConfigTCPIPv6State, cKeyBrIPv6State, printerlink::key::kBpState};

void Server::main() {
    pmService_t rec;
    pmSetSimpleService(&rec, "LPD", 0, kLpdPort, kLpdPort, 6, 4, 0x13);
    pmRegisterService(&rec);
    for (;;) {
        if (ready()) serve();
        else waitReady();
    }
}

void Server::waitReady() {
    zkHandle_t* h = nullptr;
    brantle_resource_t* ev = nullptr;
    if (zkHandleCreate(&h) != ZK_ST_OK || zkEventOpen(&ev) != ZK_ST_OK) {
        if (h) zkHandleDestroy(&h);
        taskDelay(sysClkRateGet());
        return;
    }
    for (uint32_t k : kEventKeys) zkEventRegister(ev, k);
    while (!ready()) {
        zkHandleClearAllResources(h);
        zkHandleAddResourceMode(h, ev, ZK_MODE_READ);
        if (zkBlock(h, nullptr) != ZK_ST_OK) {
            taskDelay(sysClkRateGet());
            continue;
        }
        zkEventRecord_t r{};
        while (zkEventRead(ev, &r) == ZK_ST_OK) {
        }
    }
    for (uint32_t k : kEventKeys) zkEventUnregister(ev, k);
    zkEventClose(ev);
    zkHandleDestroy(&h);
}

bool Server::openListener() {
    const uint32_t family = listenFamily();
    if ((family != vx::AF_INET && family != vx::AF_INET6) ||
        zkNetSocket(int(family), vx::SOCK_STREAM, 0, &listener_) != ZK_ST_OK)
        return false;
    zkNetSetReUseAddr(listener_, 1);
    zkNetIPSetReusePort(listener_, 1);
    zkNetSetSendBuf(listener_, 1500 * 3);
    // The connections take their window from the listener (as on port 9100).
    zkNetSetRecvBuf(listener_, std::max<int>(1460, int(key(cKeyTcpWindowSize))));
    zkNetSetNonBlocking(listener_, 1);
    return zkNetListenOn(listener_, int(family), kLpdPort, key(cKeyTcpMultTcpConn) == 1 ? 0 : 8) == ZK_ST_OK;
}

void Server::closeAll() {
    if (job_.entry >= 0) finishJob(true);
    for (Entry& e : entries_) {
        if (e.client) {
            zkNetSetLinger(e.client, 1, 0);
            zkNetClose(e.client);
        }
        if (e.queued) count(kStatActive, -1);
        e = Entry{};
    }
    closeCommand(true);
    if (listener_) zkNetClose(listener_);
    listener_ = nullptr;
    if (events_) {
        for (uint32_t k : kEventKeys) zkEventUnregister(events_, k);
        zkEventClose(events_);
        events_ = nullptr;
    }
    dmSetUint32(cKeyTcpAppRegistration, kAppBitV4, 0);
    dmSetUint32(cKeyTcpIpv6AppRegistration, kAppBitV6, 0);
    if (handle_) zkHandleDestroy(&handle_);
}

// False when serving ends (the task then re-checks the run conditions).
bool Server::handleEvent() {
    zkEventRecord_t r{};
    bool going = true;
    while (zkEventRead(events_, &r) == ZK_ST_OK) {
        if (r.key == pellKeyTcpConfigTCPIPState) {
            dmSetUint32(cKeyTcpAppAck, r.value == 1 ? kAppBitV4 | 1 : kAppBitV4, 0);
            going = false;
        } else if (r.key == pellKeyTcpConfigTCPIPv6State) {
            dmSetUint32(cKeyTcpIpv6AppAck, r.value == 1 ? kAppBitV6 | 1 : kAppBitV6, 0);
            reopenWhenIdle_ = true;
        } else if (r.key == cKeyBrIPv6State) {
            // The IPv6 switch changes the listener's family; the listener is reopened once the
            // jobs it accepted are done, so that a job over IPv4 is not cut off.
            reopenWhenIdle_ = true;
        } else if (r.key == printerlink::key::kBpState) {
            going = false;
        } else if (!ready()) {
            going = false;
        }
    }
    return going;
}

void Server::serve() {
    if (zkHandleCreate(&handle_) != ZK_ST_OK || zkEventOpen(&events_) != ZK_ST_OK) {
        closeAll();
        taskDelay(sysClkRateGet());
        return;
    }
    for (uint32_t k : kEventKeys) zkEventRegister(events_, k);
    reopenWhenIdle_ = false;
    dmSetUint32(cKeyTcpAppRegistration, kAppBitV4 | 1, 0);
    dmSetUint32(cKeyTcpIpv6AppRegistration, kAppBitV6 | 1, 0);
    if (!openListener()) {
        closeAll();
        taskDelay(sysClkRateGet());
        return;
    }
    for (;;) {
        zkHandleClearAllResources(handle_);
        zkHandleAddResourceMode(handle_, events_, ZK_MODE_READ);
        if (cmd_) zkHandleAddResourceMode(handle_, cmd_, ZK_MODE_READ);
        else zkHandleAddResourceMode(handle_, listener_, ZK_MODE_READ);
        brantle_resource_t* client = job_.entry >= 0 ? entries_[job_.entry].client : nullptr;
        // The client is read on while less than one write waits for the printer.
        if (job_.stream) {
            zkHandleAddResourceMode(handle_, job_.stream, ZK_MODE_READ);
            if (job_.owed()) zkHandleAddResourceMode(handle_, job_.stream, ZK_MODE_WRITE);
        }
        if (client && job_.stage != Stage::kClosing && job_.owed() < size_t(kWriteBytes))
            zkHandleAddResourceMode(handle_, client, ZK_MODE_READ);
        const uint32_t idle = key(cKeyTcpIdleTimeout);
        zkTimeout_t t{idle ? idle : 1, 0};
        if (zkBlock(handle_, idle ? &t : nullptr) != ZK_ST_OK && errno != 0) {
            // A time-out or a failed wait: end what has been idle too long.
        }
        const uint32_t now = tickGet();
        if (idle) {
            if (job_.entry >= 0 && now - job_.lastTick > idleTicks()) finishJob(true);
            if (cmd_ && now - cmdTick_ > idleTicks()) closeCommand(true);
        }
        if (zkHandleQueryResource(handle_, events_, ZK_MODE_READ) && !handleEvent()) break;
        if (job_.entry >= 0) {
            client = entries_[job_.entry].client;
            serveJob(client && zkHandleQueryResource(handle_, client, ZK_MODE_READ),
                     job_.stream && zkHandleQueryResource(handle_, job_.stream, ZK_MODE_WRITE),
                     job_.stream && zkHandleQueryResource(handle_, job_.stream, ZK_MODE_READ));
        }
        if (cmd_ && zkHandleQueryResource(handle_, cmd_, ZK_MODE_READ)) serveCommand();
        else if (!cmd_ && zkHandleQueryResource(handle_, listener_, ZK_MODE_READ)) acceptConnection();
        startNextJob();
        if (reopenWhenIdle_ && nothingInHand()) break;
    }
    closeAll();
}

void Server::acceptConnection() {
    vx::sockaddr_storage peer{};
    int length = sizeof peer;
    brantle_resource_t* c = nullptr;
    if (zkNetAccept(listener_, &c, reinterpret_cast<vx::sockaddr*>(&peer), &length) != ZK_ST_OK) return;
    if (!validateIpHost(peer)) {
        count(kStatResets);
        zkNetSetLinger(c, 1, 0);
        zkNetClose(c);
        return;
    }
    bool nativeV6 = false;
    cmdAddress_ = peerText(peer, &nativeV6);
    count(kStatAccepted);
    count(kStatPrintConnections);
    if (nativeV6) count(kStatLpdAcceptedIpv6);
    zkNetSetNonBlocking(c, 1);
    cmd_ = c;
    cmdLine_.clear();
    cmdTick_ = tickGet();
}

void Server::closeCommand(bool reset) {
    if (!cmd_) return;
    if (reset) zkNetSetLinger(cmd_, 1, 0);
    zkNetClose(cmd_);
    cmd_ = nullptr;
    cmdLine_.clear();
}

void Server::serveCommand() {
    char buffer[kCommandBytes];
    const int n = zkNetRecv(cmd_, buffer, sizeof buffer, 0);
    if (n == ZK_ST_WOULD_BLOCK) return;
    if (n <= 0) {
        if (key(pellKeyLPDTurbo)) {
            sendByte(cmd_, kNak);
            closeCommand(false);
        } else {
            closeCommand(true);
        }
        return;
    }
    cmdTick_ = tickGet();
    cmdLine_.append(buffer, size_t(n));
    const size_t lf = cmdLine_.find('\n');
    if (lf == std::string::npos) {
        if (cmdLine_.size() >= size_t(kCommandBytes)) closeCommand(true);
        return;
    }
    processCommand(cmdLine_.substr(0, lf + 1));
}

void Server::determineQueue(const std::string& rest, QueueEntry* q, uint32_t* port) {
    std::string name = rest.substr(0, kCommandBytes);
    if (!name.empty()) name.pop_back();   // the line feed
    // The queue is the first word of the operand (lpq and lprm name users after it).
    name = name.substr(0, name.find(' '));
    for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (lpdPrintFindQueue(name.c_str(), q, port) == 0) return;
    char def[kNameBytes] = {};
    dmGetString(pellKeyLPDDefaultQueue, def, sizeof def, 0);
    uint32_t unused = 1;
    if (lpdPrintFindQueue(def, q, &unused) == 0) return;
    *q = QueueEntry{};
    std::snprintf(q->name, sizeof q->name, "AUTO");
    q->type = kAuto;
    *port = 1;
}

std::string Server::queueState(uint32_t type) const {
    std::string out;
    if (job_.entry >= 0) {
        for (int i = 0; i < kJobEntries; ++i) {
            const Entry& e = entries_[i];
            if (!e.queued || e.host.empty()) continue;
            out += i == job_.entry ? "\rActive connection from  " : "\rWaiting connection from  ";
            out += e.host;
        }
    }
    if (out.empty()) {
        static const char* const words[] = {" Raw\n", " Text\n", " Auto\n", " BINPS\n"};
        out = std::string("Tessalink lpd: no jobs queued on the port") + words[type <= kBinps ? type : kAuto];
    }
    return out;
}

void Server::processCommand(const std::string& line) {
    const uint8_t command = uint8_t(line[0]);
    const std::string rest = line.substr(1);
    QueueEntry q{};
    uint32_t port = 1;
    switch (command) {
    case 1:
        sendByte(cmd_, kAck);
        closeCommand(false);
        break;
    case 2:
        determineQueue(rest, &q, &port);
        if (!addJob(q, port)) {
            refuse(cmd_);
            closeCommand(false);
        } else {
            cmd_ = nullptr;   // the connection is the job queue's now
            cmdLine_.clear();
        }
        break;
    case 3:
    case 4: {
        determineQueue(rest, &q, &port);
        const std::string text = queueState(q.type);
        zkNetSetNonBlocking(cmd_, 0);
        zkNetSend(cmd_, text.data(), int(text.size()), 0);
        closeCommand(false);
        break;
    }
    case 5: {
        determineQueue(rest, &q, &port);
        sendByte(cmd_, kAck);
        // Only the requester's own waiting jobs: any other client could otherwise cancel
        // every job in the queue.
        for (Entry& e : entries_) {
            if (!e.queued || e.active || e.type != q.type || e.port != port || e.address != cmdAddress_ ||
                strncasecmp(e.queue, q.name, std::strlen(q.name)) != 0)
                continue;
            if (e.client) zkNetClose(e.client);
            count(kStatActive, -1);
            e = Entry{};
            break;
        }
        closeCommand(false);
        break;
    }
    default:
        sendByte(cmd_, kNak);
        closeCommand(false);
        break;
    }
}

bool Server::addJob(const QueueEntry& q, uint32_t port) {
    int free = -1;
    for (int i = 0; i < kJobEntries && free < 0; ++i)
        if (!entries_[i].queued) free = i;
    if (free < 0) return false;
    if (key(kStatActive) != 0 && key(cKeyTcpMultTcpConn) == 1) return false;
    count(kStatActive);
    Entry& e = entries_[free];
    e = Entry{};
    e.queued = true;
    e.client = cmd_;
    e.type = q.type;
    e.port = port;
    std::snprintf(e.queue, sizeof e.queue, "%.32s", q.name);
    e.address = cmdAddress_;
    e.host = (cmdAddress_ + " lpd Service\n").substr(0, kHostText);
    e.tick = tickGet();
    return true;
}

void Server::startNextJob() {
    if (job_.entry >= 0 || key(printerlink::key::kBpState) != kLinkReady) return;
    for (int k = 1; k <= kJobEntries; ++k) {
        const int i = (lastStarted_ + k) % kJobEntries;
        Entry& e = entries_[i];
        if (!e.queued || e.active) continue;
        brantle_resource_t* stream = nullptr;
        if (zkJobStreamOpen(&stream, 0) != ZK_ST_OK) return;
        zkJobStreamSetWriteSize(stream, kWriteBytes);
        job_ = Job{};
        job_.entry = i;
        job_.stream = stream;
        job_.type = e.type;
        job_.lastTick = tickGet();
        e.active = true;
        lastStarted_ = i;
        uint32_t window = 0;
        if (dmGetUint32(cKeyTcpWindowSize, &window, 0) < 0) window = kTcpWindowSizeDefault;
        zkNetSetRecvBuf(e.client, int(window));
        sendByte(e.client, kAck);
        return;
    }
}

void Server::addStrings(const char* list) {
    const std::string all(list, strnlen(list, kNameBytes));
    size_t from = 0;
    while (from < all.size()) {
        size_t plus = all.find('+', from);
        if (plus == std::string::npos) plus = all.size();
        std::string bytes;
        if (plus > from && lpdStringBytes(all.substr(from, plus - from).c_str(), &bytes)) job_.out += bytes;
        from = plus + 1;
    }
}

void Server::firstBlock(const uint8_t* data, size_t n) {
    job_.firstData = false;
    const Entry& e = entries_[job_.entry];
    uint32_t v4 = zkInet_addr(e.address.c_str());
    if (v4 != uint32_t(-1)) dmSetIpAddr(kStatLpdPrintingAddr, v4, 0);
    uint32_t type = job_.type;
    if (type == kAuto) type = autoSenseTextJob(data, int(std::min<size_t>(n, kAutoSenseBytes))) == 0 ? kText : kRaw;
    if (type == kBinps && (personality() == 3 || personality() == 5))
        zkJobStreamSetJobType(job_.stream, 1);
    if (type == kText) {
        job_.out += resetPersonality() ? std::string("\x1b" "E") : std::string(kUel);
        job_.out += "\x1b&k2G";
    }
    QueueEntry q{};
    uint32_t port = 1;
    if (lpdPrintFindQueue(e.queue, &q, &port) == 0) addStrings(q.prepend);
}

void Server::banner() {
    std::string b = resetPersonality() ? std::string("\x1b" "E") : std::string(kUel) + "@PJL ENTER LANGUAGE=PCL\r\n\r";
    auto field = [&](const char* label, const std::string& v) {
        b += label;
        b += v.empty() ? std::string("\r\n") : v + "\r";
    };
    field(" User: ", job_.bannerUser);
    field(" Host: ", job_.hostText);
    field(" Class: ", job_.classText);
    field(" Job: ", job_.jobName);
    b += "\f";
    b += resetPersonality() ? std::string("\x1b" "E") : std::string(kUel);
    job_.out += b;
}

void Server::parseControl() {
    size_t from = 0;
    const std::string& c = job_.control;
    while (from < c.size()) {
        size_t lf = c.find('\n', from);
        const size_t end = lf == std::string::npos ? c.size() : lf + 1;
        std::string line = c.substr(from, std::min<size_t>(end - from, kControlLine + 1));
        for (char& ch : line)
            if (ch == '\t') ch = ' ';
        from = end;
        if (line.empty()) continue;
        const std::string value = line.substr(1);
        auto bounded = [&](size_t n) { return value.substr(0, n - 1); };
        switch (line[0]) {
        case 'C': job_.classText = bounded(32); break;
        case 'H': job_.hostText = bounded(32); break;
        case 'J': job_.jobName = bounded(100); break;
        case 'L': job_.bannerUser = bounded(32); break;
        case 'P':
            job_.user = bounded(32);
            if (job_.finalAck) job_.bannerUser = job_.user;
            break;
        default: break;
        }
    }
}

bool Server::subCommand(const std::string& line) {
    brantle_resource_t* client = entries_[job_.entry].client;
    const uint8_t command = uint8_t(line[0]);
    if (command == 1) {
        sendByte(client, kAck);
        return false;
    }
    if (command < 2 || command > 5) {
        sendByte(client, kNak);
        return true;
    }
    if (job_.haveControl && job_.haveData) {
        // A second job in one connection gets a job stream of its own, once the first job's
        // last bytes are the printer's.
        if (!drainPrinter()) return false;
        zkJobStreamWriteEOJ(job_.stream, ZK_JS_EOJ_NORMAL);
        zkJobStreamClose(&job_.stream);
        job_.stream = nullptr;
        if (zkJobStreamOpen(&job_.stream, 0) != ZK_ST_OK) return false;
        zkJobStreamSetWriteSize(job_.stream, kWriteBytes);
        job_.haveControl = job_.haveData = false;
        job_.firstData = true;
    }
    const uint64_t n = std::strtoull(line.c_str() + 1, nullptr, 10);
    if (command == 4 || command == 5) job_.finalAck = true;
    if (command == 2 || command == 4) {
        job_.classText.clear();
        job_.hostText.clear();
        job_.jobName.clear();
        job_.bannerUser.clear();
        if (n == 0) {
            sendByte(client, kNak);
            return true;
        }
        job_.control.clear();
        job_.remaining = n + 1;   // the file and the zero byte that ends it
        job_.stage = Stage::kControl;
    } else {
        job_.untilClose = n == 0;
        job_.remaining = n;
        job_.stage = Stage::kData;
    }
    sendByte(client, kAck);
    return true;
}

// False when the job ends.
bool Server::consume(const uint8_t* data, size_t n) {
    size_t at = 0;
    while (at < n) {
        switch (job_.stage) {
        case Stage::kSubCommand: {
            const uint8_t* lf = static_cast<const uint8_t*>(std::memchr(data + at, '\n', n - at));
            const size_t take = lf ? size_t(lf - (data + at)) + 1 : n - at;
            job_.line.append(reinterpret_cast<const char*>(data + at), take);
            at += take;
            if (job_.line.size() > size_t(kSubCommandBytes)) return false;
            if (!lf) break;
            std::string line;
            line.swap(job_.line);
            if (!subCommand(line)) return false;
            break;
        }
        case Stage::kControl: {
            const size_t take = size_t(std::min<uint64_t>(job_.remaining, n - at));
            const size_t room = size_t(kControlExamined) - std::min(job_.control.size(), size_t(kControlExamined));
            job_.control.append(reinterpret_cast<const char*>(data + at), std::min(take, room));
            at += take;
            job_.remaining -= take;
            if (job_.remaining) break;
            parseControl();
            job_.haveControl = true;
            job_.stage = Stage::kSubCommand;
            sendByte(entries_[job_.entry].client, kAck);
            if (!job_.bannerUser.empty() && key(pellKeyLPDBanner) == 1) banner();
            break;
        }
        case Stage::kData: {
            size_t take = n - at;
            if (!job_.untilClose) take = size_t(std::min<uint64_t>(job_.remaining, take));
            if (take && job_.firstData) {
                if (job_.type == kBinps && !(key(UDR_KEY_PERIPH_SUPPORTED_LANG) & kLanguagePostScriptBinary)) {
                    sendByte(entries_[job_.entry].client, kNak);
                    return false;
                }
                firstBlock(data + at, take);
            }
            job_.out.append(reinterpret_cast<const char*>(data + at), take);
            at += take;
            if (!job_.untilClose) {
                job_.remaining -= take;
                if (!job_.remaining) job_.stage = Stage::kDataEnd;
            }
            break;
        }
        case Stage::kDataEnd:
            ++at;   // the zero byte after the file
            job_.haveData = true;
            job_.stage = Stage::kSubCommand;
            sendByte(entries_[job_.entry].client, kAck);
            break;
        case Stage::kClosing:
            at = n;
            break;
        }
    }
    return true;
}

void Server::serveJob(bool clientReady, bool streamWritable, bool streamReadable) {
    if (streamReadable) {
        uint8_t discard[1460];
        zkJobStreamRead(job_.stream, discard, sizeof discard);
    }
    if (streamWritable && job_.owed()) writePrinter();
    if (job_.entry < 0) return;
    if (job_.stage == Stage::kClosing && !job_.owed()) {
        finishJob(false);
        return;
    }
    if (!clientReady || job_.stage == Stage::kClosing || job_.owed() >= size_t(kWriteBytes)) return;
    brantle_resource_t* client = entries_[job_.entry].client;
    const int n = zkNetRecv(client, in_, sizeof in_, 0);
    if (n == ZK_ST_WOULD_BLOCK) return;
    job_.lastTick = tickGet();
    if (n <= 0) {
        // The client's end: the data that ran to the close, or the end of the files.
        if (n < 0 && !job_.untilClose && job_.stage != Stage::kSubCommand) {
            finishJob(true);
            return;
        }
        QueueEntry q{};
        uint32_t port = 1;
        if (!job_.firstData && lpdPrintFindQueue(entries_[job_.entry].queue, &q, &port) == 0) addStrings(q.append);
        job_.stage = Stage::kClosing;
        if (!job_.owed()) finishJob(false);
        return;
    }
    if (!consume(in_, size_t(n))) {
        finishJob(true);
        return;
    }
    // The printer may take the new bytes at once.
    writePrinter();
}

bool Server::drainPrinter() {
    zkHandle_t* h = nullptr;
    if (zkHandleCreate(&h) != ZK_ST_OK) return false;
    const uint32_t deadline = tickGet() + std::max<uint32_t>(idleTicks(), uint32_t(sysClkRateGet()));
    while (job_.entry >= 0 && job_.owed() && int32_t(deadline - tickGet()) > 0) {
        zkHandleClearAllResources(h);
        zkHandleAddResourceMode(h, job_.stream, ZK_MODE_WRITE);
        zkTimeout_t t{1, 0};
        zkBlock(h, &t);
        writePrinter();
    }
    zkHandleDestroy(&h);
    return job_.entry >= 0 && !job_.owed();
}

void Server::writePrinter() {
    while (job_.owed()) {
        const int n = zkJobStreamWrite(job_.stream, job_.out.data() + job_.outTaken,
                                       int(std::min<size_t>(job_.owed(), kWriteBytes)));
        if (n < 0 && n != ZK_ST_JS_NOT_ACTIVE) {
            finishJob(true);
            return;
        }
        if (n <= 0) break;
        job_.outTaken += size_t(n);
    }
    if (job_.outTaken == job_.out.size()) {
        job_.out.clear();
        job_.outTaken = 0;
    } else if (job_.outTaken >= size_t(kWriteBytes)) {
        job_.out.erase(0, job_.outTaken);
        job_.outTaken = 0;
    }
}

void Server::finishJob(bool forced) {
    if (job_.entry < 0) return;   // already ended (by a failed write on the way)
    Entry& e = entries_[job_.entry];
    if (job_.stream) {
        zkJobStreamWriteEOJ(job_.stream, forced ? ZK_JS_EOJ_ABORT : ZK_JS_EOJ_NORMAL);
        zkJobStreamClose(&job_.stream);
    }
    if (e.client) {
        if (!forced && job_.finalAck) sendByte(e.client, kAck);
        if (forced) {
            zkNetSetLinger(e.client, 1, 0);
            count(kStatResets);
        }
        zkNetClose(e.client);
    }
    uint32_t active = 0;
    if (dmGetUint32(kStatActive, &active, 0) >= 0 && active > 0) count(kStatActive, -1);
    e = Entry{};
    job_ = Job{};
}

void taskEntry(void*) {
    static Server server;
    server.main();
}

}  // namespace

}  // namespace lpd

extern "C" {

int lpd_init_brantle(void) { return lpd::lpdBrantleCreateKeys(); }

int lpd_activate_brantle(void) {
    int id = 0;
    return zkOSThreadCreate(&id, "pelllpd", lpd::kTaskPriority, lpd::kTaskStack, lpd::taskEntry, nullptr) == ZK_ST_OK
               ? 0
               : -1;
}

}  // extern "C"
