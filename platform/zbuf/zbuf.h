// Network buffers (zbufs): a chain of segments, each a window onto a block that its owner's
// free routine takes back when the segment goes. A zbuf travels between tasks as a 32-bit
// handle (table index and generation), so it fits the 32-bit words of requests and ioctl
// answers; a handle whose buffer is gone is refused, never followed.
//
// Any task may call; the table is guarded by its own lock, and free routines run outside it.
#pragma once

#include <cstdint>

typedef uint32_t ZBUF_ID;   // 0: no buffer
// Takes back a block handed over with zbufInsertBuf.
typedef void (*ZbufFreeRtn)(uint8_t* block, void* arg);

extern "C" {
// A new empty buffer, or 0 when the table is full.
ZBUF_ID zbufCreate(void);
// Frees every segment (their free routines run) and the handle; -1 for an unknown handle.
int zbufDelete(ZBUF_ID zbuf);
// Appends the first length bytes of a block of capacity bytes as one segment; free(block,
// arg) runs when it goes. -1 (nothing taken) for an unknown handle or a bad length.
int zbufInsertBuf(ZBUF_ID zbuf, uint8_t* block, int capacity, int length, ZbufFreeRtn free,
                  void* arg);
// Appends a copy of the bytes in pooled clusters; -1 when the handle is unknown.
int zbufInsertCopy(ZBUF_ID zbuf, const void* data, int length);
// Moves every segment of from to the end of to and deletes from; -1 when either is unknown.
int zbufAppend(ZBUF_ID to, ZBUF_ID from);
// Drops the first length bytes (segments emptied go, their free routines run): the bytes
// dropped, or -1.
int zbufCutFront(ZBUF_ID zbuf, int length);
// Bytes held, or -1.
int zbufLength(ZBUF_ID zbuf);
int zbufSegmentCount(ZBUF_ID zbuf);
// Copies up to length bytes from offset into out, segment by segment: the bytes copied, -1.
int zbufExtractCopy(ZBUF_ID zbuf, int offset, void* out, int length);
// The room left in the last segment's block (0 without segments, -1 for an unknown handle),
// with where it begins in *at; zbufGrowLast then counts up to that many bytes written there.
int zbufTailRoom(ZBUF_ID zbuf, uint8_t** at);
int zbufGrowLast(ZBUF_ID zbuf, int length);
// Handles in use (diagnostics, tests).
int zbufCount(void);

// Clusters of the buffer pool: a block of at least length bytes (its capacity in *capacity),
// given back by zbufClusterFree (the free routine of segments built on clusters).
uint8_t* zbufClusterGet(int length, int* capacity);
void zbufClusterFree(uint8_t* block, void* arg);
// Clusters handed out and not given back (tests).
int zbufClustersOut(void);
}

// The argument of a channel's zero-copy write: the buffer and the bytes of it to write.
struct ZbufWrite {
    ZBUF_ID zbuf;
    int32_t length;
};
