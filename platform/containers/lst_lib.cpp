// The doubly linked list library under the multi-membership lists.
#include "platform/containers/containers.h"

extern "C" {

void lstInit(LIST* list) {
    list->node.next = nullptr;
    list->node.previous = nullptr;
    list->count = 0;
}

// A null previous puts the node first. The list is not circular: its ends have null links, and a
// missing neighbour means the list's own node is updated instead. In an empty list the node
// becomes both first and last.
void lstInsert(LIST* list, NODE* previous, NODE* node) {
    NODE* next = previous ? previous->next : list->node.next;
    if (previous)
        previous->next = node;
    else
        list->node.next = node;
    if (next)
        next->previous = node;
    else
        list->node.previous = node;
    node->previous = previous;
    node->next = next;
    ++list->count;
}

void lstAdd(LIST* list, NODE* node) { lstInsert(list, list->node.previous, node); }

// The node must be a member of this list, which is not checked. Its links are cleared, so a walk
// that deletes must fetch the next node beforehand.
void lstDelete(LIST* list, NODE* node) {
    if (node->previous)
        node->previous->next = node->next;
    else
        list->node.next = node->next;
    if (node->next)
        node->next->previous = node->previous;
    else
        list->node.previous = node->previous;
    node->next = node->previous = nullptr;
    --list->count;
}

NODE* lstFirst(LIST* list) { return list->node.next; }
NODE* lstLast(LIST* list) { return list->node.previous; }
NODE* lstNext(NODE* node) { return node->next; }
NODE* lstPrevious(NODE* node) { return node->previous; }
int lstCount(LIST* list) { return list->count; }

}  // extern "C"
