// The channels of the task "pellprui": the printer's message channels and the local clients'
// connections on 127.0.0.1 ports 9032 and 9033.
// Who includes it: printerlink/prui/ alone, and the link's tests; other folders reach the link
// through printerlink/printerlink.h only.
#pragma once

#include <memory>

#include "services/zk/zk.h"
#include "printerlink/prui/prui.h"

namespace printerlink {

class PRUI_ChannelInterface {
public:
    virtual ~PRUI_ChannelInterface() = default;
    virtual brantle_resource_t* resource() const = 0;
    virtual bool isError() const = 0;
    virtual bool isToRead() const = 0;
    virtual bool isToWrite() const = 0;
    virtual void readData(PruiContext& context) = 0;
    virtual void writeData() = 0;
    virtual bool isSocket() const { return false; }
};

constexpr uint16_t kFmpPort = 9032;
constexpr uint16_t kTestPort = 9033;

// The Flex Menu Protocol on an accepted connection of port 9032.
std::unique_ptr<PRUI_ChannelInterface> makeFmpChannel(brantle_resource_t* socket);
// The small HTTP interface on an accepted connection of port 9033.
std::unique_ptr<PRUI_ChannelInterface> makeTestChannel(brantle_resource_t* socket);
// Tells a connection beyond the limit that the task is busy, and closes it.
void pruiSendRefusal(brantle_resource_t* socket);

}  // namespace printerlink
