// Channel mapping (printer request 4) and the registration of the channels with the device.
#include <cstdio>
#include <cstring>

#include "platform/ezj/ezj.h"
#include "printerlink/iio/iio_mgr.h"

namespace printerlink {

namespace {
constexpr uint32_t kMappingHeaderBytes = 16;
constexpr uint32_t kDescriptorBytes = 12;
constexpr uint32_t kServiceListOffset = 12;
constexpr uint32_t kServiceTrailerBytes = 11;
constexpr uint32_t kServiceMinLength = 13;
constexpr uint8_t kClassStream = 0;
constexpr uint8_t kClassDatagram = 1;
// The division rounds down, so only whole descriptors are counted and a full reply still fits the
// buffer.
constexpr uint8_t kMaxDescriptors = (kGpBufferBytes - kMappingHeaderBytes) / kDescriptorBytes;

void putDescriptor(uint8_t* d, uint16_t number, uint16_t headers, uint16_t max_size) {
    // Bytes 6 to 11 are not set below and stay zero.
    memset(d, 0, kDescriptorBytes);
    putLe16(d, number);
    putLe16(d + 2, headers);
    putLe16(d + 4, max_size);
}

std::string channelName(const char* format, int number) {
    // snprintf cuts a name at 15 characters plus the NUL. The formats used here need far less:
    // slot 10 gives "genst0A.0".
    char name[16];
    snprintf(name, sizeof name, format, number);
    return name;
}
}  // namespace

void IioMgr::pgpChannelMapping(Packet* p) {
    if (p->hdr.modifier) {
        transport_->setCardStatus(kCardStatusException);
        return reply(p, 2);
    }
    // Answered in place: the printer lends a buffer that holds the longest reply.
    uint32_t request_length = uint32_t(p->data.size());
    // Growing the data with zeros lets the fixed fields be read from a short request too; missing
    // ones read as 0. The old length is saved first because the service list is measured from the
    // request's real end.
    p->data.resize(kGpBufferBytes, 0);
    uint8_t* d = p->data.data();
    uint8_t cls = d[0];
    uint16_t number = getLe16(d + 4);
    uint16_t min_size = getLe16(d + 8), max_size = getLe16(d + 10);
    uint8_t* descriptors = d + kMappingHeaderBytes;
    // Stays 0 for a class that is neither stream nor datagram. The printer then gets a reply with
    // status 0 and no descriptors.
    uint8_t n = 0;
    if (cls == kClassStream) {
        // The service list sits where the descriptors go; take it before they are written.
        Packet request = *p;
        // Without the trim, map() would take the padding for part of the request and look for the
        // trailer in the wrong place.
        request.data.resize(request_length);
        n = streamChannels_.map(number, &request, descriptors);
    } else if (cls == kClassDatagram) {
        n = datagramChannels_.map(number, min_size, max_size, descriptors);
    }
    // The class, channel number and sizes are not rewritten, so the reply repeats them as the
    // printer sent them.
    d[1] = n;
    putLe16(d + 2, 0);
    putLe16(d + 6, 0);
    putLe32(d + 12, 0);
    // Two descriptors make a reply of 16 + 2 * 12 = 40 bytes.
    reply(p, 0, kMappingHeaderBytes + kDescriptorBytes * n);
}

uint8_t StreamChannels::map(uint16_t number, const Packet* p, uint8_t* descriptors) {
    // Service tasks look the table up when they hand over requests.
    std::lock_guard<std::recursive_mutex> lk(mutex_);
    // Number 0 maps all print channels at once, an XIP number maps to the table entry of the same
    // number, and other numbers take the first free general slot. The return value is the number
    // of descriptors written, 0 when nothing was mapped.
    if (number == 0) {
        int count = std::min<int>(transport_->getNumberOfPrintChannels(), kMaxDescriptors);
        for (int c = 1; c <= count; ++c) {
            StreamChannel& s = streams_[size_t(c)];
            // Starts from a default entry, so nothing from an earlier mapping of this channel
            // survives.
            s = StreamChannel{};
            s.number = c;
            s.name = qioChannelName(c);
            putDescriptor(descriptors + kDescriptorBytes * uint32_t(c - 1), uint16_t(c), 0, 0);
        }
        if (mgr_.keys()->setUint32(key::kPrintChannels, uint32_t(count)) < 0)
            mgr_.logKeyFailure("mapping", key::kPrintChannels);
        return uint8_t(count);
    }
    if (number >= chan::kXipFirst && number <= chan::kXipLast) {
        StreamChannel& s = streams_[number];
        s = StreamChannel{};
        s.number = number;
        s.name = channelName("xipst%02X.0", number);
        putDescriptor(descriptors, number, 0, 0);
        return 1;
    }
    if (p->data.size() < kServiceMinLength) return 0;
    for (int slot = chan::kGeneralFirst; slot <= chan::kGeneralLast; ++slot) {
        StreamChannel& s = streams_[size_t(slot)];
        // A nonzero number marks the slot as taken.
        if (s.number) continue;
        s.number = slot;
        s.name = channelName("genst%02X.0", slot);
        s.printer_number = number;
        s.services = ";";
        // The last 11 bytes are not part of the list. A 30-byte request has its services in bytes
        // 12 to 18; one of 13 to 23 bytes has none and is stored as ";".
        size_t end = p->data.size() >= kServiceTrailerBytes ? p->data.size() - kServiceTrailerBytes : 0;
        // Each NUL becomes a semicolon, so SCAN and FAX, each ended by a NUL, are stored as
        // ";SCAN;FAX;". The service search depends on a semicolon on both sides of a name.
        for (size_t i = kServiceListOffset; i < end; ++i)
            s.services += p->data[i] ? char(p->data[i]) : ';';
        putDescriptor(descriptors, uint16_t(slot), 0, 0);
        return 1;
    }
    return 0;
}

uint8_t DatagramChannels::map(uint16_t number, uint16_t min_size, uint16_t max_size, uint8_t* descriptors) {
    // The printer's maximum is capped at the link's own. The mapping fails if the result is under
    // the link's minimum or under the smallest size the printer accepts.
    uint32_t size = std::min<uint32_t>(max_size, chan::kDatagramMax);
    if (size < chan::kDatagramMin || size < min_size) return 0;
    uint16_t socket;
    std::lock_guard<std::recursive_mutex> lk(mutex_);
    if (number == 0) {
        socket = chan::kPmlSocket;
        if (!dgrams_.addChannel(std::make_unique<PmlRequestDgramChannel>(size))) return 0;
        // One mapping of number 0 opens both a request and a trap channel, but the reply describes
        // the request socket alone.
        dgrams_.addChannel(std::make_unique<PmlTrapDgramChannel>(size));
    } else if (number == chan::kXipControlSocket || (number >= chan::kXipFirst && number <= chan::kXipLast)) {
        socket = number;
        if (!dgrams_.addChannel(std::make_unique<XipGeneralDgramChannel>(number, size))) return 0;
    } else {
        return 0;
    }
    putDescriptor(descriptors, socket, chan::kDatagramHeaders, uint16_t(size));
    return 1;
}

const StreamChannel* StreamChannels::channel(int number) const {
    if (number <= 0 || number >= chan::kStreamTableSize || !streams_[size_t(number)].number) return nullptr;
    // Points into the table itself, so a later mapping of that entry changes what the caller sees.
    return &streams_[size_t(number)];
}

int StreamChannels::registerChannels(ChannelDevice* device) {
    int registered = 0;
    for (StreamChannel& s : streams_) {
        // Skips entries already announced, so the call can be repeated after new mappings and
        // counts only the new ones.
        if (!s.number || s.registered) continue;
        if (device) device->registerChannel(s.name, uint32_t(s.number), chan::kNoWriteLimit, true);
        s.registered = true;
        ++registered;
    }
    return registered;
}

void StreamChannels::unregisterChannels(ChannelDevice* device) {
    for (StreamChannel& s : streams_) {
        if (!s.registered) continue;
        if (device) device->unregisterChannel(uint32_t(s.number));
        // The entry keeps its number and name, so the channel stays mapped and can be registered
        // again.
        s.registered = false;
    }
}

void DatagramChannels::registerChannels(ChannelDevice* device) {
    if (!device) return;
    for (const DgramChannel* c : dgrams_.channels()) device->registerChannel(c->name, c->id, c->max_size, false);
}

void DatagramChannels::unregisterChannels(ChannelDevice* device) {
    if (!device) return;
    for (const DgramChannel* c : dgrams_.channels()) device->unregisterChannel(c->id);
}

void IioMgr::iioRegisterMappedChannels() {
    if (!device_) return;
    int type = transport_->getBackplaneType();
    // The lookup, generic and scan channels exist only on these two backplane types; menu and
    // config are registered on all of them.
    if (type == 3 || type == 5) {
        device_->registerChannel("lookupByName", chan::kLookupByName, 0, false);
        device_->registerChannel("lookupById", chan::kLookupById, 0, false);
        for (int i = 0; i < chan::kGenericCount; ++i)
            device_->registerChannel("generic", chan::kGenericFirst + uint32_t(i), 0, false);
        device_->registerChannel("scan", chan::kScan, 0, true);
    }
    device_->registerChannel("menu", chan::kMenu, 0, false);
    device_->registerChannel("config", chan::kConfig, 0, false);
}

void IioMgr::iioRegisterChannels() {
    // The flag limits stream registration to one pass while it stays set; the datagram and mapped
    // channels are announced on each call.
    if (!streams_registered_) {
        streams_registered_ = true;
        registered_streams_ += streamChannels_.registerChannels(device_);
    }
    datagramChannels_.registerChannels(device_);
    iioRegisterMappedChannels();
    // Written after the registrations, so that whoever sees this state finds the channels in
    // place.
    if (keys_->setUint32(key::kBpState, kBpRegistered) < 0) logKeyFailure("registration", key::kBpState);
    if (keys_->setUint32(key::kStatusOffline, 0) < 0) logKeyFailure("registration", key::kStatusOffline);
}

}  // namespace printerlink
