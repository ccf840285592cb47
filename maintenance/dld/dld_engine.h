// The download manager's state machine over the stream of a download file: the checks of the
// text header, the partition headers, the image CRC and the code signature of each image, and
// the staging of the images. It never touches the card's images: the device commits what it
// staged only when the whole file has passed (end() true).
// Included by maintenance/dld only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "maintenance/dld/dld_format.h"
#include "maintenance/dld/dld_verify.h"

namespace dld {

enum State : int {
    kFailed = 0, kOpened = 1, kIdle = 2, kFinished = 3, kFileHeaderState = 4, kScanning = 5,
    kProgramCode = 6, kProgramShortStack = 7, kProgramBios = 8, kSkip = 9, kRestart = 11,
    kCheckHardware = 13, kFinishedBios = 14, kError = 15, kStarting = 16, kProgramNls = 17,
    kProgramMicrocode = 18, kProgramAdditional = 19,
};

// The staging areas: the main image and the reduced image.
enum Area { kNoArea = 0, kMainArea = 1, kReducedArea = 2 };

// What the state machine needs of the card.
class Environment {
public:
    virtual ~Environment() = default;
    // Publishes a status code; a null text takes the code's own text.
    virtual void report(int code, const char* text) = 0;
    virtual bool partNumber(std::string* out) = 0;   // false: the key cannot be read
    virtual bool cardId(uint32_t* out) = 0;
    virtual std::string buildDate() = 0;             // "MM/DD/YYYY"
    virtual bool reducedImageRuns() = 0;
    // The running reduced image's partition header carries the BIOS marker.
    virtual bool runningBios() = 0;
    virtual std::string downloadName() = 0;
    // The last partition header's address and length words, for the area keys.
    virtual void imageArea(uint32_t type, uint32_t address, uint32_t length) = 0;
    virtual uint32_t stageCapacity() = 0;
    virtual bool stageErase(Area area) = 0;
    virtual bool stageWrite(Area area, uint32_t offset, const uint8_t* data, uint32_t length) = 0;
};

struct StagedImage {
    bool present = false;
    uint32_t bytes = 0;
    uint8_t header[kBlock] = {};   // the image's partition header block
};

class Engine {
public:
    Engine(Environment& env, CodeVerifier& verifier, uint32_t gatherBytes = 64 * 1024);

    // A full reset (restart false: the file from its first byte; restart true also remembers
    // how far the last pass got, for the "Skipping" texts). The staging is discarded.
    void reset(bool restart);
    // Consumes bytes of the file in 512-byte blocks; a partial block waits for the next call.
    void feed(const uint8_t* data, size_t length);
    // The end of the file: true when every image passed and a main image is staged (or, for a
    // BIOS file, its reduced image).
    bool end();
    bool biosMode() const { return bios_; }
    // Publishes a failure and enters Error (the device's own failures, such as the commit).
    void fail(int code, const char* text);

    State state() const { return state_; }
    const StagedImage& staged(Area a) const { return staged_[a]; }
    const FileHeader& fileHeader() const { return fileHeader_; }
    uint64_t bytesFed() const { return fed_; }

private:
    void block(const uint8_t* b);
    void enter(State s);
    void fileHeaderBlock(const uint8_t* b);
    void scanBlock(const uint8_t* b);
    void hardwareBlock(const uint8_t* b);
    void imageBlock(const uint8_t* b);
    void signatureBlock(const uint8_t* b);
    bool gather(const uint8_t* b);
    bool flushGather();
    void progress(bool last);
    void report(int code, const std::string& text) { env_.report(code, text.c_str()); }

    Environment& env_;
    CodeVerifier& verifier_;
    State state_ = kIdle;
    uint8_t assembler_[kBlock];
    size_t fill_ = 0;
    uint8_t textHeader_[kBlock];
    FileHeader fileHeader_;
    PartitionHeader header_;
    uint32_t current_ = 0;       // type of the current image, 0 before the first
    bool verified_ = true;
    uint32_t typesSeen_ = 0;
    bool reducedDone_ = false;
    bool bios_ = false;          // a BIOS image runs, or the file's reduced image is one
    Area area_ = kNoArea;
    State program_ = kSkip;
    uint32_t bytesLeft_ = 0;
    uint32_t crcLeft_ = 0;
    uint32_t pagesDone_ = 0;
    uint32_t crc_ = 0;
    uint32_t crcStep_ = 0;
    uint32_t crcTotal_ = 0;
    std::vector<uint8_t> gather_;
    size_t gathered_ = 0;
    StagedImage staged_[3];
    uint64_t fed_ = 0;
    uint64_t pagesThisPass_ = 0, pagesBefore_ = 0;
};

}  // namespace dld
