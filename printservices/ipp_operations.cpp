// The six operations: the checks every request passes, each operation's own rules and
// statuses, and the attributes they answer with.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "config/dm/dm.h"
#include "config/keys/ipconfig_keys.h"
#include "config/keys/printerlink_keys.h"
#include "config/keys/snmp_keys.h"
#include "printservices/ipp.h"

namespace ipp {

namespace key = printerlink::key;

// A job counts as active while its state is below kCanceled, so this depends on the numeric order
// of the states. printJob refuses a new job while the count is not zero, and getPrinterAttributes
// derives printer-is-accepting-jobs from it.
int IppPrinter::activeJobs() const {
    int n = 0;
    for (const IppJob* j : jobs) n += j->state < kCanceled;
    return n;
}

// The job stays owned by the printer's list: printJob may delete it later to make room, so the
// pointer should not be kept across requests. An unknown id gives nullptr.
IppJob* IppPrinter::job(uint32_t id) const {
    for (IppJob* j : jobs)
        if (j->id == id) return j;
    return nullptr;
}

// Maps a media type to a format code, 0 meaning not supported. A missing or empty type counts as
// application/octet-stream, so a client need not send one. The listed names must match exactly,
// letter case included, which is why the charset form appears both with and without the space.
uint32_t ipp_Doc_Format_Check(const char* format) {
    if (!format || !*format) return kFmtOctet;
    static const struct {
        const char* name;
        uint32_t code;
    } kFormats[] = {{"text/plain", kFmtText},
                    {"text/plain; charset=US-ASCII", kFmtTextAscii},
                    {"text/plain;charset=US-ASCII", kFmtTextAscii},
                    {"application/postscript", kFmtPostScript},
                    {"application/octet-stream", kFmtOctet}};
    for (const auto& f : kFormats)
        if (std::strcmp(format, f.name) == 0) return f.code;
    // PCL's registered media type lies in a maker's vendor tree: "application/vnd.", the
    // maker's name, then "-PCL".
    constexpr char kVendorTree[] = "application/vnd.", kPclEnd[] = "-pcl";
    const size_t n = std::strlen(format);
    // The prefix has 16 characters and the ending 4. sizeof kVendorTree is 17 with its zero byte,
    // so n must exceed 20: at least one character has to stand between the two.
    // application/vnd.-pcl, 20 long, is refused. Only the ending is compared without regard to
    // case.
    if (std::strncmp(format, kVendorTree, sizeof kVendorTree - 1) == 0 && n > sizeof kVendorTree + 3 &&
        strcasecmp(format + n - (sizeof kPclEnd - 1), kPclEnd) == 0)
        return kFmtPcl;
    return 0;
}

// Ports count from 0 inside and from 1 in the URI, so port 0 becomes /ipp/port1. Family 1 puts the
// address in plainly; other values get the square brackets that a URI needs around an IPv6
// address.
std::string printerUri(int port, int family, const char* address) {
    char path[24];
    std::snprintf(path, sizeof path, "/ipp/port%1d", port + 1);
    if (family == 1) return std::string("ipp://") + address + path;
    return std::string("ipp://[") + address + "]" + path;
}

// Gives the 0-based port a URI names, or -1 for one that does not exist. With two ports,
// /ipp/port2 gives 1 and /ipp/port3 gives -1. No /port at all, or one without a number, means port
// 0.
int uriPort(const char* uri, int ports) {
    const char* p = std::strstr(uri, "/port");
    if (!p) return 0;
    p += 5;
    const bool end = *p == 0 || *p == '/';
    // Leaving here for a bare /port also keeps the test of p[1] from reading past the string's
    // end.
    if (end) return 0;
    const char digit = p[0];
    if (p[1] != 0 && p[1] != '/') return -1;
    if (digit == '1') return 0;
    if (digit == '2' && ports >= 2) return 1;
    if (digit == '3' && ports >= 3) return 2;
    return -1;
}

// Works out state and reason from the port's status keys. The first cause found decides: the flag
// table in its order, then link state, offline status and a missing device id. A cause gives state
// 5, which is stopped in IPP; without one the printer's own state is passed on.
void getPrinterState(const IppPrinter& p, int* state, std::string* reason) {
    const int el = p.port;
    auto k = [&](uint32_t id) { return dmGetUint32D(id, 0, uint32_t(el)); };
    const bool errorsCount = k(key::kStatusError) != 0 || k(key::kStatusAttention) != 0;
    const struct {
        uint32_t id;
        uint32_t value;   // 0: any non-zero value
        const char* reason;
    } kFlags[] = {
        {key::kStatusPaper, 0, "media-empty-error"},   {key::kStatusByte8, 0, "media-jam-error"},
        {key::kStatusToner, 2, "toner-empty-error"},   {key::kStatusToner, 3, "toner-empty-error"},
        {key::kStatusByte8 + 2, 0, "other-error"},     {key::kStatusByte8 + 3, 0, "spool-area-full-error"},
        {key::kStatusByte8 + 7, 0, "door-open-error"}, {key::kStatusByte8 + 9, 0, "other-error"},
    };
    const char* found = nullptr;
    if (errorsCount)
        for (const auto& f : kFlags) {
            const uint32_t v = k(f.id);
            // A zero value in the table accepts any non-zero status. Toner is listed with 2 and 3
            // because its status 1 is only the low-toner warning set at the end and does not count
            // as a cause for stopping.
            if (f.value ? v == f.value : v != 0) {
                found = f.reason;
                break;
            }
        }
    char id[1024] = {};
    if (!found && p.linkState != 4) found = "shutdown-error";
    if (!found && k(key::kStatusOffline) != 0) found = "paused-error";
    if (!found && (dmGetString(key::kDeviceId, id, sizeof id, uint32_t(el)) < 0 || id[0] == 0)) found = "shutdown-error";
    if (found) {
        *state = 5;
        *reason = found;
    } else {
        *state = p.state;
        *reason = p.state == 5 ? "paused-error" : "none";
    }
    if (k(key::kStatusToner) == 1) *reason = "toner-low-warning";
}

namespace {

// Checks that each lead byte is followed by the continuation bytes it announces. For C3 A9, C3
// shifted right by 5 is 6, so one more byte is due, and A9 shifted by 6 is 2, as it must be. A
// string cut off inside a character fails on its zero byte, so the loop does not run past the end.
bool validUtf8(const char* s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s);
    while (*p) {
        int n = *p < 0x80 ? 0 : (*p >> 5) == 6 ? 1 : (*p >> 4) == 14 ? 2 : (*p >> 3) == 30 ? 3 : -1;
        if (n < 0) return false;
        ++p;
        while (n-- > 0)
            if ((*p++ >> 6) != 2) return false;
    }
    return true;
}

// The operation being answered: its status so far and what it reports as unsupported.
struct Op {
    const ipp_req& req;
    IppServer& server;
    IppPrinter* printer;
    int family;
    const char* address;
    uint16_t status = kOk;
    IppBitmap unsupported;
    bool error = false;

    // The first failure keeps its status. Checks can therefore run on after an error without
    // hiding its cause, and their order in an operation decides what the client is told.
    void failWith(uint16_t s) {
        if (!error) status = s, error = true;
    }
    bool sup(const char* name, bool forJob = false) const { return has(req.supplied, name, forJob); }
    // The name must be in the table, because rowBit does not check the row it is given. Where a
    // name has two rows, the operation row is marked.
    void markUnsupported(const char* name) {
        int w;
        uint32_t m;
        rowBit(rowByName(name), &w, &m);
        if (w >= 0) unsupported.w[w] |= m;
    }
    bool anyUnsupported() const {
        for (uint32_t w : unsupported.w)
            if (w) return true;
        return false;
    }

    // Common checks, the first failure deciding.
    void validateRequest() {
        if (!sup("attributes-charset")) return failWith(kBadRequest);
        if (std::strcmp(req.charset, "utf-8") != 0 && std::strcmp(req.charset, "us-ascii") != 0)
            return failWith(kCharsetNotSupported);
        if (!sup("attributes-natural-language") || req.language[0] == 0) return failWith(kBadRequest);
        if (!responseAscii(req) && (!validUtf8(req.jobName.value) || !validUtf8(req.userName.value)))
            return failWith(kBadRequest);
        // Tested last, so a request with a bad charset as well is answered for the charset. Only
        // the major version matters here; validateJob looks at the minor one.
        if (req.version[0] != 1) return failWith(kVersionNotSupported);
    }
    uint32_t docFormat() {
        const uint32_t f = ipp_Doc_Format_Check(req.documentFormat);
        if (!f) failWith(kFormatNotSupported);
        return f;
    }
    void anyOf(std::initializer_list<const char*> names) {
        for (const char* n : names)
            if (sup(n)) return failWith(kBadRequest);
    }
    // Exactly one of "job-uri" and "job-id"; the job's id, 0 after a failure.
    uint32_t validateJobUri() {
        const bool uri = sup("job-uri"), id = sup("job-id");
        // Equality covers both wrong cases at once: neither given and both given.
        if (uri == id) return failWith(kBadRequest), 0;
        if (id) {
            if (!sup("printer-uri") || req.jobId == 0) return failWith(kBadRequest), 0;
            return req.jobId;
        }
        if (sup("printer-uri")) return failWith(kBadRequest), 0;
        // A job-uri must name this printer: with port 1 it has to contain /ipp/port2. Port 0 makes
        // no such demand, in line with uriPort, which reads a URI without a port number as port 0.
        if (printer->port > 0) {
            char path[24];
            std::snprintf(path, sizeof path, "/ipp/port%1d", printer->port + 1);
            if (!std::strstr(req.jobUri, path)) return failWith(kNotFound), 0;
        }
        const char* j = std::strstr(req.jobUri, "/job-");
        // printJob writes the id with leading zeros, and base 10 keeps them from being read as
        // octal: /job-0010 is job 10. A URI without /job- or without a positive number counts as
        // not found.
        long n = j ? std::strtol(j + 5, nullptr, 10) : 0;
        if (n <= 0) return failWith(kNotFound), 0;
        return uint32_t(n);
    }

    void head(IppWriter& w) {
        w.ipp_Bld_Core_Hdr(req, status);
        w.ipp_Bld_Delim_Tag(kTagOperation);
        w.ipp_Bld_Supp_Op(req);
    }
    // Belongs after the operation group and before the job or printer groups, the order IPP
    // prescribes. With no bit set it writes nothing, so no empty group appears.
    void unsupportedGroup(IppWriter& w) {
        if (!anyUnsupported()) return;
        w.ipp_Bld_Delim_Tag(kTagUnsupportedGroup);
        for (int word = 0; word < kWords; ++word)
            if (unsupported.w[word]) w.ipp_Bld_Unsupp_Attribs(Word(word), unsupported.w[word], req);
    }

    // Validate-Job's checks, which Print-Job shares.
    void validateJob() {
        validateRequest();
        const uint32_t fmt = docFormat();
        (void)fmt;
        if (req.compression[0] && std::strcmp(req.compression, "none") != 0) {
            markUnsupported("compression");
            // IPP 1.0 has no status of its own for compression, so a client with minor version 0
            // gets the general one.
            failWith(req.version[1] == 0 ? kAttributesNotSupported : kCompressionNotSupported);
        }
        // No job-template attribute is carried out: those supplied are reported back. With
        // fidelity 1 this fails the request below; otherwise the job goes on with kOkIgnored.
        unsupported.w[kWJobTemplate] |= req.supplied.w[kWJobTemplate];
        if (sup("ipp-attribute-fidelity")) {
            if (req.fidelity > 1) failWith(kBadRequest);
            else if (req.fidelity == 1 && (req.supplied.any(kWJobTemplate) || req.supplied.any(kWPrinterDefault) ||
                                           req.supplied.any(kWPrinterSupported)))
                failWith(kAttributesNotSupported);
        }
        if (sup("document-natural-language")) markUnsupported("document-natural-language");
        anyOf({"document-uri", "last-document", "limit", "message", "my-jobs", "requested-attributes", "which-jobs"});
        for (const char* n : {"job-k-octets", "job-impressions", "job-media-sheets"})
            if (sup(n)) markUnsupported(n);
        // Four job-description attributes are allowed with a job. Their bits are taken out of this
        // copy, and whatever is left is refused. job-id and job-uri lie in the same word, so
        // sending either here is a bad request.
        uint32_t otherDesc = req.supplied.w[kWJobDesc];
        for (const char* n : {"job-k-octets", "job-impressions", "job-media-sheets", "job-name"}) {
            int w;
            uint32_t m;
            rowBit(rowByName(n), &w, &m);
            otherDesc &= ~m;
        }
        if (otherDesc || req.supplied.any(kWPrinter0) || req.supplied.any(kWPrinter1)) failWith(kBadRequest);
        // Set directly and not through failWith, as ignored attributes are no error and the job
        // still runs.
        if (!error && anyUnsupported()) status = kOkIgnored;
    }
};

// The job's attributes asked for, in their fixed order; conflicts noted in the op.
void jobAttributes(IppWriter& w, Op& op, const IppJob& job, bool all, const IppBitmap& asked) {
    const bool accounting = op.server.jobAccounting(*op.printer);
    auto want = [&](const char* n) {
        if (all) return true;
        // The requested bitmap is read with the job rows, so attributes-charset means the job's
        // own and not the operation attribute.
        return has(asked, n, true);
    };
    const uint32_t up = op.server.upSeconds(*op.printer);
    const bool ascii = responseAscii(op.req);
    if (want("job-uri")) w.ipp_Bld_Str_Attrib(kTagUri, "job-uri", job.jobUri);
    if (want("job-id")) w.ipp_Bld_Num_Attrib(kTagInteger, "job-id", job.id);
    if (want("job-printer-uri")) w.ipp_Bld_Str_Attrib(kTagUri, "job-printer-uri", job.printerUri);
    // A name received under utf-8 cannot go back in a us-ascii answer.
    if (want("job-name")) {
        // Charset 1 is what printJob stores for a job not taken as us-ascii. The attribute is left
        // out and marked, and finish then turns a plain kOk into kOkConflicting.
        if (ascii && job.jobName.charset == 1) op.markUnsupported("job-name");
        else w.ipp_Bld_Name_Attrib("en-us", "job-name", job.jobName);
    }
    if (want("job-originating-user-name")) {
        if (ascii && job.userName.charset == 1) {
            int wd;
            uint32_t m;
            rowBit(ipp_Lookup_Attrib("job-originating-user-name", 25, true), &wd, &m);
            op.unsupported.w[wd] |= m;
        } else {
            w.ipp_Bld_Name_Attrib("en-us", "job-originating-user-name", job.userName);
        }
    }
    if (want("job-state")) w.ipp_Bld_Num_Attrib(kTagEnum, "job-state", uint32_t(job.state));
    if (want("job-state-reasons")) w.ipp_Bld_Str_Attrib(kTagKeyword, "job-state-reasons", job.reasons);
    if (want("time-at-creation")) w.ipp_Bld_Num_Attrib(kTagInteger, "time-at-creation", job.created);
    if (want("time-at-processing")) w.ipp_Bld_Num_Attrib(kTagInteger, "time-at-processing", job.processing);
    if (want("time-at-completed")) w.ipp_Bld_Num_Attrib(kTagInteger, "time-at-completed", job.completed);
    if (want("job-printer-up-time")) w.ipp_Bld_Num_Attrib(kTagInteger, "job-printer-up-time", up);
    if (accounting && want("job-impressions-completed"))
        w.ipp_Bld_Num_Attrib(kTagInteger, "job-impressions-completed", job.impressions);
    if (accounting && want("job-media-sheets-completed"))
        w.ipp_Bld_Num_Attrib(kTagInteger, "job-media-sheets-completed", job.sheets);
    if (want("attributes-charset"))
        w.ipp_Bld_Str_Attrib(kTagCharset, "attributes-charset", job.ascii ? "us-ascii" : "utf-8");
    if (want("attributes-natural-language"))
        w.ipp_Bld_Str_Attrib(kTagLanguage, "attributes-natural-language", job.language);
}

// Joins the parts of an answer. The body is built beforehand in its own writer, because
// jobAttributes can still mark unsupported attributes, yet the status and the unsupported group
// stand before the body in the message. The status must be final before head writes it. After an
// error the body is dropped.
std::vector<uint8_t> finish(Op& op, IppWriter& body) {
    IppWriter w;
    if (!op.error && op.anyUnsupported() && op.status == kOk) op.status = kOkConflicting;
    op.head(w);
    op.unsupportedGroup(w);
    if (!op.error) w.raw(body.out.data(), body.out.size());
    w.ipp_Bld_Delim_Tag(kTagEnd);
    // out is a member, not a local variable, so without the move it would be copied.
    return std::move(w.out);
}

// Gives nameless requests the name printJob stores for nameless jobs, so that the two match in
// cancelJob and in the my-jobs filter.
const char* userOf(const ipp_req& req) { return req.userName.value[0] ? req.userName.value : "anonymous"; }

// Serves both Validate-Job and Print-Job. They pass the same checks; with validateOnly the answer
// follows at once and no job is made, so a busy printer does not matter to it. Print-Job goes on
// only while the printer has no active job.
Answer printJob(Op& op, bool validateOnly) {
    Answer a;
    op.validateJob();
    IppPrinter& p = *op.printer;
    if (!op.error && !validateOnly) {
        if (p.activeJobs() > 0) {
            op.failWith(kBusy);
        } else {
            // Shared by the printers, so two ports do not hand out the same id. The first id is 1,
            // which leaves 0 free for validateJobUri to report a failure.
            static uint32_t counter = 0;
            auto* job = new IppJob;
            job->id = ++counter;
            job->port = p.port;
            job->state = kPending;
            job->created = job->processing = op.server.upSeconds(p);
            std::snprintf(job->pjlName, sizeof job->pjlName, "IPP-JOB-%04u", job->id);
            job->printerUri = printerUri(p.port, op.family, op.address);
            char tail[16];
            std::snprintf(tail, sizeof tail, "/job-%04u", job->id);
            job->jobUri = job->printerUri + tail;
            job->ascii = responseAscii(op.req);
            const uint32_t charset = job->ascii ? 2 : 1;
            if (op.sup("job-name")) {
                job->jobName = op.req.jobName;
            } else {
                // Without a name the job is called after its printer and number. At most 249
                // characters of URI, a hyphen and four digits make 254, within the 255 the
                // attribute table allows for job-name.
                std::snprintf(job->jobName.value, sizeof job->jobName.value, "%.249s-%04u", job->printerUri.c_str(),
                              job->id);
                job->jobName.length = uint32_t(std::strlen(job->jobName.value));
            }
            // Set after the request's name is copied, as that copy would overwrite it.
            job->jobName.charset = charset;
            if (op.sup("requesting-user-name")) job->userName = op.req.userName;
            else std::snprintf(job->userName.value, sizeof job->userName.value, "anonymous");
            job->userName.length = uint32_t(std::strlen(job->userName.value));
            job->userName.charset = charset;
            std::snprintf(job->language, sizeof job->language, "%s", op.req.language);
            job->format = ipp_Doc_Format_Check(op.req.documentFormat);
            // A sixth job pushes out the oldest finished one.
            if (p.jobs.size() >= IppPrinter::kMaxJobs)
                for (auto it = p.jobs.begin(); it != p.jobs.end(); ++it)
                    if ((*it)->finished()) {
                        // The list holds plain pointers, so the job must be deleted as well as
                        // erased. New jobs go to the back, which makes the first finished one the
                        // oldest. The loop has to end here because erase invalidates the iterator.
                        delete *it;
                        p.jobs.erase(it);
                        break;
                    }
            p.jobs.push_back(job);
            if (op.server.startJob(p, *job) != 0) {
                op.failWith(kBusy);
            } else {
                IppWriter w;
                op.head(w);
                op.unsupportedGroup(w);
                // The status and the unsupported group are settled now, but the job group and the
                // end tag are still to come. printJobAnswer appends them to these bytes with the
                // state the job has by then. The job remains owned by the printer's list.
                a.deferred = true;
                a.job = job;
                a.bytes = std::move(w.out);
                return a;
            }
        }
    }
    IppWriter none;
    a.bytes = finish(op, none);
    return a;
}

// The checks go from finding the job to its state and then to its owner, and the first failure is
// reported: another user who tries to cancel a finished job gets kNotPossible, not kNotAuthorized.
Answer cancelJob(Op& op) {
    Answer a;
    op.validateRequest();
    const uint32_t id = op.validateJobUri();
    op.anyOf({"compression", "document-format", "document-name", "document-natural-language", "document-uri",
              "ipp-attribute-fidelity", "last-document", "limit", "my-jobs", "requested-attributes", "which-jobs"});
    IppJob* job = op.error ? nullptr : op.printer->job(id);
    if (!op.error && !job) op.failWith(kNotFound);
    // error is tested first in these lines, which keeps job from being used when it is null.
    if (!op.error && job->finished()) op.failWith(kNotPossible);
    if (!op.error && std::strcmp(userOf(op.req), job->userName.value) != 0) op.failWith(kNotAuthorized);
    if (!op.error) op.server.cancelJob(*job);
    IppWriter none;
    a.bytes = finish(op, none);
    return a;
}

Answer getJobAttributes(Op& op) {
    Answer a;
    op.validateRequest();
    const uint32_t id = op.validateJobUri();
    op.anyOf({"compression", "document-format", "document-name", "document-uri", "ipp-attribute-fidelity",
              "last-document", "limit", "message", "my-jobs", "which-jobs"});
    if (op.req.requestedGroups & kReqPrinterDescription) op.failWith(kBadRequest);
    IppJob* job = op.error ? nullptr : op.printer->job(id);
    if (!op.error && !job) op.failWith(kNotFound);
    IppWriter body;
    if (!op.error) {
        // Without requested-attributes the client gets everything; otherwise everything only if
        // one of the two group keywords was among the names.
        const bool all = !op.sup("requested-attributes") || (op.req.requestedGroups & (kReqAll | kReqJobDescription));
        body.ipp_Bld_Delim_Tag(kTagJob);
        jobAttributes(body, op, *job, all, op.req.requested);
    }
    a.bytes = finish(op, body);
    return a;
}

Answer getJobs(Op& op) {
    Answer a;
    op.validateRequest();
    uint32_t limit = 0;
    if (op.sup("limit")) {
        if (op.req.limit == 0 || op.req.limit > 0x7fffffff) op.failWith(kBadRequest);
        limit = 1;   // values above 1 count as 1
    }
    bool completed = false;
    if (op.sup("which-jobs")) {
        if (std::strcmp(op.req.whichJobs, "completed") == 0) completed = true;
        else if (std::strcmp(op.req.whichJobs, "not-completed") != 0) {
            // Marked as well as failed, so that the answer's unsupported group names the
            // attribute.
            op.markUnsupported("which-jobs");
            op.failWith(kAttributesNotSupported);
        }
    }
    if (op.sup("my-jobs") && op.req.myJobs > 1) op.failWith(kBadRequest);
    op.anyOf({"compression", "document-format", "document-name", "document-natural-language", "document-uri",
              "ipp-attribute-fidelity", "last-document"});
    if (op.req.supplied.any(kWJobDesc) || op.req.supplied.any(kWJobTemplate) || op.req.supplied.any(kWPrinter0) ||
        op.req.supplied.any(kWPrinter1))
        op.failWith(kBadRequest);
    IppWriter body;
    if (!op.error) {
        IppBitmap asked = op.req.requested;
        bool all = op.req.requestedGroups & (kReqAll | kReqJobDescription);
        // The default for this operation is job-uri and job-id alone, unlike getJobAttributes,
        // where it is everything.
        if (!op.sup("requested-attributes")) {
            for (const char* n : {"job-uri", "job-id"}) {
                int w;
                uint32_t m;
                rowBit(ipp_Lookup_Attrib(n, std::strlen(n), true), &w, &m);
                asked.w[w] |= m;
            }
        }
        uint32_t listed = 0;
        // Newest first, since printJob appends to the list.
        for (auto it = op.printer->jobs.rbegin(); it != op.printer->jobs.rend(); ++it) {
            const IppJob& j = **it;
            if (j.finished() != completed) continue;
            if (op.req.myJobs && std::strcmp(j.userName.value, userOf(op.req)) != 0) continue;
            // Tested after the filters, so jobs passed over do not use up the limit.
            if (limit && listed >= limit) break;
            body.ipp_Bld_Delim_Tag(kTagJob);
            jobAttributes(body, op, j, all, asked);
            ++listed;
        }
    }
    a.bytes = finish(op, body);
    return a;
}

Answer getPrinterAttributes(Op& op) {
    Answer a;
    op.validateRequest();
    op.docFormat();
    op.anyOf({"compression", "document-name", "document-natural-language", "document-uri", "ipp-attribute-fidelity",
              "last-document", "job-hold-until"});
    if (op.req.supplied.any(kWJobDesc) || op.req.supplied.any(kWJobTemplate)) op.failWith(kBadRequest);
    IppWriter body;
    if (!op.error) {
        const IppPrinter& p = *op.printer;
        const bool all = !op.sup("requested-attributes") || (op.req.requestedGroups & (kReqAll | kReqPrinterDescription));
        auto want = [&](const char* n) { return all || has(op.req.requested, n, true); };
        int state;
        std::string reason;
        getPrinterState(p, &state, &reason);
        const int active = p.activeJobs();
        bool processing = false;
        for (const IppJob* j : p.jobs) processing |= j->state == kProcessing;
        // A stopped printer stays at 5 even with a job in work; otherwise a processing job makes
        // the state 4.
        if (processing && state != 5) state = 4;
        auto text = [](uint32_t k, uint32_t el) {
            char b[1024] = {};
            dmGetString(k, b, sizeof b, el);
            // Cuts to 127 characters, the longest value the attribute table gives for
            // printer-name, printer-location and printer-info.
            b[127] = 0;
            return std::string(b);
        };
        body.ipp_Bld_Delim_Tag(kTagPrinter);
        if (want("printer-uri-supported"))
            body.ipp_Bld_Str_Attrib(kTagUri, "printer-uri-supported", printerUri(p.port, op.family, op.address));
        if (want("uri-security-supported")) body.ipp_Bld_Str_Attrib(kTagKeyword, "uri-security-supported", "none");
        if (want("uri-authentication-supported"))
            body.ipp_Bld_Str_Attrib(kTagKeyword, "uri-authentication-supported", "requesting-user-name");
        if (want("printer-name")) body.ipp_Bld_Str_Attrib(kTagName, "printer-name", text(pellKeyTcpConfigSysName, 0));
        if (want("printer-location")) {
            const std::string loc = text(cKeySnmpSysLocation, uint32_t(p.port));
            if (!loc.empty()) body.ipp_Bld_Str_Attrib(kTagText, "printer-location", loc);
        }
        if (want("printer-info")) {
            const std::string info = text(key::kDeviceId, uint32_t(p.port));
            body.ipp_Bld_Str_Attrib(kTagText, "printer-info", info.empty() ? "No Active Peripheral" : info);
        }
        if (want("printer-state")) body.ipp_Bld_Num_Attrib(kTagEnum, "printer-state", uint32_t(state));
        if (want("printer-state-reasons")) body.ipp_Bld_Str_Attrib(kTagKeyword, "printer-state-reasons", reason);
        if (want("ipp-versions-supported")) {
            body.ipp_Bld_Str_Attrib(kTagKeyword, "ipp-versions-supported", "1.0");
            // The 0 marks a further value of the same attribute; the lists below do the same with
            // a flag that is 1 for the first value only.
            body.ipp_Bld_Str_Attrib(kTagKeyword, "ipp-versions-supported", "1.1", 0);
        }
        if (want("operations-supported")) {
            int final = 1;
            // These are the operations processRequest dispatches; a new one has to be added in
            // both places.
            for (uint32_t o : {kOpPrintJob, kOpValidateJob, kOpCancelJob, kOpGetJobAttributes, kOpGetJobs,
                               kOpGetPrinterAttributes}) {
                body.ipp_Bld_Num_Attrib(kTagEnum, "operations-supported", o, final);
                final = 0;
            }
        }
        if (want("charset-configured")) body.ipp_Bld_Str_Attrib(kTagCharset, "charset-configured", "us-ascii");
        if (want("charset-supported")) {
            body.ipp_Bld_Str_Attrib(kTagCharset, "charset-supported", "us-ascii");
            body.ipp_Bld_Str_Attrib(kTagCharset, "charset-supported", "utf-8", 0);
        }
        if (want("natural-language-configured"))
            body.ipp_Bld_Str_Attrib(kTagLanguage, "natural-language-configured", "en-us");
        if (want("generated-natural-language-supported"))
            body.ipp_Bld_Str_Attrib(kTagLanguage, "generated-natural-language-supported", "en-us");
        if (want("document-format-default"))
            body.ipp_Bld_Str_Attrib(kTagMime, "document-format-default", "application/octet-stream");
        if (want("document-format-supported")) {
            int final = 1;
            // A media type holds no space: clients refuse the list otherwise.
            // PCL is taken under its registered type but not listed by it (a maker's name).
            for (const char* f : {"text/plain", "text/plain;charset=US-ASCII", "application/postscript",
                                  "application/octet-stream"}) {
                // A type listed here must be one that ipp_Doc_Format_Check accepts, or a client
                // would be refused for following the list.
                body.ipp_Bld_Str_Attrib(kTagMime, "document-format-supported", f, final);
                final = 0;
            }
        }
        // The same condition as in printJob: while a job is active, a new one would be answered
        // with kBusy.
        if (want("printer-is-accepting-jobs"))
            body.ipp_Bld_Char_Attrib(kTagBoolean, "printer-is-accepting-jobs", active > 0 ? 0 : 1);
        if (want("queued-job-count")) body.ipp_Bld_Num_Attrib(kTagInteger, "queued-job-count", uint32_t(active));
        if (want("pdl-override-supported"))
            body.ipp_Bld_Str_Attrib(kTagKeyword, "pdl-override-supported", "not-attempted");
        if (want("printer-up-time")) body.ipp_Bld_Num_Attrib(kTagInteger, "printer-up-time", op.server.upSeconds(p));
        if (want("compression-supported")) body.ipp_Bld_Str_Attrib(kTagKeyword, "compression-supported", "none");
    }
    a.bytes = finish(op, body);
    return a;
}

}  // namespace

// Completes a deferred Print-Job answer. head must be the bytes printJob returned, which hold the
// header and have no end tag yet; it is copied and left unchanged.
std::vector<uint8_t> printJobAnswer(const std::vector<uint8_t>& head, const IppJob& job) {
    IppWriter w;
    w.out = head;
    w.ipp_Bld_Delim_Tag(kTagJob);
    w.ipp_Bld_Str_Attrib(kTagUri, "job-uri", job.jobUri);
    w.ipp_Bld_Num_Attrib(kTagInteger, "job-id", job.id);
    w.ipp_Bld_Num_Attrib(kTagEnum, "job-state", uint32_t(job.state));
    w.ipp_Bld_Str_Attrib(kTagKeyword, "job-state-reasons", job.reasons);
    w.ipp_Bld_Delim_Tag(kTagEnd);
    return std::move(w.out);
}

// Picks the operation by its id and returns its answer. A null printer is answered before anything
// else, since the operations use the printer without testing it. An answer with deferred set is
// only the beginning of a message and needs printJobAnswer to finish it.
Answer processRequest(IppServer& server, IppPrinter* printer, const ipp_req& req, int family, const char* address) {
    Answer a;
    if (!printer) {
        a.bytes = errorResponse(req, kNotFound);
        return a;
    }
    // The values are given by position, so they must follow the order of the fields in Op.
    Op op{req, server, printer, family, address, kOk, IppBitmap{}, false};
    switch (req.operationId) {
    case kOpPrintJob: return printJob(op, false);
    case kOpValidateJob: return printJob(op, true);
    case kOpCancelJob: return cancelJob(op);
    case kOpGetJobAttributes: return getJobAttributes(op);
    case kOpGetJobs: return getJobs(op);
    case kOpGetPrinterAttributes: return getPrinterAttributes(op);
    default: a.bytes = errorResponse(req, kOperationNotSupported); return a;
    }
}

}  // namespace ipp
