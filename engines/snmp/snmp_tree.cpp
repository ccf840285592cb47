// The object tree: interior nodes keep their children in ascending arc order.
#include "engines/snmp/snmp_tree.h"

#include <mutex>

#include <algorithm>
#include <memory>
#include <vector>

#include "engines/snmp/snmp_private.h"

namespace snmp_engine {
namespace {

// A node is either a leaf or an interior node, never both: snmpTreeAddLeaf refuses to put a leaf
// above or below another. Children are held by pointer, so a node keeps its address when the
// vector around it grows or shifts.
struct Node {
    OIDC_T arc = 0;
    bool isLeaf = false;
    MIBLEAF_S leaf{};
    std::vector<std::unique_ptr<Node>> children;

    // The binary search relies on the children being sorted by arc.
    Node* child(OIDC_T a) const {
        auto it = std::lower_bound(children.begin(), children.end(), a,
                                   [](const std::unique_ptr<Node>& n, OIDC_T v) { return n->arc < v; });
        return (it != children.end() && (*it)->arc == a) ? it->get() : nullptr;
    }
};

Node& root() {
    static Node r;
    return r;
}

// One prefix buffer serves the whole walk and is overwritten as it proceeds, so a visitor must
// copy what it wants to keep. A visitor returning true ends the walk.
struct WalkState {
    TreeVisit visit;
    void* ctx;
    OIDC_T prefix[MAX_OID_COUNT];
};

// Visits every leaf below node in order; depth arcs of the prefix are filled in already.
bool walkAll(WalkState& s, const Node& node, int depth) {
    for (const auto& c : node.children) {
        if (depth >= MAX_OID_COUNT) return false;
        s.prefix[depth] = c->arc;
        if (c->isLeaf) {
            // No instance is passed, which asks the leaf for its first one.
            if (s.visit(s.ctx, &c->leaf, s.prefix, depth + 1, nullptr, 0)) return true;
        } else if (walkAll(s, *c, depth + 1)) {
            return true;
        }
    }
    return false;
}

bool walkFrom(WalkState& s, const Node& node, const OBJ_ID* name, int depth) {
    // The name ends at this interior node, so everything below it comes later in order.
    if (depth >= name->num_components) return walkAll(s, node, depth);
    OIDC_T want = name->component[depth];
    auto it = std::lower_bound(node.children.begin(), node.children.end(), want,
                               [](const std::unique_ptr<Node>& n, OIDC_T v) { return n->arc < v; });
    for (; it != node.children.end(); ++it) {
        const Node& c = **it;
        s.prefix[depth] = c.arc;
        if (c.arc == want) {
            if (c.isLeaf) {
                // Zero when the name is exactly the leaf's own, without an instance.
                int ilen = name->num_components - depth - 1;
                if (s.visit(s.ctx, &c.leaf, s.prefix, depth + 1, name->component + depth + 1, ilen))
                    return true;
            } else if (walkFrom(s, c, name, depth + 1)) {
                return true;
            }
        } else if (c.isLeaf) {
            if (s.visit(s.ctx, &c.leaf, s.prefix, depth + 1, nullptr, 0)) return true;
        } else if (walkAll(s, c, depth + 1)) {
            return true;
        }
    }
    return false;
}

}  // namespace

const MIBLEAF_S* treeFind(const OBJ_ID* name, int* matchCount) {
    const Node* n = &root();
    for (int i = 0; i < name->num_components; ++i) {
        n = n->child(name->component[i]);
        if (!n) return nullptr;
        if (n->isLeaf) {
            *matchCount = i + 1;
            return &n->leaf;
        }
    }
    return nullptr;
}

// Takes no lock itself; the caller holds engineLock. A visitor must not add or remove leaves,
// since those calls take the same lock exclusively.
bool treeWalkFrom(const OBJ_ID* name, TreeVisit visit, void* ctx) {
    WalkState s{visit, ctx, {}};
    return walkFrom(s, root(), name, 0);
}

}  // namespace snmp_engine

using snmp_engine::Node;

extern "C" int snmpTreeAddLeaf(const OIDC_T* arcs, int count, const MIBLEAF_S* leaf) {
    if (count <= 0 || count > MAX_OID_COUNT || !leaf) return -1;
    std::unique_lock<std::shared_mutex> hold(snmp_engine::engineLock());
    Node* n = &snmp_engine::root();
    for (int i = 0; i < count; ++i) {
        if (n->isLeaf) return -1;  // inside another leaf
        Node* c = n->child(arcs[i]);
        if (!c) {
            auto fresh = std::make_unique<Node>();
            fresh->arc = arcs[i];
            c = fresh.get();
            // Inserting at the lower bound keeps the arcs ascending, which both the searches and
            // the GETNEXT order depend on.
            auto it = std::lower_bound(n->children.begin(), n->children.end(), arcs[i],
                                       [](const std::unique_ptr<Node>& x, OIDC_T v) { return x->arc < v; });
            n->children.insert(it, std::move(fresh));
        }
        n = c;
    }
    // Refuses a duplicate leaf and a name that already has leaves below it. A path that needed new
    // nodes ends in an empty one and passes, so a refusal leaves no stray nodes behind.
    if (n->isLeaf || !n->children.empty()) return -1;
    n->isLeaf = true;
    // The descriptor is copied, so the caller's structure need not outlive the call.
    n->leaf = *leaf;
    return 0;
}

extern "C" int snmpTreeRemoveLeaf(const OIDC_T* arcs, int count) {
    std::unique_lock<std::shared_mutex> hold(snmp_engine::engineLock());
    // path[i] is the node reached after i arcs, with the root at 0. The root is never a leaf, so a
    // count of 0 fails below.
    std::vector<Node*> path{&snmp_engine::root()};
    for (int i = 0; i < count; ++i) {
        Node* c = path.back()->child(arcs[i]);
        if (!c) return -1;
        path.push_back(c);
    }
    if (!path.back()->isLeaf) return -1;
    // Remove the leaf and every interior node it leaves empty.
    for (int i = count; i >= 1; --i) {
        Node* parent = path[i - 1];
        // Removing 1.3.1 while 1.3.2 exists erases the leaf, then stops at 1.3 because it still
        // has a child. Going from the leaf upwards means each node is checked after its child is
        // gone, and no freed node is touched again.
        if (i < count && !path[i]->children.empty()) break;
        auto& ch = parent->children;
        ch.erase(std::remove_if(ch.begin(), ch.end(),
                                [&](const std::unique_ptr<Node>& x) { return x.get() == path[i]; }),
                 ch.end());
    }
    return 0;
}

extern "C" void snmpTreeClear(void) {
    std::unique_lock<std::shared_mutex> hold(snmp_engine::engineLock());
    // The root itself stays, so leaves can be added again afterwards.
    snmp_engine::root().children.clear();
}
