// File operations through the file service. Buffers outside the module heap travel through a
// temporary heap buffer, because the service sees only the heap.
#include <cerrno>
#include <cstring>

#include "platform/storage/storage.h"

namespace {

enum Word { kOperation = 0, kResult = 1, kError = 2, kArg1 = 3, kArg2 = 4, kArg3 = 5 };

// One request record in the heap, freed when done.
class Request {
public:
    explicit Request(uint32_t operation) {
        words_ = static_cast<uint32_t*>(cacheDmaMalloc(FSVC_RECORD_BYTES));
        if (words_) {
            memset(words_, 0, FSVC_RECORD_BYTES);
            words_[kOperation] = operation;
        }
    }
    ~Request() {
        if (words_) cacheDmaFree(words_);
    }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    bool ok() const { return words_ != nullptr; }
    void set(Word w, uint32_t value) { words_[w] = value; }

    // Posts the request; the error of a failed operation goes to the caller's errno.
    int post() {
        if (kifAppRequest(words_) != 0) return -1;
        int result = static_cast<int32_t>(words_[kResult]);
        if (result == -1) errno = static_cast<int>(words_[kError]);
        return result;
    }

private:
    uint32_t* words_;
};

// A heap copy of a caller's buffer when it lies outside the heap.
class HeapBuffer {
public:
    HeapBuffer(void* caller, size_t count) : caller_(caller), count_(count) {
        if (!caller || ezjInModuleHeap(caller, count)) {
            heap_ = caller;
        } else {
            temp_ = cacheDmaMalloc(count ? count : 1);
            heap_ = temp_;
        }
    }
    ~HeapBuffer() {
        if (temp_) cacheDmaFree(temp_);
    }
    HeapBuffer(const HeapBuffer&) = delete;
    HeapBuffer& operator=(const HeapBuffer&) = delete;

    bool ok() const { return heap_ != nullptr || caller_ == nullptr; }
    void* heap() const { return heap_; }
    void fillFromCaller() {
        if (temp_) memcpy(temp_, caller_, count_);
    }
    // Only the bytes that came are copied back.
    void copyToCaller(size_t got) {
        if (temp_ && got) memcpy(caller_, temp_, got < count_ ? got : count_);
    }

private:
    void* caller_;
    size_t count_;
    void* heap_ = nullptr;
    void* temp_ = nullptr;
};

int transfer(uint32_t operation, int fd, void* buffer, int count) {
    if (count < 0) {
        errno = FSVC_EINVAL;
        return -1;
    }
    HeapBuffer buf(buffer, static_cast<size_t>(count));
    Request req(operation);
    if (!req.ok() || !buf.ok()) return -1;
    if (operation == FSVC_WRITE) buf.fillFromCaller();
    req.set(kArg1, static_cast<uint32_t>(fd));
    req.set(kArg2, kifAppTranslate(buf.heap(), static_cast<size_t>(count)));
    req.set(kArg3, static_cast<uint32_t>(count));
    int result = req.post();
    if (operation == FSVC_READ && result > 0) buf.copyToCaller(static_cast<size_t>(result));
    return result;
}

}  // namespace

extern "C" {

int zjiAppOpen(const char* name, int flags, int mode) {
    if (!name) return -1;
    size_t len = strlen(name) + 1;
    HeapBuffer heapName(const_cast<char*>(name), len);
    Request req(FSVC_OPEN);
    if (!req.ok() || !heapName.ok()) return -1;
    heapName.fillFromCaller();
    req.set(kArg1, kifAppTranslate(heapName.heap(), len));
    req.set(kArg2, static_cast<uint32_t>(flags));
    req.set(kArg3, static_cast<uint32_t>(mode));
    return req.post();
}

int zjiAppClose(int fd) {
    Request req(FSVC_CLOSE);
    if (!req.ok()) return -1;
    req.set(kArg1, static_cast<uint32_t>(fd));
    return req.post();
}

int zjiAppSeek(int fd, int offset, int origin) {
    Request req(FSVC_SEEK);
    if (!req.ok()) return -1;
    req.set(kArg1, static_cast<uint32_t>(fd));
    req.set(kArg2, static_cast<uint32_t>(offset));
    req.set(kArg3, static_cast<uint32_t>(origin));
    return req.post();
}

int zjiAppIoctl(int fd, int command, void* argument) {
    // The service can reach only the heap: an argument elsewhere cannot be translated.
    if (argument && !ezjInModuleHeap(argument, 1)) {
        errno = FSVC_EFAULT;
        return -1;
    }
    Request req(FSVC_IOCTL);
    if (!req.ok()) return -1;
    req.set(kArg1, static_cast<uint32_t>(fd));
    req.set(kArg2, static_cast<uint32_t>(command));
    req.set(kArg3, kifAppTranslate(argument, 1));
    return req.post();
}

int zjiAppRead(int fd, void* buffer, int count) { return transfer(FSVC_READ, fd, buffer, count); }

int zjiAppWrite(int fd, const void* buffer, int count) {
    return transfer(FSVC_WRITE, fd, const_cast<void*>(buffer), count);
}

}  // extern "C"
