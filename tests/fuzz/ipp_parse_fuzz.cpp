// libFuzzer target of the IPP request parser: each input is parsed whole and again split at
// points taken from its first bytes; both must end alike, in the same record, and never read
// or write outside what they were given.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "printservices/ipp.h"

namespace {

struct Outcome {
    ipp::IppParser::Result result;
    size_t used;
    ipp::ipp_req req;
};

Outcome parse(const uint8_t* data, size_t size, const std::vector<size_t>& cuts) {
    Outcome o{ipp::IppParser::kNeedMore, 0, {}};
    ipp::IppParser parser(o.req);
    size_t at = 0;
    for (size_t i = 0; i <= cuts.size() && o.result == ipp::IppParser::kNeedMore; ++i) {
        const size_t end = i < cuts.size() ? cuts[i] : size;
        size_t used = 0;
        o.result = parser.feed(data + at, end - at, &used);
        o.used += used;
        at = end;
    }
    return o;
}

bool sameRecord(const ipp::ipp_req& a, const ipp::ipp_req& b) {
    return a.status == b.status && a.operationId == b.operationId && a.requestId == b.requestId &&
           std::memcmp(a.version, b.version, 2) == 0 && std::strcmp(a.charset, b.charset) == 0 &&
           std::strcmp(a.language, b.language) == 0 && std::strcmp(a.printerUri, b.printerUri) == 0 &&
           std::strcmp(a.jobUri, b.jobUri) == 0 && a.jobId == b.jobId && a.limit == b.limit &&
           std::strcmp(a.userName.value, b.userName.value) == 0 && std::strcmp(a.jobName.value, b.jobName.value) == 0 &&
           std::strcmp(a.documentFormat, b.documentFormat) == 0 && a.requestedGroups == b.requestedGroups &&
           std::memcmp(a.supplied.w, b.supplied.w, sizeof a.supplied.w) == 0 &&
           std::memcmp(a.requested.w, b.requested.w, sizeof a.requested.w) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first two bytes seed the split points; the rest is the request.
    const unsigned seed = unsigned(data[0]) << 8 | data[1];
    data += 2;
    size -= 2;
    const Outcome whole = parse(data, size, {});
    std::vector<size_t> cuts;
    unsigned s = seed | 1;
    for (size_t at = 0; size > 0 && cuts.size() < 64;) {
        s = s * 1103515245u + 12345u;
        at += 1 + (s >> 16) % 97;
        if (at >= size) break;
        cuts.push_back(at);
    }
    const Outcome split = parse(data, size, cuts);
    if (whole.result != split.result || whole.used != split.used || !sameRecord(whole.req, split.req)) __builtin_trap();
    if (whole.used > size) __builtin_trap();
    // The error answer of whatever was parsed stays well formed.
    const std::vector<uint8_t> answer = ipp::errorResponse(whole.req, uint16_t(whole.req.status));
    if (answer.size() < 9 || answer.back() != ipp::kTagEnd) __builtin_trap();
    return 0;
}
