#include "config/tm/tm_params.h"

#include <algorithm>
#include <cstring>

cTcpMetaParam::cTcpMetaParam(uint32_t key, zkDatatype_t type, int multi, const void* initial,
                             uint32_t initialLength, uint32_t length, uint32_t maxLength,
                             uint32_t count)
    : key_(key), type_(type), multi_(multi), maxLength_(maxLength), count_(count),
      length_(length) {
    const auto* p = static_cast<const uint8_t*>(initial);
    if (p) initial_.assign(p, p + initialLength);
}

bool cTcpMetaParam::validRange(const void*) const { return true; }
bool cTcpMetaParam::validLength(uint32_t) const { return true; }

cDmMetaParam::cDmMetaParam(uint32_t key, zkDatatype_t type, int multi, uint32_t length)
    : cTcpMetaParam(key, type, multi, std::vector<uint8_t>(length + 1, 0).data(), length + 1,
                    length, length, 1) {}

cTcpParam::cTcpParam(std::shared_ptr<cTcpMetaParam> meta, uint32_t index)
    : length_(meta->getLength()), index_(index), meta_(std::move(meta)),
      value_(meta_->getInitValue()) {
    value_.resize(std::max<size_t>(value_.size(), meta_->getMaxLength()), 0);
}

std::unique_ptr<cTcpParam> cTcpParam::create(std::shared_ptr<cTcpMetaParam> meta) {
    if (meta->getNumObjs() >= 2) return std::make_unique<cTcpCompositeParam>(std::move(meta));
    return create(std::move(meta), 0);
}

std::unique_ptr<cTcpParam> cTcpParam::create(std::shared_ptr<cTcpMetaParam> meta,
                                             uint32_t index) {
    return std::unique_ptr<cTcpParam>(new cTcpParam(std::move(meta), index));
}

uint32_t cTcpParam::tcpGet(void* buffer, uint32_t bufferLength, uint32_t* length) const {
    if (bufferLength < length_) return TM_E_LENGTH;
    std::memcpy(buffer, value_.data(), length_);
    if (length) *length = length_;
    return TM_OK;
}

uint32_t cTcpParam::tcpSet(const void* value, uint32_t length) {
    if (!meta_->validLength(length)) return TM_E_LENGTH;
    if (!meta_->validRange(value)) return TM_E_INVALID;
    // A later value of the same key may be longer than the first one staged; a string keeps
    // room for its terminator.
    if (value_.size() < size_t(length) + 1) value_.resize(size_t(length) + 1, 0);
    std::memcpy(value_.data(), value, length);
    value_[length] = 0;
    length_ = length;
    return TM_OK;
}

cTcpParam* cTcpParam::operator[](uint32_t i) { return i == 0 ? this : nullptr; }

cTcpCompositeParam::cTcpCompositeParam(std::shared_ptr<cTcpMetaParam> meta)
    : cTcpParam(meta, 0) {
    for (uint32_t i = 0; i < meta->getNumObjs(); ++i) elements_.push_back(create(meta, i));
}

cTcpParam* cTcpCompositeParam::operator[](uint32_t i) {
    return i < elements_.size() ? elements_[i].get() : nullptr;
}

cTcpParams::cTcpParams(uint32_t configurator) : configuratorValue_(configurator) {
    params_.reserve(kInitialCapacity);
}

cTcpParam* cTcpParams::find(uint32_t key, uint32_t index) const {
    for (const auto& p : params_)
        if (p->meta().getKey() == key && p->getIndex() == index) return p.get();
    return nullptr;
}
