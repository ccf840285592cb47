// The TCP/IP parameters: one static table of descriptions, the stored value of every key and
// the data-manager callbacks over them.
// Private to ipconfig/: included by its own room and the rooms above it, and tests.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/tm/tm.h"
#include "services/zk/zk.h"

namespace tcpmgr {

// Value kinds of the parameter table (eTcpDataTypes).
enum class Kind { U32, I32, Addr, OnOff, String, Struct, Unicode };

// Statuses of the manager beside the transaction manager's: a failure not otherwise
// classified (the platform's classic failure), and a failed store of a value (the password's
// store, the interface).
constexpr uint32_t kTcpFailed = uint32_t(ZK_ST_FAILURE);
constexpr uint32_t kTcpInterfaceFailed = 0xa000000eu;

// Element count that stands for the number of printer ports.
constexpr uint32_t kPortsElements = 0xffffffffu;

// One row of the parameter table.
struct ParamRow {
    uint32_t key;
    const char* keyword;     // command keyword, or null
    Kind kind;
    int64_t minimum;         // numbers only
    int64_t maximum;
    uint32_t size;           // strings: maximum length with the terminator; others: bytes
    uint32_t elements;       // kPortsElements: one per printer port
    uint32_t defaultNumber;  // numbers and addresses (network order)
    const char* defaultText; // strings
    const uint8_t* defaultBytes;  // structures and Unicode; null = zeros
    uint32_t defaultLength;
};

const std::vector<ParamRow>& paramTable();
const ParamRow* findRow(uint32_t key);

// Description of one parameter (TcpMgrMetaParam).
class TcpMgrMetaParam : public cTcpMetaParam {
public:
    TcpMgrMetaParam(const ParamRow& row, uint32_t elements);
    bool validRange(const void* value) const override;
    bool validLength(uint32_t length) const override;
    int isa() const override { return 3; }
    const ParamRow& row() const { return row_; }
    Kind kind() const { return row_.kind; }

private:
    const ParamRow& row_;
};

// The set of all parameters (TcpMgrParams); pTcpMgrParams is its single instance.
class TcpMgrParams {
public:
    explicit TcpMgrParams(uint32_t ports);
    cTcpParam* element(uint32_t key, uint32_t index) const;
    const TcpMgrMetaParam* meta(uint32_t key) const;
    size_t size() const { return params_.size(); }
    uint32_t ports() const { return ports_; }
    const std::vector<std::shared_ptr<TcpMgrMetaParam>>& metas() const { return metas_; }
    std::recursive_mutex& mutex() { return mutex_; }

private:
    uint32_t ports_;
    std::vector<std::shared_ptr<TcpMgrMetaParam>> metas_;
    std::vector<std::unique_ptr<cTcpParam>> params_;
    mutable std::recursive_mutex mutex_;
};

extern TcpMgrParams* pTcpMgrParams;

// Address helpers: keys hold addresses in network order.
uint32_t hostOrder(uint32_t networkOrder);
uint32_t networkOrder(uint32_t hostOrderValue);
uint32_t classMask(uint32_t hostOrderAddress);
std::string dottedText(uint32_t networkOrderAddress);

// Stages the text of a key that has a form of its own (u is the text upper-cased): true when
// the key has one, its result at *result.
bool stageOwnForm(tmSession_t session, uint32_t key, const char* text, const std::string& u, uint32_t index,
                  uint32_t* result);

}  // namespace tcpmgr
