// The integrated-MAC board in step mode with the "zkmac" driver loaded on it: the fixture of
// the driver's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/dm/dm.h"
#include "host/nic/nic_model.h"
#include "host/seam/zkmac_hw.h"
#include "host/pci/pci_bus.h"
#include "netif/zkmac/zkmac_drv.h"
#include "platform/os/os.h"
#include "platform/storage/storage.h"
#include "stack/mux/mux.h"
#include "tests/support/test_host.h"

namespace zkmactest {

using namespace zkhw;
using Frame = std::vector<uint8_t>;

// At namespace scope because capture() is a plain function that gets no fixture pointer; TearDown
// empties it so that no test sees another's frames.
inline std::vector<Frame> g_received;

// Takes the place of the stack's receive routine. It joins the whole m_next chain into one Frame
// and then frees the chain, which it owns; otherwise the driver's pool would lose buffers with
// each frame received.
inline void capture(END_OBJ*, M_BLK_ID chain) {
    Frame f;
    for (M_BLK_ID m = chain; m; m = m->m_next)
        f.insert(f.end(), m->m_data, m->m_data + m->m_len);
    g_received.push_back(std::move(f));
    netMblkClChainFree(chain);
}

struct PhyRow {
    const char* name;
    uint16_t id, part;
    int address;
    const char* banner;
};
// Between them the rows reach the three accepting branches of phyDetect, and addresses 0 and 31
// are the two ends of its scan. Row 2 is the default of boot().
inline const PhyRow kPhys[] = {
    {"part 10", 0x50EF, 10, 1, "Broadcom 5081 PHY"},
    {"part 3", 0x50EF, 3, 0, "Broadcom 5241 PHY"},
    {"part 0x1E", 0x1018, 0x1E, 5, "Broadcom 5220 PHY"},
    {"part 0x21", 0x1018, 0x21, 31, "Broadcom 5220 PHY"},
};

class ZkmacDriver : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testsupport::TestHost::get();
        semVslLibInit();
        taskLibInit();
        dmInit(0, DM_IMAGE_MAIN);
    }

    // The board with the PHY of that row; the driver loaded (and started) on it.
    bool boot(const PhyRow& phy = kPhys[2], bool failSelftest = false, bool start = true) {
        bus_ = std::make_unique<host::pci::Bus>(host::pci::DmaArena::moduleHeap());
        bus_->setStepMode(true);
        host::nic::BoardOptions o;
        o.phyId = phy.id;
        o.phyPart = phy.part;
        o.phyAddress = phy.address;
        board_ = host::nic::makeZkmacModel(o);
        board_->setTransmit([this](const host::nic::FrameRef* f, size_t n) {
            for (size_t i = 0; i < n; ++i) sent_.emplace_back(f[i].data, f[i].data + f[i].length);
        });
        board_->setCarrier(true);
        // The fault must be in place before the load, which runs the PHY self-test and fails on
        // it.
        if (failSelftest) board_->fault({"selftest-fail", "1"});
        if (bus_->attach(board_) < 0) return false;
        testsupport::TestHost::get().console();
        char init[80] = "1:";
        end_ = sysUmacEndLoad(init, nullptr);
        if (!end_) return false;
        d_ = reinterpret_cast<zkmac::UmacDrvCtrl*>(end_);
        end_->receiveRtn = capture;
        if (start && end_->pFuncTable->start(end_) != 0) return false;
        // phyConfig only queues the link detection; this runs it, so a started board returns with
        // its link already looked at.
        pump();
        return true;
    }
    void TearDown() override {
        if (end_) {
            // The order matters: stop silences the MAC, pump() runs jobs that still hold the
            // record's address, and only then may unload delete the record. The bus goes last,
            // since stop still writes registers.
            end_->pFuncTable->stop(end_);
            pump();
            end_->pFuncTable->unload(end_);
        }
        bus_.reset();
        g_received.clear();
    }
    // Interrupts and network jobs until both are quiet.
    void pump() {
        // A job can lead to an interrupt and an interrupt can queue a job, so rounds repeat until
        // one finds neither. The limit of 32 keeps a source that does not quiet down from hanging
        // the test.
        for (int i = 0; i < 32; ++i) {
            const int irqs = bus_->serviceInterrupts();
            const int jobs = netJobRunPending(1024);
            if (irqs == 0 && jobs == 0) return;
        }
    }
    // Needs the link up: without it the ioctl publishes kMacLinkDown and the second check fails.
    void authorise() {
        ASSERT_EQ(end_->pFuncTable->ioctl(end_, 0xC00469A2u, nullptr), 0);
        ASSERT_EQ(d_->lp.macState.load(), netif::kMacOnline);
    }
    // The length must be at least 14, the size of the Ethernet header written here.
    Frame frame(size_t length, uint16_t type = 0x0800, bool toUs = true) {
        Frame f(length, 0x5A);
        if (toUs) std::memcpy(f.data(), d_->stationAddr, 6);
        else std::memset(f.data(), 0xFF, 6);
        const uint8_t peer[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x07};
        std::memcpy(f.data() + 6, peer, 6);
        f[12] = uint8_t(type >> 8);
        f[13] = uint8_t(type);
        return f;
    }
    Frame outgoing(size_t length, const uint8_t* source = nullptr) {
        Frame f(length, 0x33);
        const uint8_t peer[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x07};
        std::memcpy(f.data(), peer, 6);
        std::memcpy(f.data() + 6, source ? source : d_->stationAddr, 6);
        f[12] = 0x08;
        f[13] = 0x00;
        return f;
    }
    // Answers -100 when the pool has no buffer, to tell that from the driver's own results. On
    // END_ERR_BLOCK the chain is still the caller's and is freed here; after other results it must
    // not be touched.
    int send(const Frame& f) {
        M_BLK_ID m = netTupleGet(end_->pNetPool, int(f.size()), M_DONTWAIT, MT_DATA, 1);
        if (!m) return -100;
        std::memcpy(m->m_data, f.data(), f.size());
        m->m_len = int(f.size());
        m->m_pkthdr.len = int(f.size());
        m->m_flags |= M_PKTHDR;
        const int r = end_->pFuncTable->send(end_, m);
        if (r == END_ERR_BLOCK) netMblkClChainFree(m);
        return r;
    }
    void inject(const Frame& f) {
        const host::nic::FrameRef r{f.data(), f.size()};
        board_->receive(&r, 1);
        pump();
    }
    std::vector<Frame> takeSent() { return std::exchange(sent_, {}); }
    uint32_t stat(netif::StatWord w) { return d_->lp.stats[w].load(); }
    uint32_t macReg(uint32_t reg) { return board_->read(1, kMacBlock + reg, 4); }

    std::unique_ptr<host::pci::Bus> bus_;
    std::shared_ptr<host::nic::NicModel> board_;
    std::vector<Frame> sent_;
    END_OBJ* end_ = nullptr;
    zkmac::UmacDrvCtrl* d_ = nullptr;
};

}  // namespace zkmactest
