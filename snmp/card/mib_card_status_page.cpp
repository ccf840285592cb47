// The status-page table of the card's system group: row n is line n of the configuration
// page, produced when it is asked for, and the rows are as many as the page has lines.
#include <cstring>

#include "cfgpage/cfgpage.h"
#include "config/dm/dm.h"
#include "config/keys/cfgpage_keys.h"
#include "platform/ezj/ezj.h"
#include "snmp/card/mib_card_leaf.h"

namespace {

using namespace cardmib;

constexpr OIDC_T kIndexColumn = 1;
constexpr OIDC_T kTextColumn = 2;
// The most bytes of a row's text.
constexpr uint32_t kTextMax = 328;

uint32_t rows() {
    uint32_t n = 0;
    return dmGetUint32(cKeyConfigPageIndex, &n, 0) < 0 ? 0 : n;
}

// Answers the cell; false when the row does not exist.
bool answerCell(OIDC_T column, OIDC_T row, SNMP_PKT_S* pkt, VB_S* vb) {
    if (row < 1 || row > rows()) return false;
    if (column == kIndexColumn) {
        getproc_got_int32(pkt, vb, static_cast<int32_t>(row));
        return true;
    }
    char line[kTextMax + 1] = {};
    int n = configPageGetLine(row, line);
    if (n < 0) return false;
    answerText(pkt, vb, line, static_cast<uint32_t>(strnlen(line, kTextMax)));
    return true;
}

void pageGet(OIDC_T, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    if (tcount >= 1 && tlist[0] != kIndexColumn && tlist[0] != kTextColumn) {
        kkprintf("snmp: status page: no column %u\n", unsigned(tlist[0]));
        return getproc_error(pkt, vb, GEN_ERR);
    }
    if (tcount != 2 || !answerCell(tlist[0], tlist[1], pkt, vb)) getproc_nosuchins(pkt, vb);
}

void pageNext(OIDC_T, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    OIDC_T column = tcount > 0 ? tlist[0] : kIndexColumn, row = tcount > 1 ? tlist[1] + 1 : 1;
    if (column == 0) column = kIndexColumn, row = 1;
    // Rows past the page's end (or a row number that wraps) move on to the next column.
    for (; column <= kTextColumn; ++column, row = 1)
        if (row >= 1 && answerCell(column, row, pkt, vb)) {
            const OIDC_T instance[] = {column, row};
            return nextproc_next_instance(pkt, vb, 2, instance);
        }
    nextproc_no_next(pkt, vb);
}

}  // namespace

extern "C" int snmpMibStatusPageInit(void) {
    MIBLEAF_S ml{0, static_cast<uint8_t>(READ_ACCESS | SUBTREE_LEAF), null_test_async, pageGet, null_set_async,
                 pageNext, nullptr};
    return registerLeaf(privateName({2, 4, 3, 1, 12, 1}), ml);
}
