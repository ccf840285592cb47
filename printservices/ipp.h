// The IPP server's records: the attribute table, the request record and its parser, the
// response encoders, and the objects of task "ipp" (application, printers, jobs, connections).
// Private to printservices and its tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ipp {

// ---- value and delimiter tags ----
enum : uint8_t {
    kTagOperation = 0x01, kTagJob = 0x02, kTagEnd = 0x03, kTagPrinter = 0x04, kTagUnsupportedGroup = 0x05,
    kTagUnsupported = 0x10,
    kTagInteger = 0x21, kTagBoolean = 0x22, kTagEnum = 0x23,
    kTagDateTime = 0x31, kTagResolution = 0x32, kTagRange = 0x33,
    kTagTextLang = 0x35, kTagNameLang = 0x36,
    kTagText = 0x41, kTagName = 0x42, kTagKeyword = 0x44, kTagUri = 0x45, kTagUriScheme = 0x46,
    kTagCharset = 0x47, kTagLanguage = 0x48, kTagMime = 0x49,
};

// ---- status codes ----
enum : uint16_t {
    kOk = 0x0000, kOkIgnored = 0x0001, kOkConflicting = 0x0002,
    kBadRequest = 0x0400, kNotAuthorized = 0x0403, kNotPossible = 0x0404, kNotFound = 0x0406,
    kValueTooLong = 0x0409, kFormatNotSupported = 0x040A, kAttributesNotSupported = 0x040B,
    kCharsetNotSupported = 0x040D, kCompressionNotSupported = 0x040F,
    kInternalError = 0x0500, kOperationNotSupported = 0x0501, kVersionNotSupported = 0x0503, kBusy = 0x0507,
};

// ---- operations ----
enum : uint16_t {
    kOpPrintJob = 0x0002, kOpValidateJob = 0x0004, kOpCancelJob = 0x0008,
    kOpGetJobAttributes = 0x0009, kOpGetJobs = 0x000A, kOpGetPrinterAttributes = 0x000B,
};

// ---- the attribute table ----
// Group bitmap bits of a row.
enum : uint32_t {
    kGrpOperation = 0x01, kGrpJobTemplate = 0x02, kGrpPrinterDefault = 0x04, kGrpPrinterSupported = 0x08,
    kGrpJobDescription = 0x10, kGrpPrinterDescription = 0x20, kGrpKeywords = 0x30,
};
// The words of an attribute bitmap set.
enum Word { kWOp = 0, kWJobDesc, kWPrinter0, kWPrinter1, kWJobTemplate, kWPrinterDefault, kWPrinterSupported, kWords };
// Bits of the requested groups byte.
enum : uint8_t { kReqAll = 1, kReqJobTemplate = 2, kReqJobDescription = 4, kReqPrinterDescription = 8 };

struct IppBitmap {
    uint32_t w[kWords] = {};
    bool any(Word word) const { return w[word] != 0; }
};

struct AttribRow {
    uint32_t nameLength;
    char name[64];
    uint32_t groups;
    uint32_t bit;         // printer description: bits 30-31 the word, 0-29 the bit
    uint32_t valueTag;
    uint32_t valueLength;
};

class IppApp {
public:
    static constexpr int kRows = 127;
    static const AttribRow* ippAttribTbl;
    static uint32_t getAttribLen(int row) { return ippAttribTbl[row].nameLength; }
    static const char* getAttribName(int row) { return ippAttribTbl[row].name; }
    static uint32_t getGrpBitmap(int row) { return ippAttribTbl[row].groups; }
    static uint32_t getAttribBitmap(int row) { return ippAttribTbl[row].bit; }
    static uint32_t getValueTag(int row) { return ippAttribTbl[row].valueTag; }
    static uint32_t getValueLen(int row) { return ippAttribTbl[row].valueLength; }
};

// The row of a name, -1 when unknown; forJob takes the job-description row of the two names
// that have two rows.
int ipp_Lookup_Attrib(const char* name, size_t length, bool forJob);
// The word and bit of a row (what ipp_Set_Attrib_Bitmap sets); word -1 for the group keywords.
void rowBit(int row, int* word, uint32_t* mask);
// The first row of a word whose bit is the given one, -1 when none.
int rowOfBit(Word word, int bit);
int rowByName(const char* name);   // exact name, operation row first; -1 when unknown
// The supplied or requested bit of a named attribute.
bool has(const IppBitmap& b, const char* name, bool forJob = false);

// ---- the request record ----
struct name_t {
    uint32_t length = 0;
    uint32_t charset = 0;   // 1 utf-8, 2 us-ascii
    char language[64] = {};
    char value[256] = {};
};

struct ipp_req {
    uint8_t version[2] = {};
    uint32_t operationId = 0;
    uint32_t requestId = 0;
    char charset[64] = {};
    char language[64] = {};
    uint32_t jobId = 0;
    char jobUri[256] = {};
    char printerUri[256] = {};
    name_t userName, jobName, documentName;
    char documentFormat[32] = {};
    uint8_t fidelity = 0;
    uint8_t requestedGroups = 0;
    uint32_t limit = 0;
    char whichJobs[16] = {};
    char compression[16] = {};
    uint32_t myJobs = 0;
    IppBitmap supplied;
    IppBitmap requested;
    uint32_t status = kBadRequest;
};

// The resumable parser of one request. Bytes are fed as they arrive; an attribute may span
// any number of feeds, and a value longer than the table allows is refused from its length
// alone, so the parser never needs more than one header and one accepted value at once.
class IppParser {
public:
    enum Result { kNeedMore, kDone, kError };
    explicit IppParser(ipp_req& req) : req_(req) {}
    // Takes bytes up to the end-of-attributes tag; *used says how many (the rest is document
    // data). After kDone or kError further calls answer the same.
    Result feed(const uint8_t* data, size_t length, size_t* used);
    Result result() const { return result_; }

private:
    enum State { kHeader, kGroupTag, kAttrHead, kValue, kSkip, kDoneState, kErrorState };
    Result fail(uint32_t status);
    Result attribute();   // the attribute whose head and value are in held_
    bool headComplete(size_t* headLength, uint32_t* valueLength) const;

    ipp_req& req_;
    State state_ = kHeader;
    Result result_ = kNeedMore;
    std::vector<uint8_t> held_;   // the unfinished attribute (or header)
    uint8_t group_ = 0, prevTag_ = 0;
    int prevRow_ = -1;
    bool skipGroup_ = false;
    uint32_t skipLeft_ = 0;
};

// ---- response encoders (append to a growing buffer, big-endian) ----
class IppWriter {
public:
    std::vector<uint8_t> out;
    void ipp_Bld_Core_Hdr(const ipp_req& req, uint16_t status);
    void ipp_Bld_Delim_Tag(uint8_t tag) { out.push_back(tag); }
    void ipp_Bld_Supp_Op(const ipp_req& req);
    void ipp_Bld_Str_Attrib(uint8_t tag, const char* name, const std::string& text, int final = 1);
    void ipp_Bld_Num_Attrib(uint8_t tag, const char* name, uint32_t value, int final = 1);
    void ipp_Bld_Char_Attrib(uint8_t tag, const char* name, uint8_t value, int final = 1);
    void ipp_Bld_Name_Attrib(const char* language, const char* name, const name_t& value, int final = 1);
    void ipp_Bld_Unsupp_Attrib(const char* name);
    // Every set bit of the word, lowest first; the client's own values of "which-jobs",
    // "compression" and "job-name" go back as such.
    void ipp_Bld_Unsupp_Attribs(Word word, uint32_t bits, const ipp_req& req);
    void raw(const void* data, size_t n);
    void u16(uint16_t v);
    void u32(uint32_t v);
    void nameOf(const char* name, int final);
};

// The error answer of a request.
std::vector<uint8_t> errorResponse(const ipp_req& req, uint16_t status);
// Whether the response names "us-ascii" (any charset but "utf-8").
bool responseAscii(const ipp_req& req);

// ---- printers, jobs and operations (ipp_operations.cpp; their I/O in ipp_job.cpp) ----
enum JobState { kPending = 3, kProcessing = 5, kCanceled = 7, kAborted = 8, kCompleted = 9 };
enum DocFormat : uint32_t { kFmtText = 1, kFmtTextAscii = 2, kFmtPostScript = 4, kFmtPcl = 8, kFmtOctet = 0x10 };

struct IppJob {
    uint32_t id = 0;
    int state = kPending;
    int port = 0;
    std::string jobUri, printerUri;
    name_t jobName, userName;
    char language[64] = {};
    char reasons[16] = "none";
    uint32_t created = 0, processing = 0, completed = 0;
    uint32_t format = kFmtOctet;
    char pjlName[16] = {};
    uint32_t impressions = 0, sheets = 0;
    bool ascii = false;   // created under us-ascii
    bool finished() const { return state >= kCanceled; }
};

struct IppPrinter {
    int port = 0;
    uint32_t linkState = 0;
    int state = 3;   // 3 idle, 4 processing, 5 stopped
    std::vector<IppJob*> jobs;   // oldest first, at most kMaxJobs
    uint32_t startTick = 0;
    int accounting = -1;   // -1 not asked yet, 0 no, 1 yes
    static constexpr size_t kMaxJobs = 5;
    int activeJobs() const;
    IppJob* job(uint32_t id) const;
};

// The format code of a "document-format" value (0x10 when empty), 0 when not supported.
uint32_t ipp_Doc_Format_Check(const char* format);
// The printer's URI for a client that used the card's address family and address.
std::string printerUri(int port, int family, const char* address);
// The port index of a request URI for a device with ports printers, -1 when none.
int uriPort(const char* uri, int ports);

// What the operations need of the server around them.
class IppServer {
public:
    virtual ~IppServer() = default;
    virtual IppPrinter* printer(int port) = 0;
    virtual int ports() = 0;
    virtual uint32_t upSeconds(const IppPrinter& p) = 0;
    // Starts a job on the printer's channel: 0, or -1 (the job is then aborted).
    virtual int startJob(IppPrinter& p, IppJob& job) = 0;
    virtual void cancelJob(IppJob& job) = 0;
    virtual bool jobAccounting(IppPrinter& p) = 0;
};

// The printer's state and its reason.
void getPrinterState(const IppPrinter& p, int* state, std::string* reason);

struct Answer {
    bool deferred = false;      // Print-Job: the answer waits for the job's end
    IppJob* job = nullptr;      // the job created
    std::vector<uint8_t> bytes;
};

// Runs one decoded request against its printer (null: none was found).
Answer processRequest(IppServer& server, IppPrinter* printer, const ipp_req& req, int family, const char* address);
// The deferred answer of a Print-Job once its job ended: the head kept at its start (header,
// operation and unsupported attributes), then the job's group and the end tag.
std::vector<uint8_t> printJobAnswer(const std::vector<uint8_t>& head, const IppJob& job);

}  // namespace ipp
