// The download file's state machine. Every image is staged, never written over the card's
// own images: a file that fails anywhere leaves them as they were. Each image's digest starts
// afresh at its partition header with the text header block, so the signature of every image
// also covers the file's part list and date.
#include "maintenance/dld/dld_engine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/checksum/checksum.h"

namespace dld {

namespace {

constexpr uint32_t kProgressEvery = 32;   // pages between progress reports
constexpr const char kMissing[] = "CODESIGN ERROR: aborting download missing certificate.\n";
constexpr const char kNoShortStack[] = "Short Stack is missing from the download file. Download Aborting.";

}  // namespace

Engine::Engine(Environment& env, CodeVerifier& verifier, uint32_t gatherBytes)
    : env_(env), verifier_(verifier), gather_(std::max<uint32_t>(gatherBytes / kBlock, 1) * kBlock) {}

void Engine::reset(bool restart) {
    if (restart) pagesBefore_ = std::max(pagesBefore_, pagesThisPass_);
    else pagesBefore_ = 0;
    pagesThisPass_ = 0;
    fill_ = 0;
    current_ = 0;
    verified_ = true;
    typesSeen_ = 0;
    reducedDone_ = false;
    // While a BIOS image runs, a download may replace the reduced image alone.
    bios_ = env_.reducedImageRuns() && env_.runningBios();
    area_ = kNoArea;
    bytesLeft_ = 0;
    gathered_ = 0;
    for (StagedImage& s : staged_) s = StagedImage{};
    fileHeader_ = FileHeader{};
    fed_ = 0;
    state_ = kOpened;
}

void Engine::fail(int code, const char* text) {
    env_.report(code, text);
    state_ = kError;
}

void Engine::feed(const uint8_t* data, size_t length) {
    fed_ += length;
    while (length && state_ != kError) {
        // Whole blocks are taken from the writer's data in place.
        if (fill_ == 0 && length >= kBlock) {
            block(data);
            data += kBlock;
            length -= kBlock;
            continue;
        }
        size_t n = std::min(kBlock - fill_, length);
        std::memcpy(assembler_ + fill_, data, n);
        fill_ += n;
        data += n;
        length -= n;
        if (fill_ == kBlock) {
            fill_ = 0;
            block(assembler_);
        }
    }
}

void Engine::enter(State s) {
    state_ = s;
    if (s == kScanning) {
        std::string name = env_.downloadName();
        report(15, "Scanning for next partition header" + std::string(name.empty() ? "" : " in file ") + name);
    }
}

void Engine::block(const uint8_t* b) {
    switch (state_) {
    case kOpened:
        enter(kFileHeaderState);
        env_.report(15, nullptr);
        fileHeaderBlock(b);
        break;
    case kFileHeaderState: fileHeaderBlock(b); break;
    case kScanning: scanBlock(b); break;
    case kProgramCode:
    case kProgramShortStack:
    case kProgramNls:
    case kProgramAdditional:
    case kSkip: imageBlock(b); break;
    default: break;   // Error, Finished: nothing more is taken
    }
}

void Engine::fileHeaderBlock(const uint8_t* b) {
    std::string part;
    if (!env_.partNumber(&part)) return fail(33, nullptr);
    int code = checkFileHeader(b, part.c_str(), env_.buildDate().c_str(), &fileHeader_);
    if (code) return fail(code, nullptr);
    std::memcpy(textHeader_, b, kBlock);
    enter(kScanning);
}

void Engine::scanBlock(const uint8_t* b) {
    uint32_t type = getWord(b + kTypeOffset);
    if (!isImageType(type)) return signatureBlock(b);
    // Every image must be signed before the next one begins.
    if (current_ && !verified_) return fail(20, kMissing);
    header_ = parsePartitionHeader(b);
    if (type == kShortStack && (header_.flags & kBiosFlagMask) == kBiosFlag) bios_ = true;
    current_ = type;
    verified_ = false;
    typesSeen_ |= type;
    state_ = kCheckHardware;
    hardwareBlock(b);
}

void Engine::hardwareBlock(const uint8_t* b) {
    uint32_t id = 0;
    if (!env_.cardId(&id)) return fail(33, nullptr);
    if (header_.hardware != (id & 0xFFFF)) return fail(31, nullptr);
    const uint32_t dataStart = header_.magic ? kBlock : 0;
    if (header_.length % kBlock || header_.length <= dataStart ||
        header_.length - dataStart > env_.stageCapacity())
        return fail(9, nullptr);
    switch (header_.type) {
    case kShortStack:
        // The running reduced image cannot be replaced, but by a BIOS file; its copy in the file
        // is still checked.
        area_ = env_.reducedImageRuns() && !bios_ ? kNoArea : kReducedArea;
        program_ = area_ == kNoArea ? kSkip : kProgramShortStack;
        break;
    case kCodeImage:
        if (bios_) {
            // A BIOS file updates the reduced image only; a main image in it is checked, not kept.
            area_ = kNoArea;
            program_ = kSkip;
            break;
        }
        if (!reducedDone_) return fail(14, kNoShortStack);
        area_ = kMainArea;
        program_ = kProgramCode;
        break;
    case kNls: area_ = kNoArea; program_ = kProgramNls; break;
    case kAdditional: area_ = kNoArea; program_ = kProgramAdditional; break;
    case kMicrocode:
        // This card has no wireless front panel to take radio microcode.
        return fail(45, nullptr);
    default: area_ = kNoArea; program_ = kSkip; break;   // Bios/Selftest: not for this card
    }
    if (area_ != kNoArea) {
        staged_[area_] = StagedImage{};
        report(15, "Erasing " + imageTypeName(current_) + " portion of flash");
        if (!env_.stageErase(area_)) return fail(35, ("Flash erase failed for " + imageTypeName(current_) + ".").c_str());
        staged_[area_].present = true;
        std::memcpy(staged_[area_].header, b, kBlock);
    }
    env_.imageArea(header_.type, header_.address, header_.length);
    if (!verifier_.begin() || !verifier_.update(textHeader_, kBlock)) return fail(20, " EVP_VerifyInit error.\n");
    bytesLeft_ = header_.length;
    crcLeft_ = header_.crcLength;
    crc_ = crcStep_ = crcTotal_ = 0;
    pagesDone_ = 0;
    gathered_ = 0;
    state_ = program_;
    if (header_.magic) {
        // The header block is signed with the image but is not part of it.
        if (!verifier_.update(b, kBlock)) return fail(20, " EVP_VerifyUpdate error.\n");
        bytesLeft_ -= kBlock;
    } else {
        imageBlock(b);
    }
}

void Engine::imageBlock(const uint8_t* b) {
    if (!verifier_.update(b, kBlock)) return fail(20, " EVP_VerifyUpdate error.\n");
    uint32_t n = std::min<uint32_t>(crcLeft_, kBlock);
    if (n) {
        CrcState s{crc_, crcTotal_, crcStep_};
        crcbuf(b, n, &s);
        crc_ = s.checksum;
        crcTotal_ = s.total;
        crcStep_ = s.step;
        crcLeft_ -= n;
    }
    if (area_ != kNoArea && !gather(b)) return fail(29, ("Write failed for " + imageTypeName(current_) + ".").c_str());
    bytesLeft_ -= kBlock;
    ++pagesDone_;
    ++pagesThisPass_;
    progress(bytesLeft_ == 0);
    if (bytesLeft_) return;
    if (area_ != kNoArea && !flushGather()) return fail(29, ("Write failed for " + imageTypeName(current_) + ".").c_str());
    report(15, "Checking CRC for " + imageTypeName(current_));
    if (header_.crc && header_.crc != crc_) {
        if (area_ != kNoArea) staged_[area_] = StagedImage{};
        return fail(32, ("CRC failed for " + imageTypeName(current_) + ".").c_str());
    }
    if (current_ == kShortStack) reducedDone_ = true;
    enter(kScanning);
}

bool Engine::gather(const uint8_t* b) {
    std::memcpy(gather_.data() + gathered_, b, kBlock);
    gathered_ += kBlock;
    return gathered_ < gather_.size() || flushGather();
}

bool Engine::flushGather() {
    if (!gathered_) return true;
    StagedImage& s = staged_[area_];
    bool ok = env_.stageWrite(area_, s.bytes, gather_.data(), uint32_t(gathered_));
    s.bytes += uint32_t(gathered_);
    gathered_ = 0;
    return ok;
}

void Engine::progress(bool last) {
    if (pagesDone_ != 1 && !last && pagesDone_ % kProgressEvery) return;
    std::string name = env_.downloadName();
    char text[160];
    std::snprintf(text, sizeof text, "%s EEPROM %s code - left=%u block=%u%s%s",
                  pagesThisPass_ <= pagesBefore_ ? "Skipping" : "Programming",
                  imageTypeName(current_).c_str(), unsigned(bytesLeft_ / kBlock), unsigned(pagesDone_),
                  name.empty() ? "" : " - file: ", name.c_str());
    env_.report(15, text);
}

void Engine::signatureBlock(const uint8_t* b) {
    std::string text;
    if (!current_ || verified_ || !findSignatureText(b, &text)) return;   // padding
    uint8_t signature[kSignatureBytes];
    bool good = decodeSignature(text, signature) && verifier_.verify(signature, sizeof signature);
    char line[64];
    std::snprintf(line, sizeof line, "Signature verification: %d:%s", good ? 1 : 0, good ? "SUCCESS" : "MISMATCH");
    report(15, line);
    if (!good) {
        if (area_ != kNoArea) staged_[area_] = StagedImage{};
        return fail(20, (" Code verification error for " + imageTypeName(current_)).c_str());
    }
    verified_ = true;
    // A BIOS file is complete with its reduced image signed; nothing after it is taken.
    if (bios_ && current_ == kShortStack && reducedDone_) state_ = kFinishedBios;
}

bool Engine::end() {
    if (state_ == kError) return false;
    if (state_ == kFinishedBios) return true;
    if (state_ != kScanning) {
        fail(9, nullptr);
        return false;
    }
    if (current_ && !verified_) {
        fail(20, kMissing);
        return false;
    }
    // The running BIOS image was not replaced: the file had no reduced image.
    if (bios_ && env_.reducedImageRuns() && typesSeen_) {
        fail(37, nullptr);
        return false;
    }
    if (!(typesSeen_ & kCodeImage) || !staged_[kMainArea].present) {
        fail(9, nullptr);
        return false;
    }
    state_ = kFinished;
    return true;
}

}  // namespace dld
