// The printer's PML agent: an ordered table of management objects loaded from a text file,
// the answers to get, get-next, set and trap (de)registration requests, and the traps of
// registered objects. Written from the printer's side, with a codec of its own, so that it
// cross-checks the card's.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace printer {

using Oid = std::vector<uint32_t>;

struct PmlObject {
    uint8_t type = 0x1c;
    std::vector<uint8_t> value;   // as on the wire (integers big-endian, identifiers encoded)
    bool writable = false;
    uint32_t max = 255;           // longest value a set may store
};

std::string oidText(const Oid& oid);
bool parseOid(const std::string& text, Oid* oid);
// The value as the table file and the control interface write it.
std::string pmlValueText(const PmlObject& object);
const char* pmlTypeName(uint8_t type);
bool pmlTypeOf(const std::string& name, uint8_t* type);
// Parses VALUE for type into wire bytes; false when it is not a value of that type.
bool pmlParseValue(uint8_t type, const std::string& text, std::vector<uint8_t>* value);

// The wire helpers, printer side.
std::vector<uint8_t> pmlEncodeOid(const Oid& oid);
bool pmlDecodeOid(const uint8_t* data, size_t length, Oid* oid);
void pmlAppendElement(std::vector<uint8_t>* out, uint8_t type, const std::vector<uint8_t>& bytes);

// The built-in table: profiles/pml-objects.txt as it was at build time.
const char* builtinPmlObjects();
// The Printer MIB and Host Resources objects, in the same text form (loaded after the built-in
// table when no other printer's table is given).
std::string printerMibObjects();

class PmlAgent {
public:
    // Lines "OID TYPE [rw] [max=N] VALUE"; '#' starts a comment. False with "line N: why".
    bool load(const std::string& text, std::string* error);
    bool loadFile(const std::string& path, std::string* error);

    // Answers one request datagram; the reply's bytes never exceed max_reply.
    std::vector<uint8_t> answer(const std::vector<uint8_t>& request, size_t max_reply);
    // A trap datagram for oid when the card registered it; nothing otherwise.
    std::optional<std::vector<uint8_t>> trap(const Oid& oid) const;

    std::optional<PmlObject> get(const Oid& oid) const;
    bool set(const Oid& oid, const PmlObject& object);
    void remove(const Oid& oid) { objects_.erase(oid); }
    // Objects at or under prefix, in table order.
    std::vector<std::pair<Oid, PmlObject>> dump(const Oid& prefix) const;
    std::set<Oid> registeredTraps() const { return traps_; }
    void clearTraps() { traps_.clear(); }
    uint64_t requests() const { return requests_; }
    // A fault to play: a get-next of this object answers the object itself, with an outcome
    // that asks the card to go on from there (unknown object); none when empty.
    void stickNextAt(const Oid& oid) { stuck_ = oid; }

private:
    std::map<Oid, PmlObject> objects_;
    std::set<Oid> traps_;
    uint64_t requests_ = 0;
    Oid stuck_;
};

}  // namespace printer
