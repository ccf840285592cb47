// Local clients of the flexible menus: the Flex Menu Protocol on 127.0.0.1 port 9032 and a
// small HTTP interface on port 9033. Both run in "pellprui" on non-blocking sockets.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/ezj/ezj.h"
#include "printerlink/common/iio_packet.h"
#include "printerlink/prui/prui_channels.h"

namespace printerlink {

namespace {
constexpr uint32_t kFmpHeader = 16;
constexpr uint32_t kFmpDataMax = 16384;
constexpr uint32_t kTestBlock = 20479;
constexpr size_t kPathMax = 100;
constexpr uint8_t kFmpDone = 0, kFmpRefused = 1, kFmpUnknown = 2;
constexpr uint8_t kFlagBusy = 0x02;
constexpr int kLocalSessionType = 3;
constexpr uint32_t kFirstHandle = 0x100;   // 0, 1 and 2 mean something in the HTTP paths

uint32_t getBe32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
void putBe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// "FMPSessionList": the sessions of every FMP connection, by handle.
std::map<uint32_t, std::unique_ptr<PruiFlexMenuSession>>& fmpSessions() {
    static std::map<uint32_t, std::unique_ptr<PruiFlexMenuSession>> list;
    return list;
}
uint32_t g_next_handle = kFirstHandle;

std::unique_ptr<PruiFlexMenuSession> newLocalSession() {
    PruiServices s = pruiServices();
    return s.flexMenuCreate ? s.flexMenuCreate(kLocalSessionType, 0) : nullptr;
}

std::string httpHead(const std::string& first, const std::string& location, size_t length) {
    std::string h = first + "\n";
    if (!location.empty()) h += "Location: " + location + "\n";
    h += "Cache-Control: no-cache\nContent-Length: " + std::to_string(length) + "\nPragma: no-cache\n\r\n";
    return h;
}

std::string httpPage(const std::string& body) { return httpHead("HTTP/1.1 200 OK", "", body.size()) + body; }

std::string httpRedirect(const std::string& location) {
    return httpHead("HTTP/1.1 301 Resource Moved", location, 0);
}

const char kRefusal[] =
    "<HTML>\n<HEAD>\n<TITLE>PRUI</TITLE>\n</HEAD>\n<BODY>\n<B>PRUI Connection Manager</B><BR /><BR />\n"
    "<B>Busy.  Max connections exceeded.  Try again later.</B><BR /><BR />\n<BR />\n</BODY>\n</HTML>\n";

// Sends what it can; false when the connection failed.
bool sendSome(brantle_resource_t* s, const std::string& out, size_t* sent) {
    while (*sent < out.size()) {
        int n = zkNetSend(s, out.data() + *sent, int(out.size() - *sent), 0);
        if (n == ZK_ST_WOULD_BLOCK) return true;
        if (n <= 0) return false;
        *sent += size_t(n);
    }
    return true;
}

class SocketChannel : public PRUI_ChannelInterface {
public:
    explicit SocketChannel(brantle_resource_t* s) : socket_(s) {}
    ~SocketChannel() override { zkNetClose(socket_); }
    brantle_resource_t* resource() const override { return socket_; }
    bool isError() const override { return error_; }
    bool isToRead() const override { return !error_ && out_.empty(); }
    bool isToWrite() const override { return !error_ && !out_.empty(); }
    bool isSocket() const override { return true; }
    void writeData() override {
        if (!sendSome(socket_, out_, &sent_)) error_ = true;
        if (sent_ >= out_.size()) {
            out_.clear();
            sent_ = 0;
            if (closeAfter_) error_ = true;   // the answer is out; the connection ends
        }
    }

protected:
    // Appends what the peer sent; false when it closed or failed.
    bool receive(std::string* into, size_t limit) {
        char b[4096];
        while (into->size() < limit) {
            int n = zkNetRecv(socket_, b, int(std::min(sizeof b, limit - into->size())), 0);
            if (n == ZK_ST_WOULD_BLOCK) return true;
            if (n <= 0) return false;
            into->append(b, size_t(n));
        }
        return true;
    }
    brantle_resource_t* socket_;
    std::string out_;
    size_t sent_ = 0;
    bool error_ = false;
    bool closeAfter_ = false;
};

// "Flex Menu Protocol Channel": a 16-byte header (big-endian words) and its data.
class FMP_Channel : public SocketChannel {
public:
    using SocketChannel::SocketChannel;
    void readData(PruiContext&) override {
        if (!receive(&in_, kFmpHeader + (in_.size() >= kFmpHeader ? dataLength() : 0))) {
            error_ = true;
            return;
        }
        if (in_.size() < kFmpHeader || in_.size() < kFmpHeader + dataLength()) return;
        answer();
        in_.clear();
    }

private:
    uint32_t dataLength() const {
        return std::min(getBe32(reinterpret_cast<const uint8_t*>(in_.data()) + 12), kFmpDataMax - 1);
    }

    void answer() {
        uint8_t h[kFmpHeader];
        memcpy(h, in_.data(), kFmpHeader);
        std::string text = in_.substr(kFmpHeader, dataLength());
        text.resize(strnlen(text.c_str(), text.size()));
        uint32_t handle = getBe32(h + 4);
        uint8_t command = h[8];
        auto& list = fmpSessions();
        auto it = list.find(handle);
        PruiFlexMenuSession* session = handle && it != list.end() ? it->second.get() : nullptr;
        std::string report;
        uint8_t status = kFmpDone;
        uint8_t flags = 0;
        static constexpr uint8_t kXml[] = {0, 0, 0, 0, 0x8e, 0x8f, 0x90, 0x91};
        if (command == 0) {
            std::unique_ptr<PruiFlexMenuSession> s = handle ? nullptr : newLocalSession();
            if (!s) {
                status = kFmpRefused;
            } else {
                handle = g_next_handle++;
                if (s->isBusyMenu()) flags |= kFlagBusy;
                list[handle] = std::move(s);
            }
        } else if (command == 2 && handle == 0) {
            list.clear();
        } else if (command == 3 || command >= 8) {
            status = kFmpUnknown;
        } else if (!session) {
            status = kFmpRefused;
        } else if (command == 2) {
            list.erase(it);
        } else if ((command == 1 || command == 7) && session->isBusyMenu()) {
            status = kFmpRefused;
            flags |= kFlagBusy;
        } else if (command == 1) {
            session->commit();
        } else {
            bool failed = false;
            session->commandXML(kXml[command], command == 5 ? std::string() : text, &report, &failed);
            // A report that does not fit the packet is refused whole: a cut document is no XML.
            if (failed || report.size() > kFmpDataMax - 1) {
                status = kFmpRefused;
                report.clear();
            }
        }
        putBe32(h + 4, handle);
        h[9] = status;
        h[11] = flags;
        uint32_t length = report.empty() ? 0 : uint32_t(report.size() + 1);
        putBe32(h + 12, length);
        out_.assign(reinterpret_cast<const char*>(h), kFmpHeader);
        if (length) out_.append(report.c_str(), length);
    }

    std::string in_;
};

// "prui test channel": one HTTP request, one answer, then the connection ends.
class PRUI_TestChannel : public SocketChannel {
public:
    using SocketChannel::SocketChannel;
    void readData(PruiContext&) override {
        if (!receive(&in_, kTestBlock)) {
            error_ = true;
            return;
        }
        size_t end = in_.find("\n\n");
        if (end == std::string::npos) end = in_.find("\r\n\r\n");
        if (end == std::string::npos) {
            if (in_.size() >= kTestBlock) error_ = true;
            return;
        }
        closeAfter_ = true;
        out_ = respond();
        if (out_.empty()) error_ = true;
        in_.clear();
    }

private:
    static std::unique_ptr<PruiFlexMenuSession>& active() {
        static std::unique_ptr<PruiFlexMenuSession> session;
        return session;
    }
    static uint32_t& activeId() {
        static uint32_t id = 0;
        return id;
    }

    static std::string report(PruiFlexMenuSession* s, uint8_t code, const std::string& text) {
        std::string r;
        bool failed = false;
        s->commandXML(code, text, &r, &failed);
        if (failed) return errorPage();
        return httpPage(r);
    }
    static std::string errorPage() {
        return httpPage("<HTML>\n<HEAD>\n<TITLE>Flex Menus - ERROR</TITLE>\n</HEAD>\n<BODY>\n"
                        "Flex Menus Error - last command did not work\n</BODY>\n</HTML>\n");
    }
    static std::string sessionPath(uint32_t id) {
        char p[48];
        snprintf(p, sizeof p, "/menu/sessionId=0x%x", unsigned(id));
        return p;
    }

    std::string respond() {
        if (in_.rfind("GET /", 0) != 0) return "";
        std::string path = in_.substr(5, kPathMax);
        path = path.substr(0, path.find_first_of(" \r\n"));
        auto& s = active();
        unsigned session = 0, element = 0;
        char tail[8] = {};
        if (path == "menu/home")
            return httpPage("<HTML>\n<HEAD>\n<TITLE>Flex Menus</TITLE>\n</HEAD>\n<BODY>\n"
                            "<A HREF=\"/menu/all\">All menus</A><BR />\n<A HREF=\"/menu/top\">Top menu</A>\n"
                            "</BODY>\n</HTML>\n");
        if (path == "menu/top" || path == "menu/all") {
            bool top = path == "menu/top";
            if (s) return httpRedirect(top ? sessionPath(activeId()) + "/elementId=0x0" : sessionPath(activeId()));
            std::unique_ptr<PruiFlexMenuSession> temporary = newLocalSession();
            if (!temporary) return errorPage();
            return report(temporary.get(), top ? 0x90 : 0x8f, top ? "0" : "");
        }
        if ((sscanf(path.c_str(), "menu/sessionId=%x/elementId=0x%x%7s", &session, &element, tail) == 2 ||
             sscanf(path.c_str(), "menu/sessionId=%x/elementId=%u%7s", &session, &element, tail) == 2)) {
            if (!s || session != activeId()) return errorPage();
            return report(s.get(), 0x90, std::to_string(element));
        }
        if (sscanf(path.c_str(), "menu/sessionId=%x%7s", &session, tail) == 1) {
            if (s && session == activeId()) return report(s.get(), 0x8f, "");
            switch (session) {
            case 0:
                s = newLocalSession();
                if (!s) return errorPage();
                activeId() = g_next_handle++;
                return httpRedirect(sessionPath(activeId()));
            case 1:
                if (!s) return errorPage();
                s->commit();
                return httpRedirect(sessionPath(activeId()));
            case 2:
                s.reset();
                activeId() = 0;
                return httpRedirect("/menu/home");
            default:
                return errorPage();
            }
        }
        return httpRedirect("/menu/home");
    }

    std::string in_;
};
}  // namespace

std::unique_ptr<PRUI_ChannelInterface> makeFmpChannel(brantle_resource_t* s) {
    return std::make_unique<FMP_Channel>(s);
}

std::unique_ptr<PRUI_ChannelInterface> makeTestChannel(brantle_resource_t* s) {
    return std::make_unique<PRUI_TestChannel>(s);
}

void pruiSendRefusal(brantle_resource_t* s) {
    std::string page = httpPage(kRefusal);
    size_t sent = 0;
    // A busy answer is short: what the socket does not take at once is dropped.
    sendSome(s, page, &sent);
    zkNetClose(s);
}

}  // namespace printerlink
