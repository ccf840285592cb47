// The IPP server of task "ipp": the control handler, the connections of the data channels and
// the jobs on the printers' channels, all driven by one select loop.
// Private to printservices.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "printservices/ipp.h"
#include "printservices/printservices.h"

namespace ipp {

struct JobIo;

constexpr int kChannels = 6;

// One request and its answer on a data channel.
struct IppConnection {
    int channel = 0;
    int inCtl = -1, outCtl = -1, inData = -1, outData = -1;
    int family = 1;
    char address[128] = {};
    ipp_req req;
    IppParser parser{req};
    bool reading = false, inputEnded = false, parsed = false;
    std::vector<uint8_t> document;   // bytes after the end tag, not taken by the job yet
    IppJob* job = nullptr;
    std::vector<uint8_t> deferredHead;
    std::vector<uint8_t> answer;
    size_t answerSent = 0;
    bool answering = false, endSent = false, announced = false, done = false;
};

class Server : public IppServer {
public:
    Server();
    ~Server() override;
    void run();

    IppPrinter* printer(int port) override;
    int ports() override { return ports_; }
    uint32_t upSeconds(const IppPrinter& p) override;
    int startJob(IppPrinter& p, IppJob& job) override;
    void cancelJob(IppJob& job) override;
    bool jobAccounting(IppPrinter& p) override;
    void readJobCounts(IppJob& job, uint32_t printerJob);

private:
    void sendControl(uint32_t command, uint32_t channel, int32_t result);
    void enableDisable();
    void control();
    void openConnection(const IppCtlMsg& m);
    void closeConnection(IppConnection* c);
    void dataCommand(IppConnection* c);
    void readRequest(IppConnection* c);
    void requestCompleted(IppConnection* c);
    void respond(IppConnection* c, std::vector<uint8_t> bytes);
    void writeAnswer(IppConnection* c);
    void announce(IppConnection* c);
    // Jobs.
    void pumpJob(JobIo& io);
    void readBack(JobIo& io);
    void endJob(JobIo& io, int state);
    bool nextBlock(JobIo& io);

    int ports_ = 1;
    int ctlIn_ = -1, ctlOut_ = -1, nm_ = -1;
    int state_ = 2;        // 2 disabled, 5 listening
    int ctlState_ = 1;     // 1 idle, 2 listen asked, 3 listening, 4 stop asked
    IppPrinter printers_[3];
    IppConnection* connections_[kChannels] = {};
    std::vector<std::unique_ptr<JobIo>> jobs_;
    uint32_t startTick_ = 0;
};

}  // namespace ipp
