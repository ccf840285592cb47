// The object tree inside the engine.
// Private to engines/snmp/: included by its own files and tests only.
#pragma once

#include "engines/snmp/snmp_engine.h"

namespace snmp_engine {

// Exact search: the leaf that holds the name, with the number of arcs leading to it.
const MIBLEAF_S* treeFind(const OBJ_ID* name, int* matchCount);

// Calls visit(leaf, prefix arcs, prefix length, instance arcs, instance count) for the leaves
// at or after the name in OID order, the first with the name's instance part and the others
// with none, until visit returns true. Returns false when the walk ran off the tree.
using TreeVisit = bool (*)(void* ctx, const MIBLEAF_S* leaf, const OIDC_T* prefix, int plen,
                           const OIDC_T* inst, int ilen);
bool treeWalkFrom(const OBJ_ID* name, TreeVisit visit, void* ctx);

}  // namespace snmp_engine
