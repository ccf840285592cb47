// The SNMP engine's own cost per request: decode, processing over the tree and encode of a
// GET and of a GETBULK, without the network.
#include <benchmark/benchmark.h>

#include <vector>

#include "engines/snmp/snmp_engine.h"
#include "tests/support/test_host.h"

namespace {

// Times the SNMP engine on requests built in memory, with replies thrown away. Setup registers
// eight counter columns of 64 rows once per process, and request encodes a message with the
// engine's own encoder before the timed loop starts. The GET and GETBULK runs then push the same
// bytes through the packet entry again and again, which reaches the column callbacks, while the
// decode run only parses and frees.
const OIDC_T kBase[] = {1, 3, 6, 1, 9};
constexpr OIDC_T kRows = 64;

// tl holds the tc identifiers left after the column's name. The value is the row number itself:
// 1.3.6.1.9.1.3.17 leaves 17 and yields 17.
void colGet(OIDC_T, int tc, OIDC_T* tl, SNMP_PKT_S* pkt, VB_S* vb) {
    if (tc == 1 && tl[0] >= 1 && tl[0] <= kRows) return getproc_got_uint32(pkt, vb, tl[0], VT_COUNTER);
    getproc_nosuchins(pkt, vb);
}

// With no row given the walk starts at row 1, otherwise at the row after tl[0]; after row 64 the
// column reports that it has no next.
void colNext(OIDC_T, int tc, OIDC_T* tl, SNMP_PKT_S* pkt, VB_S* vb) {
    OIDC_T next = tc == 0 ? 1 : tl[0] + 1;
    if (next > kRows) return nextproc_no_next(pkt, vb);
    nextproc_next_instance(pkt, vb, 1, &next);
    getproc_got_uint32(pkt, vb, next, VT_COUNTER);
}

// Claims the full length as written, so the engine sees a successful send.
int discard(int, const uint8_t*, int length, const void*) { return length; }

void setUp() {
    static bool done = [] {
        testsupport::TestHost::get();
        for (OIDC_T col = 1; col <= 8; ++col) {
            OIDC_T name[] = {1, 3, 6, 1, 9, 1, col};
            MIBLEAF_S leaf{VT_COUNTER, READ_ACCESS, null_test_async, colGet, null_set_async, colNext, nullptr};
            snmpTreeAddLeaf(name, 7, &leaf);
        }
        SNMP_HOOKS_S hooks{};
        hooks.io_write = discard;
        snmpEngineSetHooks(&hooks);
        return true;
    }();
    (void)done;
}

std::vector<uint8_t> request(uint8_t pdu, std::vector<OIDC_T> name, int a, int b) {
    SNMP_PKT_S pkt{};
    pkt.snmp_version = SNMP_VERSION_2;
    uint8_t community[] = {'m', 'o', 'r', 'd', 'e', 'x'};
    pkt.community = {community, 6, false};
    pkt.pdu_type = pdu;
    pkt.request_id = 1;
    pkt.non_repeaters = a;
    pkt.max_repetitions = b;
    VB_S vb{};
    vb.vb_data_flags_n = VT_EMPTY;
    build_object_id(&vb.vb_obj_id, static_cast<int>(name.size()), name.data());
    // pkt only points at vb and community, both locals, so the encoding has to happen before this
    // function returns.
    pkt.pdu_vbl = {1, &vb};
    std::vector<uint8_t> out(SNMP_MAX_PACKET_SIZE);
    // Encodes into a buffer of the largest packet size, then cuts it to the length the encoder
    // returned.
    out.resize(SNMP_Encode_Packet(&pkt, out.data(), static_cast<int>(out.size())));
    return out;
}

void BM_Get(benchmark::State& state) {
    setUp();
    auto msg = request(GET_REQUEST_PDU, {1, 3, 6, 1, 9, 1, 3, 17}, 0, 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(snmpdPktProcess(static_cast<int>(msg.size()), msg.data(), nullptr, nullptr, 1));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Get);

void BM_Bulk30(benchmark::State& state) {
    setUp();
    auto msg = request(GET_BULK_REQUEST_PDU, {1, 3, 6, 1, 9}, 0, 30);
    for (auto _ : state)
        benchmark::DoNotOptimize(snmpdPktProcess(static_cast<int>(msg.size()), msg.data(), nullptr, nullptr, 1));
    // Counts variables and not requests: one column has 64 rows, enough for all 30 repetitions.
    state.SetItemsProcessed(state.iterations() * 30);
}
BENCHMARK(BM_Bulk30);

void BM_Decode(benchmark::State& state) {
    setUp();
    auto msg = request(GET_REQUEST_PDU, {1, 3, 6, 1, 2, 1, 2, 2, 1, 10, 1}, 0, 0);
    for (auto _ : state) {
        SNMP_PKT_S* p = SNMP_Decode_Plain(msg.data(), static_cast<int>(msg.size()));
        benchmark::DoNotOptimize(p);
        SNMP_Free_Packet(p);
    }
}
BENCHMARK(BM_Decode);

}  // namespace

BENCHMARK_MAIN();
