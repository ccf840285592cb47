// sendmsg and recvmsg: the message header, its buffers and its control records rebuilt in
// Linux's layout and back.

// Before the C library's headers, which make s6_addr a macro.
#include "stack/sockets/socket_api.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cstring>
#include <vector>

#include "stack/sockets/socket_blocking.h"
#include "stack/sockets/socket_numbers.h"
#include "stack/sockets/socket_table.h"

namespace stack {

namespace {

using vx::msghdr;
using vx::cmsgFirst;
using vx::cmsgNext;
using vx::cmsgLen;
using vx::cmsgSpace;
using vx::cmsgData;
using vx::socklen_t;

// The platform's numbers of the control records that are translated.
constexpr int kVxIpProtoIp = 0;
constexpr int kVxIpProtoIpv6 = 41;
constexpr int kVxIpRecvDstAddr = 7;
constexpr int kVxIpv6PktInfo = 46;
constexpr int kVxMsgCtrunc = 0x20;
constexpr int kMaxIov = 1024;
// Linux's records are larger than the firmware's; room for the same records and then some.
constexpr size_t kLinuxControlSlack = 128;

// Builds Linux's buffer list over the caller's own buffers: pointers and lengths are copied, the
// data is not, so the buffers must stay valid until the socket call returns. An empty list is
// accepted even with a null msg_iov.
bool buildIov(const msghdr* message, std::vector<::iovec>* out) {
    if (message->msg_iovlen < 0 || message->msg_iovlen > kMaxIov) return false;
    if (message->msg_iovlen > 0 && !message->msg_iov) return false;
    out->resize(size_t(message->msg_iovlen));
    for (int i = 0; i < message->msg_iovlen; ++i)
        (*out)[size_t(i)] = {message->msg_iov[i].iov_base, message->msg_iov[i].iov_len};
    return true;
}

// The firmware's control records to Linux's; false for a record Linux cannot take.
bool controlToLinux(const msghdr* message, std::vector<unsigned char>* out) {
    out->clear();
    if (!message->msg_control || message->msg_controllen <= 0) return true;
    for (vx::cmsghdr* c = cmsgFirst(message); c; c = cmsgNext(message, c)) {
        // One kind of record passes, the IPv6 packet information. Any other record, or one too
        // short for its payload, rejects the whole message, and sendmsg reports EINVAL before
        // anything is sent.
        if (c->cmsg_level != kVxIpProtoIpv6 || c->cmsg_type != kVxIpv6PktInfo ||
            size_t(c->cmsg_len) < cmsgLen(sizeof(vx::in6_pktinfo)))
            return false;
        // An offset, not a pointer, marks the record's start, because the resize may move the
        // vector's storage.
        size_t at = out->size();
        out->resize(at + CMSG_SPACE(sizeof(::in6_pktinfo)), 0);
        ::cmsghdr l{};
        // The length leaves out the padding after the payload, while the resize above includes it.
        // On 64-bit Linux that is 16 + 20 = 36 bytes against 40, so the next record starts
        // aligned.
        l.cmsg_len = CMSG_LEN(sizeof(::in6_pktinfo));
        l.cmsg_level = IPPROTO_IPV6;
        l.cmsg_type = IPV6_PKTINFO;
        memcpy(out->data() + at, &l, sizeof l);
        memcpy(out->data() + at + CMSG_LEN(0), cmsgData(c), sizeof(::in6_pktinfo));
    }
    return true;
}

// Packs records in the platform's layout into the caller's control buffer. A record that does not
// fit is left out whole and remembered as a truncation; a smaller one after it may still go in.
class ControlWriter {
public:
    explicit ControlWriter(msghdr* message)
        : base_(static_cast<unsigned char*>(message->msg_control)),
          room_(message->msg_control && message->msg_controllen > 0
                    ? size_t(message->msg_controllen) : 0) {}

    void add(int level, int type, const void* data, size_t length) {
        size_t need = cmsgLen(length);
        if (used_ + need > room_) {
            truncated_ = true;
            return;
        }
        vx::cmsghdr h{socklen_t(need), level, type};
        memcpy(base_ + used_, &h, sizeof h);
        memcpy(base_ + used_ + cmsgLen(0), data, length);
        used_ += cmsgSpace(length);
        // The padding of the last record may reach past the buffer. If a record takes 16 bytes, 20
        // with padding, and the room is 18, used_ goes to 20 and is cut to 18, so the length
        // handed back stays within the caller's buffer.
        if (used_ > room_) used_ = room_;
    }
    size_t used() const { return used_; }
    bool truncated() const { return truncated_; }

private:
    unsigned char* base_;
    size_t room_;
    size_t used_ = 0;
    bool truncated_ = false;
};

// Rewrites what the kernel delivered as records the firmware knows. Records of other kinds are
// dropped without a sign. The buffer's capacity is read from msg_controllen first, and the field
// is then replaced by the bytes used.
void controlFromLinux(::msghdr* linux, msghdr* message, int* flags) {
    ControlWriter w(message);
    for (::cmsghdr* c = CMSG_FIRSTHDR(linux); c; c = CMSG_NXTHDR(linux, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO &&
            c->cmsg_len >= CMSG_LEN(sizeof(::in_pktinfo))) {
            ::in_pktinfo info;
            memcpy(&info, CMSG_DATA(c), sizeof info);
            // The destination address of the datagram's header.
            w.add(kVxIpProtoIp, kVxIpRecvDstAddr, &info.ipi_addr, sizeof info.ipi_addr);
        } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO &&
                   c->cmsg_len >= CMSG_LEN(sizeof(::in6_pktinfo))) {
            w.add(kVxIpProtoIpv6, kVxIpv6PktInfo, CMSG_DATA(c), sizeof(::in6_pktinfo));
        }
    }
    message->msg_controllen = socklen_t(w.used());
    // Truncation can happen in the kernel's buffer or in the caller's smaller one; either sets the
    // flag. recvmsg takes the kernel's bit out of the flags beforehand, so this test decides.
    if (w.truncated() || (linux->msg_flags & MSG_CTRUNC)) *flags |= kVxMsgCtrunc;
}

}  // namespace

}  // namespace stack

namespace vx {

using stack::Call;
using stack::fail;
using stack::failWith;

cmsghdr* cmsgFirst(const msghdr* message) {
    if (!message->msg_control || size_t(message->msg_controllen) < sizeof(cmsghdr))
        return nullptr;
    return static_cast<cmsghdr*>(message->msg_control);
}

// Steps by the aligned record length and stops when a whole header no longer fits. A length of
// zero or less also ends the walk; a zero would otherwise return the same record for ever.
cmsghdr* cmsgNext(const msghdr* message, cmsghdr* c) {
    auto* base = static_cast<unsigned char*>(message->msg_control);
    auto* next = reinterpret_cast<unsigned char*>(c) + cmsgAlign(size_t(c->cmsg_len));
    if (c->cmsg_len <= 0 || next + sizeof(cmsghdr) > base + message->msg_controllen)
        return nullptr;
    return reinterpret_cast<cmsghdr*>(next);
}

long sendmsg(int fd, const msghdr* message, int flags) {
    if (stack::familyOpsOfDescriptor(fd)) return failWith(stack::kVxEopnotsupp);
    if (!message) return failWith(stack::kVxEfault);
    if (stack::stackStateGate(fd, static_cast<const vx::sockaddr*>(message->msg_name)) != 0) return -1;
    std::vector<::iovec> iov;
    std::vector<unsigned char> control;
    if (!stack::buildIov(message, &iov) || !stack::controlToLinux(message, &control))
        return failWith(stack::kVxEinval);
    sockaddr_storage name{};
    unsigned nameLength = 0;
    if (message->msg_name &&
        !stack::addressToLinux(static_cast<const vx::sockaddr*>(message->msg_name),
                               message->msg_namelen, reinterpret_cast<::sockaddr*>(&name),
                               &nameLength))
        return -1;
    ::msghdr l{};
    l.msg_name = message->msg_name ? &name : nullptr;
    l.msg_namelen = nameLength;
    l.msg_iov = iov.data();
    l.msg_iovlen = iov.size();
    l.msg_control = control.empty() ? nullptr : control.data();
    l.msg_controllen = control.size();
    // Without MSG_NOSIGNAL a send on a broken stream connection would raise SIGPIPE, which ends
    // the process by default; with it the caller gets EPIPE.
    int linuxFlags = stack::messageFlagsToLinux(flags) | MSG_NOSIGNAL;
    ssize_t n = stack::blocking([&] { return ::sendmsg(fd, &l, linuxFlags); });
    return n >= 0 ? long(n) : fail(Call::Transfer);
}

long recvmsg(int fd, msghdr* message, int flags) {
    if (stack::familyOpsOfDescriptor(fd)) return failWith(stack::kVxEopnotsupp);
    if (!message) return failWith(stack::kVxEfault);
    std::vector<::iovec> iov;
    if (!stack::buildIov(message, &iov)) return failWith(stack::kVxEinval);
    sockaddr_storage name{};
    std::vector<unsigned char> control;
    // Twice the caller's size plus 128: a 40-byte buffer gives the kernel 208 bytes to write its
    // larger records in.
    if (message->msg_control && message->msg_controllen > 0)
        control.resize(size_t(message->msg_controllen) * 2 + stack::kLinuxControlSlack);
    ::msghdr l{};
    l.msg_name = message->msg_name ? &name : nullptr;
    l.msg_namelen = message->msg_name ? sizeof name : 0;
    l.msg_iov = iov.data();
    l.msg_iovlen = iov.size();
    l.msg_control = control.empty() ? nullptr : control.data();
    l.msg_controllen = control.size();
    int linuxFlags = stack::messageFlagsToLinux(flags);
    ssize_t n = stack::blocking([&] { return ::recvmsg(fd, &l, linuxFlags); });
    if (n < 0) return fail(Call::Transfer);
    int outFlags = stack::messageFlagsFromLinux(l.msg_flags & ~MSG_CTRUNC);
    if (message->msg_name) {
        // msg_namelen goes in as the room for the address and comes out as its full size, which
        // can be larger than what was copied.
        stack::addressFromLinux(reinterpret_cast<::sockaddr*>(&name), l.msg_namelen,
                                static_cast<vx::sockaddr*>(message->msg_name),
                                &message->msg_namelen);
    }
    if (message->msg_control) stack::controlFromLinux(&l, message, &outFlags);
    else message->msg_controllen = 0;
    message->msg_flags = outFlags;
    return long(n);
}

}  // namespace vx
