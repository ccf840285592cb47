// The channel device "/dev/hlio"'s ioctl commands and error numbers (the errno of its
// callers), shared by the device (printerlink/) and the job-stream calls of services/zk that
// drive it. Constants only; included by services/zk and the floors above it.
#pragma once

// The device's error codes (errno of the caller).
namespace hlioerr {
constexpr int kNoChannel = 2;
constexpr int kReadNotActive = 0x031f0003;
constexpr int kReadNullBuffer = 0x031f0004;
constexpr int kReadNothing = 0x031f0005;
constexpr int kReadZeroCopy = 0x031f0006;
constexpr int kWriteNullBuffer = 0x031f0008;
constexpr int kWriteNotActive = 0x031f0009;
constexpr int kZbufNotActive = 0x031f000a;
constexpr int kZbufNullArg = 0x031f000b;
constexpr int kZbufReadState = 0x031f000c;
constexpr int kZbufNothing = 0x031f000d;
constexpr int kZbufNone = 0x031f000e;
constexpr int kBadRegistration = 0x031f000f;
constexpr int kWriteBusy = 0x031f0010;
constexpr int kZbufWriteNoArg = 0x031f0011;
constexpr int kHeldExclusively = 0x031f0012;
constexpr int kCannotExclusive = 0x031f0013;
constexpr int kZbufTooLong = 0x031f0014;
constexpr int kIoctlNotActive = 0x031f0015;
constexpr int kChannelGone = 0x031f0016;
constexpr int kSoleRefused = 0x031f0017;
// Statuses of stream requests: the printer ended the job (markers 2, 3, 4), channel reset.
constexpr int kPrinterEoj = 0x031faaa1;
constexpr int kPrinterEoj3 = 0x031faaa2;
constexpr int kPrinterEoj4 = 0x031faaa3;
constexpr int kChannelReset = 0x031faaa5;
}  // namespace hlioerr

// Ioctl commands of the device.
namespace hlioctl {
constexpr int kBytesReady = 0x1;
constexpr int kWritable = 0xc;
constexpr int kLastReadJob = 0x111;
constexpr int kFreeWriteSlots = 0x20f;
constexpr int kFlush = 0xa2;
constexpr int kEoj = 0xa3;
constexpr int kEojAbort = 0xa4;
constexpr int kWriteZbuf = 0x500;
constexpr int kSetJobId = 0x1105;
constexpr int kGetJobId = 0x1106;
constexpr int kFlushRestart = 0x1104;
constexpr int kSetJobType = 0x1112;
constexpr int kSetWriteSize = 0x1200;
constexpr int kSetReadSize = 0x1202;
constexpr int kMaxWrites = 0x1208;
constexpr int kReadZbuf = 0x1501;
constexpr int kGetWriteSize = 0x2201;
constexpr int kGetReadSize = 0x2203;
constexpr int kLastError = 0x2207;
constexpr int kPreActivation = 0x1000;   // accepted before the handle is active
constexpr int kGet = 0x2000;             // the answer's status is the result
}  // namespace hlioctl
