#include "host/printer/printer_dgram.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

namespace printer {

namespace {
constexpr uint16_t kPmlSocket = 0x80;
constexpr uint8_t kCodeData = 1, kCodeCredit = 2, kCodeReclaimed = 3;
constexpr uint16_t kSubRequest = 1, kSubReply = 3, kSubTrap = 1, kSubTrapAck = 3;
constexpr uint8_t kTrapOutcome = 0x87;
constexpr size_t kMappingHeader = 16;

uint16_t subCode(const PacketHeader& h) { return uint16_t(h.byte24 | h.eoj << 8); }
void setSubCode(PacketHeader& h, uint16_t v) {
    h.byte24 = uint8_t(v);
    h.eoj = uint8_t(v >> 8);
}
}  // namespace

Datagrams::Datagrams(Control& control) : control_(control) {
    // The state folder may hold another printer's objects; the built-in table otherwise.
    std::string error;
    const std::string& state = control_.stateDir();
    std::string own = state.empty() ? "" : state + "/pml-objects";
    struct stat st {};
    if (own.empty() || stat(own.c_str(), &st) != 0 || !pml_.loadFile(own, &error)) {
        if (!error.empty()) fprintf(stderr, "printer: %s; the built-in objects instead\n", error.c_str());
        pml_.load(std::string(builtinPmlObjects()) + printerMibObjects(), &error);
    }
    // A printer that takes its password through its web server has no PML password object.
    if (control_.profile()->xml_password) pml_.remove({1, 3, 9, 1, 1});
}

void Datagrams::noteMapping(const std::vector<uint8_t>& d) {
    std::lock_guard<std::mutex> lk(mutex_);
    if (d.size() < kMappingHeader + 6 || d[1] == 0) return;
    dgram_.headers = le16(d.data() + kMappingHeader + 2);
    dgram_.size = le16(d.data() + kMappingHeader + 4);
}

void Datagrams::postCredits(Packets* outs) {
    std::lock_guard<std::mutex> lk(mutex_);
    if (dgram_.credits_stopped || !dgram_.size) return;
    while (dgram_.credits_lent < int(dgram_.headers)) {
        Outgoing out;
        out.header.cls = kClassDgram5;
        out.header.code = kCodeCredit;
        out.header.channel = kPmlSocket;
        out.header.word16 = dgram_.size;
        out.capacity = dgram_.size;
        out.what = "dgram-credit";
        outs->push_back(std::move(out));
        ++dgram_.credits_lent;
    }
}

void Datagrams::reply(const PacketHeader& h, const Lent& lent, const std::vector<uint8_t>& data,
                      Packets* outs) {
    std::lock_guard<std::mutex> lk(mutex_);
    if (h.cls == kClassDgram4) {
        if (h.status == 0 && h.code == kCodeData && subCode(h) == kSubTrapAck) {
            // The card answers each trap with its outcome: the trap reply command and a status.
            if (data.size() != 2 || data[0] != kTrapOutcome)
                control_.violation("PML trap acknowledgement without the trap's outcome (" +
                                   std::to_string(data.size()) + " bytes)");
            ++dgram_.traps_acked;
            acked_.notify_all();
        } else {
            ++dgram_.traps_refused;
        }
        return;
    }
    // A credit came back: with a request in it, or given back unused. One the card reclaimed
    // (it is shutting its link down) is not lent again until the link restarts, as an empty
    // stream buffer stops the lending on its channel.
    if (h.status == 0 && h.code == kCodeReclaimed && h.length == 0) {
        dgram_.credits_stopped = true;
        --dgram_.credits_lent;
        return;
    }
    if (h.status != 0 || h.length == 0 || h.code != kCodeData || subCode(h) != kSubRequest ||
        data.size() != h.length) {
        if (h.length && data.size() != h.length)
            control_.violation("PML request in tag 0x" + std::to_string(h.tag) + " outside its credit");
        --dgram_.credits_lent;
        return;
    }
    ++dgram_.requests;
    if (!control_.profile()->pml_answers) {
        // A printer that takes the request and never answers: the credit is gone too.
        --dgram_.credits_lent;
        return;
    }
    // The answer travels in a packet the card then keeps as its next credit.
    outs->push_back(pmlData(kClassDgram5, kSubReply, pml_.answer(data, lent.capacity), "pml-reply"));
}

void Datagrams::reset() {
    std::lock_guard<std::mutex> lk(mutex_);
    // The mapping and the credits were the old link's; the counts run on.
    dgram_.headers = 0;
    dgram_.size = 0;
    dgram_.credits_lent = 0;
    dgram_.credits_stopped = false;
    pml_.clearTraps();   // a new card registers what it wants again
}

Outgoing Datagrams::pmlData(uint8_t cls, uint16_t sub, std::vector<uint8_t> data, const char* what) const {
    Outgoing out;
    out.header.cls = cls;
    out.header.code = kCodeData;
    setSubCode(out.header, sub);
    out.header.channel = kPmlSocket;
    out.data = std::move(data);
    out.capacity = std::max<uint32_t>(dgram_.size, uint32_t(out.data.size()));
    out.header.word16 = out.capacity;
    out.what = what;
    return out;
}

std::optional<PmlObject> Datagrams::pmlGet(const Oid& oid) const {
    std::lock_guard<std::mutex> lk(mutex_);
    return pml_.get(oid);
}

bool Datagrams::pmlSet(const Oid& oid, const PmlObject& object) {
    std::lock_guard<std::mutex> lk(mutex_);
    return pml_.set(oid, object);
}

std::vector<std::pair<Oid, PmlObject>> Datagrams::pmlDump(const Oid& prefix) const {
    std::lock_guard<std::mutex> lk(mutex_);
    return pml_.dump(prefix);
}

void Datagrams::pmlStickNextAt(const Oid& oid) {
    std::lock_guard<std::mutex> lk(mutex_);
    pml_.stickNextAt(oid);
}

std::set<Oid> Datagrams::pmlRegisteredTraps() const {
    std::lock_guard<std::mutex> lk(mutex_);
    return pml_.registeredTraps();
}

std::optional<Outgoing> Datagrams::trap(const Oid& oid) {
    std::lock_guard<std::mutex> lk(mutex_);
    auto trap = pml_.trap(oid);
    if (!trap) return std::nullopt;
    ++dgram_.traps_sent;
    return pmlData(kClassDgram4, kSubTrap, std::move(*trap), "pml-trap");
}

DgramInfo Datagrams::info() const {
    std::lock_guard<std::mutex> lk(mutex_);
    return dgram_;
}

bool Datagrams::waitTrapsAcked(uint64_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lk(mutex_);
    return acked_.wait_for(lk, timeout, [&] { return dgram_.traps_acked >= count; });
}

}  // namespace printer
