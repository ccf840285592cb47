// The IPP server's loop: the control pipes, the data channels' requests and answers, and the
// jobs, each a document pumped from its request pipe to "/dev/hlio/ipp.N" in a PJL wrapper.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/dm/dm.h"
#include "config/keys/ipp_keys.h"
#include "config/keys/pjl_keys.h"
#include "config/keys/printerlink_keys.h"
#include "config/keys/web_keys.h"
#include "platform/io/io.h"
#include "platform/ezj/ezj.h"
#include "platform/os/os.h"
#include "printerlink/printerlink.h"
#include "printservices/ipp_server.h"
#include "printservices/pjl_parse.h"
#include "printservices/printservices.h"
#include "services/zk/hlio_codes.h"
#include "services/zk/zk.h"

namespace ipp {

namespace key = printerlink::key;

// The PJL exit sequence put before the @PJL lines, so the printer takes them as commands and not
// as document data. The hex escape ends at the percent sign, which is no hex digit.
constexpr char kUel[] = "\x1b%-12345X";

// State of one running job's transfer. pending holds bytes made ready for the channel and off how
// many of them are written. An fd of -1 marks the entry as over, and run() removes it at the end
// of the pass. The job belongs to its printer's list; conn is null once the client is gone.
struct JobIo {
    IppJob* job = nullptr;
    IppConnection* conn = nullptr;
    int fd = -1;
    std::vector<uint8_t> pending;
    size_t off = 0;
    bool first = true, docEnded = false, headerSent = false, waitingEoj = false, flushed = false, textPcl = false;
    std::string back;
};

namespace {

// Channel errors that mean "not now": pumpJob() returns and tries the same bytes on a later pass.
// Another error aborts the job.
bool transient(int error) {
    return error == EAGAIN || error == hlioerr::kWriteBusy || error == hlioerr::kWriteNotActive ||
           error == hlioerr::kReadNothing || error == hlioerr::kReadNotActive || error == hlioerr::kIoctlNotActive ||
           error == hlioerr::kPrinterEoj;
}

// Returns -1 when the count cannot be had, so that callers testing for 0 do not take a failure for
// an empty pipe.
int messages(int fd) {
    int n = 0;
    return vx::ioctl(fd, FIONMSGS, reinterpret_cast<intptr_t>(&n)) == 0 ? n : -1;
}

// The pipes are set not to block, since one loop serves all clients and a read that waited would
// hold up the others.
int openPipe(const char* name, int mode) {
    const int fd = vx::open(name, mode, 0);
    if (fd >= 0) vx::ioctl(fd, vx::FIONBIO, 1);
    return fd;
}

void closeFd(int* fd) {
    if (*fd >= 0) vx::close(*fd);
    *fd = -1;
}

void append(std::vector<uint8_t>& v, const std::string& s) { v.insert(v.end(), s.begin(), s.end()); }

}  // namespace

Server::Server() {
    const uint32_t n = dmGetUint32D(key::kBpLinkSeen, 1, 0);
    ports_ = n >= 1 && n <= 3 ? int(n) : 1;
    startTick_ = tickGet();
    for (int i = 0; i < 3; ++i) {
        printers_[i].port = i;
        printers_[i].startTick = startTick_;
        printers_[i].linkState = dmGetUint32D(key::kBpState, 0, uint32_t(i));
    }
}

Server::~Server() {
    for (auto*& c : connections_) closeConnection(c);
    for (auto& p : printers_)
        for (IppJob* j : p.jobs) delete j;
}

IppPrinter* Server::printer(int port) {
    if (port < 0 || port >= ports_) return nullptr;
    printers_[port].linkState = dmGetUint32D(key::kBpState, 0, uint32_t(port));
    return &printers_[port];
}

uint32_t Server::upSeconds(const IppPrinter& p) {
    const int rate = sysClkRateGet();
    // 6000 ticks at 60 per second give 100; a rate of 0 gives 0 instead of a division by zero.
    return rate > 0 ? uint32_t(tickGet() - p.startTick) / uint32_t(rate) : 0;
}

namespace {

constexpr uint32_t kPmlWait = 2000000;   // microseconds for one PML answer
constexpr int kOidRoom = 64;
constexpr int kPmlTimedOut = -2;         // the errno of a printer that did not answer
// Table columns; jobCount() appends the printer's job id as the last number, so the pages of job 7
// are at 1.1.6.5.13.7.
const uint32_t kPagesPrinted[] = {1, 1, 6, 5, 13};
const uint32_t kSimplexSheets[] = {1, 1, 6, 5, 28, 4}, kDuplexSheets[] = {1, 1, 6, 5, 28, 5};

// The printer keeps the job-accounting table when the object after 1.1.6.5.13 lies below
// 1.1.6.5 (the printer's one PML channel answers for all its ports): 1, 0, or -1 when the
// printer did not answer (asked again next time).
int probeAccounting() {
    uint32_t oid[kOidRoom] = {};
    std::memcpy(oid, kPagesPrinted, sizeof kPagesPrinted);
    uint32_t count = 5;
    uint8_t value[256];
    if (printerlink::bpPmlGetNext(oid, &count, value, sizeof value, kPmlWait) < 0)
        return errno == kPmlTimedOut ? -1 : 0;
    // The next object tells whether the table is there: 1.1.6.5.14 gives 1, while 1.1.7 lies past
    // it and gives 0.
    return count > 4 && oid[0] == 1 && oid[1] == 1 && oid[2] == 6 && oid[3] == 5 ? 1 : 0;
}

// One count of the job's row in the accounting table; -1 when the printer has none.
int64_t jobCount(const uint32_t* table, uint32_t length, uint32_t printerJob) {
    uint32_t oid[kOidRoom] = {};
    std::memcpy(oid, table, length * sizeof *table);
    oid[length] = printerJob;
    uint8_t value[8] = {};
    const int n = printerlink::bpPmlGet(oid, length + 1, value, sizeof value, kPmlWait);
    if (n != 4) return -1;   // integers come decoded as one word of the card's order
    uint32_t v = 0;
    std::memcpy(&v, value, sizeof v);
    return v;
}

}  // namespace

bool Server::jobAccounting(IppPrinter& p) {
    // accounting is -1 for unknown, 0 for no and 1 for yes. A probe without an answer leaves -1,
    // so the next call asks again; run() sets it back to -1 when the setting changes.
    if (p.accounting < 0) {
        if (dmGetUint32D(key::kHasPjl, 0, uint32_t(p.port)) == 0 || dmGetUint32D(cKeyIppJobAcct, 0, 0) == 0)
            p.accounting = 0;
        else
            p.accounting = probeAccounting();
    }
    return p.accounting == 1;
}

// The printer's counts of a job it confirmed (its id from the end-of-job reply): pages printed,
// and the sheets as simplex plus duplex, or the pages when the printer has no simplex count.
void Server::readJobCounts(IppJob& job, uint32_t printerJob) {
    const int64_t pages = jobCount(kPagesPrinted, 5, printerJob);
    job.impressions = pages > 0 ? uint32_t(pages) : 0;
    const int64_t simplex = jobCount(kSimplexSheets, 6, printerJob);
    if (simplex < 0) {
        job.sheets = job.impressions;
        return;
    }
    const int64_t duplex = jobCount(kDuplexSheets, 6, printerJob);
    // Simplex 4 and duplex 3 make 7 sheets; a missing duplex count adds nothing.
    job.sheets = uint32_t(simplex) + uint32_t(duplex > 0 ? duplex : 0);
}

void Server::sendControl(uint32_t command, uint32_t channel, int32_t result) {
    IppCtlMsg m{};
    m.command = command;
    m.channel = channel;
    std::snprintf(m.path, sizeof m.path, "/ipp");
    m.port = 631;
    m.result = result;
    if (ctlOut_ >= 0) vx::write(ctlOut_, reinterpret_cast<const char*>(&m), sizeof m);
}

void Server::enableDisable() {
    uint32_t on = 0;
    if (dmGetUint32(cKeyTcpAppIPPCtrl, &on, 0) < 0) return;
    if (dmGetUint32D(pellKeyEmWebCtrl, 1, 0) == 0 && on == 0) on = 0;
    if (on == 0) {
        if (state_ == 2) return;
        // state_ is what the settings ask for, 5 for on and 2 for off. ctlState_ follows the
        // exchange with the web side: 1 stopped, 2 start sent, 3 started, 4 stop sent. A stop goes
        // out only from 3.
        if (ctlState_ == 3) {
            sendControl(3, 0, 0);
            ctlState_ = 4;
        }
        state_ = 2;
    } else {
        if (state_ == 5) return;
        // While a stop is still unanswered nothing is sent here; control() sends the start when
        // the reply to the stop arrives.
        if (ctlState_ == 1) {
            sendControl(1, 0, 0);
            ctlState_ = 2;
        }
        state_ = 5;
    }
}

void Server::control() {
    IppCtlMsg m{};
    for (;;) {
        const int n = vx::read(ctlIn_, reinterpret_cast<char*>(&m), sizeof m);
        if (n < int(sizeof m)) return;
        // A reply counts only in the state that waits for it. A failed start goes back to 1, the
        // state before it was sent.
        if (m.command == 2 && ctlState_ == 2) {
            if (m.result == 0) ctlState_ = 3;
            else ctlState_ = 1;
        } else if (m.command == 4 && ctlState_ == 4) {
            ctlState_ = 1;
            if (state_ == 5) {   // enabled again while the stop was under way
                sendControl(1, 0, 0);
                ctlState_ = 2;
            }
        } else if (m.command == 5) {
            // The request gets an answer in either case: -3 when the service is not started or the
            // channel is out of range, -4 when the pipes could not be opened, 0 when they are
            // open.
            int32_t result = -3;
            if (ctlState_ == 3 && m.channel >= 1 && m.channel <= kChannels) {
                openConnection(m);
                result = connections_[m.channel - 1] ? 0 : -4;
            }
            sendControl(6, m.channel, result);
        }
    }
}

void Server::openConnection(const IppCtlMsg& m) {
    IppConnection*& slot = connections_[m.channel - 1];
    // The web side reuses a channel only after it let go of it: a request still there lost
    // its client, whose drop command the reuse may have flushed.
    if (slot) {
        // The jobs are ended first: closeConnection() clears their conn, and this search would
        // find nothing afterwards.
        for (auto& io : jobs_)
            if (io->conn == slot && !io->job->finished()) endJob(*io, kAborted);
        closeConnection(slot);
    }
    auto* c = new IppConnection;
    c->channel = int(m.channel);
    c->family = m.family == 1 ? 1 : 2;
    std::memcpy(c->address, m.address, sizeof c->address - 1);
    char inData[16], outData[16], inCtl[16], outCtl[16];
    ippPipeNames(c->channel, inData, outData, inCtl, outCtl);
    c->outCtl = openPipe(outCtl, O_WRONLY_FW);
    c->inCtl = openPipe(inCtl, O_RDONLY_FW);
    c->inData = openPipe(inData, O_RDONLY_FW);
    c->outData = openPipe(outData, O_WRONLY_FW);
    // One missing pipe is enough to give up. closeConnection() closes those that did open, and the
    // slot stays null, which control() reports as -4.
    if (c->outCtl < 0 || c->inCtl < 0 || c->inData < 0 || c->outData < 0) {
        closeConnection(c);
        return;
    }
    slot = c;
}

void Server::closeConnection(IppConnection* c) {
    if (!c) return;
    // A job entry can outlive its client, so its pointer is cleared before the connection is
    // deleted.
    for (auto& io : jobs_)
        if (io->conn == c) io->conn = nullptr;
    closeFd(&c->outCtl);
    closeFd(&c->inCtl);
    closeFd(&c->inData);
    closeFd(&c->outData);
    for (auto*& slot : connections_)
        if (slot == c) slot = nullptr;
    delete c;
}

void Server::dataCommand(IppConnection* c) {
    uint32_t command = 0;
    while (c && vx::read(c->inCtl, reinterpret_cast<char*>(&command), sizeof command) == int(sizeof command)) {
        if (command == IPP_DATA_READY) {
            c->reading = true;
        } else if (command == IPP_DATA_DROPPED) {
            // The client went: its operation and its job end with it.
            for (auto& io : jobs_)
                if (io->conn == c && !io->job->finished()) endJob(*io, kAborted);
            closeConnection(c);
            // c is deleted by now, so the loop must not read its pipe again.
            return;
        }
    }
}

// The web side learns that an answer follows (data command 2), once per request.
void Server::announce(IppConnection* c) {
    // readRequest() announces an error while input is still draining, and respond() comes here
    // again later; the flag holds it to one message.
    if (c->announced) return;
    c->announced = true;
    if (messages(c->outCtl) >= 5) brantleLogError(0x280D0156, 0, 0, 0, 0, 0, 0, 0);
    const uint32_t command = IPP_DATA_ANSWER;
    vx::write(c->outCtl, reinterpret_cast<const char*>(&command), sizeof command);
}

void Server::readRequest(IppConnection* c) {
    // One static block does for all connections, since its bytes are parsed or copied before the
    // function returns.
    static uint8_t block[IPP_REQUEST_MSG];
    if (messages(c->inData) == 0) return;   // an empty pipe is no error
    const int n = vx::read(c->inData, reinterpret_cast<char*>(block), sizeof block);
    if (n < 0) {
        c->req.status = kInternalError;
        c->inputEnded = true;
    } else if (n == 0) {
        c->inputEnded = true;
    }
    if (n > 0 && !c->parsed) {
        size_t used = 0;
        const IppParser::Result r = c->parser.feed(block, size_t(n), &used);
        if (r == IppParser::kError) announce(c);   // the rest of the input is dropped
        if (r == IppParser::kDone) {
            // The block may run past the end tag into the document: with 1000 bytes read and 300
            // used, 700 are kept and nextBlock() sends them first.
            c->document.assign(block + used, block + n);
            c->parsed = true;
            requestCompleted(c);
            return;
        }
    }
    if (c->inputEnded && !c->parsed && !c->answering) {
        // Input that ended before the end tag, or an error once its input is drained.
        const uint32_t status = c->parser.result() == IppParser::kError ? c->req.status : uint32_t(kBadRequest);
        respond(c, errorResponse(c->req, uint16_t(status)));
    }
}

void Server::requestCompleted(IppConnection* c) {
    const ipp_req& r = c->req;
    const bool byPrinter = has(r.supplied, "printer-uri");
    const int port = uriPort(byPrinter ? r.printerUri : r.jobUri, ports_);
    // printer-uri decides when both URIs came. p is null without either one, or when the port is
    // not served.
    IppPrinter* p = (byPrinter || has(r.supplied, "job-uri")) ? printer(port) : nullptr;
    Answer a = processRequest(*this, p, r, c->family, c->address);
    if (a.deferred) {
        // The answer has to wait for the job's outcome: its first part is stored until endJob()
        // completes it. Setting conn below gives nextBlock() the connection to read the document
        // from.
        c->job = a.job;
        c->deferredHead = std::move(a.bytes);
        for (auto& io : jobs_)
            if (io->job == a.job) io->conn = c;
        return;
    }
    respond(c, std::move(a.bytes));
}

void Server::respond(IppConnection* c, std::vector<uint8_t> bytes) {
    announce(c);
    c->answer = std::move(bytes);
    c->answerSent = 0;
    c->answering = true;
}

void Server::writeAnswer(IppConnection* c) {
    // A piece goes out only when the pipe is empty, so one message is under way at a time. After a
    // failed write answerSent is unchanged and the same piece is tried again on a later pass.
    while (c->answering && messages(c->outData) == 0) {
        if (c->answerSent < c->answer.size()) {
            const size_t n = std::min<size_t>(IPP_ANSWER_MSG, c->answer.size() - c->answerSent);
            if (vx::write(c->outData, reinterpret_cast<const char*>(c->answer.data() + c->answerSent), n) != int(n))
                return;
            c->answerSent += n;
        } else {
            if (vx::write(c->outData, "", 0) != 0) return;   // the empty message ends the answer
            c->answering = false;
            c->done = true;
        }
    }
}

int Server::startJob(IppPrinter& p, IppJob& job) {
    p.linkState = dmGetUint32D(key::kBpState, 0, uint32_t(p.port));
    char name[32];
    std::snprintf(name, sizeof name, "/dev/hlio/ipp.%d", p.port);
    // The channel is opened only with link state 4. Otherwise, or when the open fails, the job is
    // aborted at once and gets no JobIo.
    const int fd = p.linkState == 4 ? vx::open(name, O_RDWR_FW, 0) : -1;
    if (fd < 0) {
        job.state = kAborted;
        job.completed = upSeconds(p);
        return -1;
    }
    auto io = std::make_unique<JobIo>();
    io->job = &job;
    io->fd = fd;
    job.state = kProcessing;
    jobs_.push_back(std::move(io));
    return 0;
}

void Server::cancelJob(IppJob& job) {
    // A running job has a channel to close and perhaps an answer to send, which endJob() does; a
    // waiting one just changes its state.
    for (auto& io : jobs_)
        if (io->job == &job) return endJob(*io, kCanceled);
    job.state = kCanceled;
}

// The next piece of the document for the channel; false when none is there yet.
bool Server::nextBlock(JobIo& io) {
    IppConnection* c = io.conn;
    std::vector<uint8_t> data;
    bool end = false;
    if (!c) return false;
    // Bytes left behind the request come before anything in the pipe, so they are taken ahead of
    // the end mark too.
    if (!c->document.empty()) {
        data.swap(c->document);
    } else if (c->inputEnded) {
        end = true;
    } else {
        static uint8_t block[IPP_REQUEST_MSG];
        if (messages(c->inData) == 0) return false;
        const int n = vx::read(c->inData, reinterpret_cast<char*>(block), sizeof block);
        if (n < 0) {
            endJob(io, kAborted);
            return false;
        }
        if (n == 0) c->inputEnded = end = true;
        else data.assign(block, block + n);
    }
    IppJob& job = *io.job;
    IppPrinter& p = printers_[job.port];
    io.pending.clear();
    io.off = 0;
    // The wrapper is chosen on the first data, because the text test needs bytes to look at. An
    // empty document gets no header and therefore no end-of-job command.
    if (io.first && !data.empty()) {
        io.first = false;
        const bool pcl = dmGetUint32D(key::kHasPcl, 0, uint32_t(job.port)) != 0;
        bool text = job.format == kFmtText || job.format == kFmtTextAscii;
        if (job.format == kFmtOctet) text = autoSenseTextJob(data.data(), int(data.size())) == 0;
        io.textPcl = text && pcl;
        // The header turns on job status and job ids, which the reply that readBack() waits for
        // depends on.
        if (jobAccounting(p)) {
            io.headerSent = true;
            append(io.pending, std::string(kUel) + "@PJL USTATUS JOB=ON\r\n@PJL SET JOBID=ON\r\n@PJL JOB NAME=\"" +
                                   job.pjlName + "\"\r\n");
        }
        if (io.textPcl) append(io.pending, std::string(kUel) + "\x1b&k2G");
    }
    io.pending.insert(io.pending.end(), data.begin(), data.end());
    if (end) {
        io.docEnded = true;
        // Without the header or the setting no reply is awaited, and pumpJob() completes the job
        // when the last byte is written.
        if (io.headerSent && dmGetUint32D(cKeyPjlEOJSupport, 0, 0) == 1) {
            append(io.pending, std::string(kUel) + "@PJL EOJ NAME=\"" + job.pjlName + "\"\r\n" + kUel);
            io.waitingEoj = true;
        }
        // The literal is split because E is a hex digit and would be read as part of the escape.
        if (io.textPcl) append(io.pending, "\x1b" "E");
    }
    // At the end this is true even with nothing pending, so that pumpJob() goes round again and
    // sees docEnded.
    return !io.pending.empty() || end;
}

void Server::pumpJob(JobIo& io) {
    for (;;) {
        if (io.off >= io.pending.size()) {
            if (io.docEnded) {
                if (io.waitingEoj) {
                    // Later passes come by here while the reply is outstanding; flushed keeps the
                    // flush to one.
                    if (!io.flushed) vx::ioctl(io.fd, hlioctl::kFlush, 4);
                    io.flushed = true;
                    return;   // the printer's end-of-job reply closes the job
                }
                return endJob(io, kCompleted);
            }
            if (!nextBlock(io)) return;
            continue;
        }
        const int n = vx::write(io.fd, reinterpret_cast<const char*>(io.pending.data() + io.off),
                                io.pending.size() - io.off);
        if (n < 0) {
            if (!transient(errno)) endJob(io, kAborted);
            return;
        }
        if (n == 0) return;
        // The channel may take part of a piece: 300 of 512 bytes moves off to 300, and the loop
        // offers the other 212.
        io.off += size_t(n);
    }
}

void Server::readBack(JobIo& io) {
    char piece[512];
    // At most 16 reads of 512 bytes, 8192 in all, so a printer that keeps talking cannot hold up
    // the loop.
    for (int rounds = 0; rounds < 16; ++rounds) {
        const int n = vx::read(io.fd, piece, sizeof piece);
        if (n <= 0) break;
        io.back.append(piece, size_t(n));
        // Keeps the newest 4096 bytes once more than 8192 have piled up; the end-of-job reply is
        // looked for among the latest.
        if (io.back.size() > 8192) io.back.erase(0, io.back.size() - 4096);
    }
    if (io.waitingEoj && io.off >= io.pending.size() &&
        pjl::pjlParseForEOJName(io.back.data(), int(io.back.size()), io.job->pjlName)) {
        // The reply names the printer's id of the job (job ids were asked for in its header).
        const char* id = nullptr;
        // The counts are read before endJob(), which builds the client's answer from the job.
        if (pjl::pjlParseForString(io.back.data(), "\r\nID=", int(io.back.size()), &id) && id)
            readJobCounts(*io.job, uint32_t(std::strtoul(id, nullptr, 10)));
        endJob(io, kCompleted);
    }
}

void Server::endJob(JobIo& io, int state) {
    IppJob& job = *io.job;
    if (io.fd >= 0) {
        char drain[512];
        for (int i = 0; i < 16 && vx::read(io.fd, drain, sizeof drain) > 0; ++i) {
        }
        vx::ioctl(io.fd, state == kCompleted ? hlioctl::kEoj : hlioctl::kEojAbort, 0);
        vx::close(io.fd);
        // Callers may be walking jobs_, so the entry is marked here and erased by run() later.
        io.fd = -1;
    }
    job.state = state;
    job.completed = upSeconds(printers_[job.port]);
    IppConnection* c = io.conn;
    // The answer is built after state and time are set. Clearing c->job keeps the deferred answer
    // from going out twice.
    if (c && c->job == &job) {
        respond(c, printJobAnswer(c->deferredHead, job));
        c->job = nullptr;
    }
    io.conn = nullptr;
}

void Server::run() {
    ctlIn_ = openPipe("/ipp/inCtl", O_RDONLY_FW);
    ctlOut_ = openPipe("/ipp/outCtl", O_WRONLY_FW);
    if (ctlIn_ < 0 || ctlOut_ < 0) {
        brantleLogError(0x28030069, 0, 0, 0, 0, 0, 0, 0);
        return;
    }
    if (zkNgEventOpen(&nm_) != 0) return;
    for (uint32_t k : {uint32_t(cKeyTcpAppIPPCtrl), uint32_t(pellKeyEmWebCtrl), uint32_t(key::kBpState),
                       uint32_t(cKeyIppJobAcct)})
        zkNgEventRegister(nm_, k);
    enableDisable();
    kkprintf("ipp: serving %d printer%s (state %d/%d)\n", ports_, ports_ > 1 ? "s" : "", state_, ctlState_);
    for (;;) {
        vx::fd_set r, w;
        vx::fdZero(&r);
        vx::fdZero(&w);
        int width = 0;
        auto add = [&](int fd, vx::fd_set* s) {
            if (fd < 0) return;
            vx::fdSet(fd, s);
            if (fd + 1 > width) width = fd + 1;
        };
        add(ctlIn_, &r);
        add(nm_, &r);
        for (IppConnection* c : connections_) {
            if (!c) continue;
            add(c->inCtl, &r);
            const bool parsing = c->reading && !c->parsed && !c->inputEnded;
            if (parsing) add(c->inData, &r);
            if (c->answering) add(c->outData, &w);
        }
        for (auto& io : jobs_) {
            if (io->fd < 0) continue;
            add(io->fd, &r);
            // Waits for room on the channel when bytes are pending or the job just needs closing,
            // and for input when the document is awaited. A job waiting for its end-of-job reply
            // watches reads alone.
            if (io->off < io->pending.size() || (io->docEnded && !io->waitingEoj)) add(io->fd, &w);
            else if (io->conn && !io->docEnded && io->conn->document.empty() && !io->conn->inputEnded)
                add(io->conn->inData, &r);
            else if (!io->docEnded) add(io->fd, &w);
        }
        // Half a second at most, so jobs are pumped even when no descriptor reports anything. It
        // is set anew on each pass because select may change it.
        vx::timeval t{0, 500000};
        const int n = zkSelect(width, &r, &w, nullptr, &t);
        if (n < 0) {
            // Gives up the processor for a tick, so that a lasting error does not turn into a busy
            // loop.
            taskDelay(1);
            continue;
        }
        if (vx::fdIsSet(nm_, &r)) {
            uint32_t k, v, e;
            while (zkNgEventRead(nm_, &k, &v, &e) == 0) {
                if (k == key::kBpState && e < 3) printers_[e].linkState = v;
                else if (k == cKeyIppJobAcct) for (auto& p : printers_) p.accounting = -1;
                else enableDisable();
            }
        }
        if (vx::fdIsSet(ctlIn_, &r)) control();
        for (IppConnection* c : connections_)
            if (c && vx::fdIsSet(c->inCtl, &r)) dataCommand(c);
        // The array is read again because dataCommand() may have closed connections; their slots
        // are null now.
        for (IppConnection* c : connections_) {
            if (!c) continue;
            if (c->reading && !c->parsed && !c->inputEnded && vx::fdIsSet(c->inData, &r)) readRequest(c);
        }
        for (auto& io : jobs_) {
            if (io->fd < 0) continue;
            if (vx::fdIsSet(io->fd, &r)) readBack(*io);
            // readBack() may have ended the job, hence the second look at fd. The pump runs
            // whatever select said about the channel.
            if (io->fd >= 0) pumpJob(*io);
        }
        for (IppConnection* c : connections_) {
            if (!c) continue;
            if (c->answering) writeAnswer(c);
            if (c->done) closeConnection(c);
        }
        // Erased here, outside the loops over jobs_, as endJob() can be called from within them.
        std::erase_if(jobs_, [](const std::unique_ptr<JobIo>& io) { return io->fd < 0; });
    }
}

}  // namespace ipp
