/*
 * Builds the card's Ethernet side and answers text commands about it. setUp turns the PHY text
 * into options, makes the model, attaches it to the bus and then opens the wire; the first failing
 * step ends it with a reason. With an open wire, lambdas carry frames and carrier changes between
 * wire and model through raw pointers. control works from whatever setUp left behind, including no
 * model or no wire.
 */
#include "host/main/card_board.h"

#include <cstdio>
#include <sstream>
#include <vector>

namespace host {

// The callbacks joining wire and model hold raw pointers, so the wire is told to stop while both
// members still exist.
CardBoard::~CardBoard() {
    if (wire_) wire_->stop();
}

namespace {
bool parsePhy(const std::string& text, nic::BoardOptions* o) {
    unsigned id = 0, part = 0;
    int address = o->phyAddress;
    char tail = 0;
    // "0x1018/0x1E@5" gives id 0x1018, part 0x1E, address 5 and n = 3. Without "@5" n is 2 and the
    // default address stays; a character after the address makes n 4, which is refused.
    int n = sscanf(text.c_str(), "%x/%x@%d%c", &id, &part, &address, &tail);
    if (n < 2 || n > 3 || id > 0xFFFF || part > 0x3F || address < 0 || address > 31) return false;
    o->phyId = uint16_t(id);
    o->phyPart = uint16_t(part);
    o->phyAddress = address;
    return true;
}
}  // namespace

bool CardBoard::setUp(const std::string& board, const std::string& wire, const std::string& phy,
                      std::string* error) {
    nic::BoardOptions options;
    if (!phy.empty() && !parsePhy(phy, &options)) {
        *error = "bad PHY " + phy + " (ID/PART[@ADDRESS], e.g. 0x1018/0x1E@5)";
        return false;
    }
    model_ = nic::makeBoard(board, options);
    if (!model_) {
        *error = "no model for the board " + board;
        return false;
    }
    board_ = board;
    if (bus_.attach(model_) < 0) {
        *error = "the bus took no device";
        return false;
    }
    wire_ = nic::openPacketWire(wire, &wireNote_);
    // A missing wire is not a failure: the controller stays on the bus without carrier, and
    // control reports wireNote_.
    if (!wire_) {
        model_->setCarrier(false);
        return true;
    }
    nic::Wire* w = wire_.get();
    model_->setTransmit([w](const nic::FrameRef* frames, size_t count) { w->send(frames, count); });
    nic::NicModel* m = model_.get();
    nic::Wire::Sink sink;
    sink.frames = [m](const nic::FrameRef* frames, size_t count) { m->receive(frames, count); };
    sink.carrier = [m](bool up) { m->setCarrier(up); };
    // Started last, when the transmit callback and both sink callbacks are in place.
    wire_->start(std::move(sink));
    return true;
}

std::string CardBoard::control(const std::string& words) {
    std::vector<std::string> w;
    std::istringstream in(words);
    for (std::string s; in >> s;) w.push_back(s);
    if (!model_) return "error the card has no Ethernet controller\n";
    if (w.empty() || w[0] == "board") {
        return "board " + board_ + "\nwire " + (wire_ ? std::string("up") : "none: " + wireNote_) +
               "\ncarrier " + (wire_ && wire_->carrier() ? "1" : "0") + "\n";
    }
    if (w[0] == "stats") {
        nic::ModelCounters c = model_->counters();
        std::ostringstream out;
        out << "rx-frames " << c.rxFrames << "\nrx-octets " << c.rxOctets << "\ntx-frames "
            << c.txFrames << "\ntx-octets " << c.txOctets << "\nrx-missed " << c.rxMissed
            << "\nrx-filtered " << c.rxFiltered << "\nrx-errors " << c.rxErrors
            << "\ntx-errors " << c.txErrors << "\ntx-large " << c.txLarge
            << "\ntx-checksummed " << c.txChecksummed << "\n";
        return out.str();
    }
    if (w[0] == "fault") {
        w.erase(w.begin());
        std::string answer = model_->fault(w);
        if (answer.empty() || answer.back() != '\n') answer += "\n";
        return answer;
    }
    return "error nic takes board, stats or fault ...\n";
}

}  // namespace host
