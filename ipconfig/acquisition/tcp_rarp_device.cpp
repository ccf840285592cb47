// The RARP device "/dev/rarp": one open context at a time on one interface; a write sends
// one RARP request from the interface's station address, a read gives the address of the
// last reply {own address, server address}. The stack hands every RARP frame to it.
#include <cstring>
#include <mutex>
#include <vector>

#include "ipconfig/ipconfig.h"
#include "platform/io/io.h"
#include "stack/mux/bpf_unit.h"
#include "stack/mux/mux_hooks.h"
#include "stack/select/select.h"

namespace {

constexpr int kEther = 14, kRarpBytes = 28, kNameBytes = 8, kReplyBytes = 8;
constexpr uint16_t kTypeRarp = 0x8035;

class vxwRarpContext : public VxwDeviceContext {
public:
    explicit vxwRarpContext(VxwDevice* d) : VxwDeviceContext(d) {}
    char ifName[kNameBytes + 1] = {};
    std::vector<uint8_t> reply;   // the kept frame, empty when none
};

class vxwRarpDevice : public VxwDevice {
public:
    explicit vxwRarpDevice(const char* name) : VxwDevice(name) {}

    VxwDeviceContext* open(const char*, int, int) override {
        std::lock_guard<std::mutex> lk(lock_);
        if (open_) return nullptr;
        open_ = new vxwRarpContext(this);
        return open_;
    }

    int close(VxwDeviceContext* context) override {
        std::lock_guard<std::mutex> lk(lock_);
        if (context != open_) return -1;
        delete open_;
        open_ = nullptr;
        return 0;
    }

    // The interface's name (at most 8 characters): one request to every station.
    int write(VxwDeviceContext* context, const char* buffer, int length) override {
        std::lock_guard<std::mutex> lk(lock_);
        if (context != open_ || !buffer || length <= 0 || length > kNameBytes) return -1;
        char name[kNameBytes + 1] = {};
        std::memcpy(name, buffer, size_t(length));
        uint8_t mac[6];
        if (bpfStationAddress(name, mac) != 0) return -1;
        std::memcpy(open_->ifName, name, sizeof name);
        uint8_t f[kEther + kRarpBytes] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
        std::memcpy(f + 6, mac, 6);
        f[12] = uint8_t(kTypeRarp >> 8);
        f[13] = uint8_t(kTypeRarp);
        const uint8_t head[8] = {0, 1, 8, 0, 6, 4, 0, 3};
        std::memcpy(f + kEther, head, sizeof head);
        std::memcpy(f + kEther + 8, mac, 6);
        std::memcpy(f + kEther + 18, mac, 6);
        return bpfFrameSend(name, reinterpret_cast<const char*>(f), int(sizeof f)) > 0 ? length : -1;
    }

    // {own address, server address} of a reply: 8, or -1 (no reply, or not a reply).
    int read(VxwDeviceContext* context, char* buffer, int length) override {
        std::lock_guard<std::mutex> lk(lock_);
        if (context != open_ || !buffer || length < kReplyBytes || open_->reply.empty()) return -1;
        std::vector<uint8_t> f;
        f.swap(open_->reply);
        const uint8_t* arp = f.data() + kEther;
        if (f.size() < size_t(kEther + kRarpBytes) || arp[6] != 0 || arp[7] != 4) return -1;
        std::memcpy(buffer, arp + 24, 4);       // target protocol address: ours
        std::memcpy(buffer + 4, arp + 14, 4);   // sender protocol address: the server
        static const uint8_t zero[4] = {};
        return std::memcmp(buffer, zero, 4) != 0 ? kReplyBytes : -1;
    }

    int ioctl(VxwDeviceContext* context, int command, intptr_t argument) override {
        if (context != open_) return -1;
        auto* node = reinterpret_cast<SEL_WAKEUP_NODE*>(argument);
        if (command == FIOSELECT) {
            handleSelect(context, node);
            bool ready;
            {
                std::lock_guard<std::mutex> lk(lock_);
                ready = !open_->reply.empty();
            }
            if (selWakeupType(node) == SELWRITE) wakeupWriter(context);
            else if (ready) wakeupReader(context);
            return 0;
        }
        if (command == FIOUNSELECT) {
            handleUnselect(context, node);
            return 0;
        }
        return -1;
    }

    // A received RARP frame for the open context's interface and station.
    void rarpRcv(const uint8_t* f, int n) {
        VxwDeviceContext* wake = nullptr;
        {
            std::lock_guard<std::mutex> lk(lock_);
            if (!open_ || n < kEther + kRarpBytes || !open_->ifName[0]) return;
            const uint8_t* arp = f + kEther;
            const uint16_t hw = uint16_t(arp[0] << 8 | arp[1]), proto = uint16_t(arp[2] << 8 | arp[3]);
            uint8_t mac[6];
            if (hw != 1 || (proto != 0x0800 && proto != 0x1000) || arp[4] != 6 || arp[5] != 4 ||
                bpfStationAddress(open_->ifName, mac) != 0 || std::memcmp(arp + 18, mac, 6) != 0)
                return;
            open_->reply.assign(f, f + n);
            wake = open_;
        }
        wakeupReader(wake);
    }

private:
    std::mutex lock_;
    vxwRarpContext* open_ = nullptr;
};

vxwRarpDevice* g_device = nullptr;

}  // namespace

extern "C" {

void tcpRevarpRcv(const uint8_t* frame, int length) {
    if (g_device) g_device->rarpRcv(frame, length);
}

void* vxwCreateRarpDevice(const char* name) {
    if (g_device) return g_device;
    g_device = new vxwRarpDevice(name ? name : "/dev/rarp");
    muxHookRarpSet(tcpRevarpRcv);
    return g_device;
}

void vxwDeleteRarpDevice(void) {
    muxHookRarpSet(nullptr);
    delete g_device;
    g_device = nullptr;
}

}  // extern "C"
