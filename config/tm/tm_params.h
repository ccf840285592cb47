// Staged parameters of a session, shared with the TCP/IP parameter tables: a meta parameter
// describes a value (key, type, lengths, element count, initial value, validators) and a
// parameter holds one value of it.
// Private to config/tm/: included by its own files and tests only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "config/tm/tm_types.h"

class cTcpMetaParam {
public:
    cTcpMetaParam(uint32_t key, zkDatatype_t type, int multi, const void* initial,
                  uint32_t initialLength, uint32_t length, uint32_t maxLength, uint32_t count);
    virtual ~cTcpMetaParam() = default;

    virtual uint32_t getKey() const { return key_; }
    virtual zkDatatype_t getDataType() const { return type_; }
    virtual int getMultiBit() const { return multi_; }
    virtual uint32_t getNumObjs() const { return count_; }
    virtual uint32_t getLength() const { return length_; }
    virtual uint32_t getMaxLength() const { return maxLength_; }
    virtual bool validRange(const void* value) const;
    virtual bool validLength(uint32_t length) const;
    virtual const std::vector<uint8_t>& getInitValue() const { return initial_; }
    virtual int isa() const { return 2; }

    static bool validIpPort(const void*) { return true; }
    static bool validString(const void*) { return true; }

private:
    uint32_t key_;
    zkDatatype_t type_;
    int multi_;
    std::vector<uint8_t> initial_;
    uint32_t maxLength_;
    uint32_t count_;
    uint32_t length_;
};

// A data-manager key staged in a session.
class cDmMetaParam : public cTcpMetaParam {
public:
    enum { kMaxLength = 4096 };
    cDmMetaParam(uint32_t key, zkDatatype_t type, int multi, uint32_t length);
    bool validRange(const void*) const override { return true; }
    bool validLength(uint32_t length) const override { return length <= kMaxLength; }
    int isa() const override { return 1; }
};

class cTcpParam {
public:
    // A composite when the meta parameter has two or more elements, else element 0.
    static std::unique_ptr<cTcpParam> create(std::shared_ptr<cTcpMetaParam> meta);
    static std::unique_ptr<cTcpParam> create(std::shared_ptr<cTcpMetaParam> meta,
                                             uint32_t index);
    virtual ~cTcpParam() = default;

    // Copies the value out: its length, or TM_E_LENGTH when the buffer is too short.
    virtual uint32_t tcpGet(void* buffer, uint32_t bufferLength, uint32_t* length) const;
    // TM_OK, TM_E_LENGTH (length refused) or TM_E_INVALID (value refused).
    virtual uint32_t tcpSet(const void* value, uint32_t length);
    virtual const void* getValue() const { return value_.data(); }
    virtual uint32_t getIndex() const { return index_; }
    virtual cTcpParam* operator[](uint32_t i);

    uint32_t length() const { return length_; }
    const cTcpMetaParam& meta() const { return *meta_; }

protected:
    cTcpParam(std::shared_ptr<cTcpMetaParam> meta, uint32_t index);

private:
    uint32_t length_;
    uint32_t index_;
    std::shared_ptr<cTcpMetaParam> meta_;
    std::vector<uint8_t> value_;
};

class cTcpCompositeParam : public cTcpParam {
public:
    explicit cTcpCompositeParam(std::shared_ptr<cTcpMetaParam> meta);
    cTcpParam* operator[](uint32_t i) override;

private:
    std::vector<std::unique_ptr<cTcpParam>> elements_;
};

// The staged parameters of a session and its configurator value.
class cTcpParams {
public:
    enum { kInitialCapacity = 200 };
    explicit cTcpParams(uint32_t configurator);
    virtual ~cTcpParams() = default;

    cTcpParam* find(uint32_t key, uint32_t index) const;
    void append(std::unique_ptr<cTcpParam> param) { params_.push_back(std::move(param)); }
    void clear() { params_.clear(); }
    const std::vector<std::unique_ptr<cTcpParam>>& params() const { return params_; }
    uint32_t configuratorValue() const { return configuratorValue_; }

private:
    std::vector<std::unique_ptr<cTcpParam>> params_;
    uint32_t configuratorValue_;
};
