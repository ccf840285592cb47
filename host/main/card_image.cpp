/*
 * Manages the card's image files: it fills an empty flash, judges whether an image is whole, and
 * makes the private copy that gets loaded. Files are written under a temporary name and renamed,
 * so an older file stays intact until its replacement is complete. The completeness check on ELF
 * headers is shared: it decides what the reduced image's state is and whether an old copy may
 * stand in when a new one fails. Two smaller helpers pass the image's trailing header block and a
 * setting's file text on as strings.
 */
#include "host/main/card_image.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "host/kernel/host_internal.h"

namespace host {

namespace {

// Both the padding unit of a new image and the size of the header block looked for at an image's
// end.
constexpr size_t kPage = 512;

bool readAll(const std::string& path, std::vector<char>* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Written whole under a temporary name and renamed: a reader never sees part of the file.
bool writeWhole(const std::string& path, const std::vector<char>& bytes, std::string* error) {
    std::string temp = path + ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = fd >= 0;
    // A short write advances done and the loop goes on with the rest; an interrupted one is
    // retried, and a write of zero bytes counts as failure so the loop cannot spin.
    for (size_t done = 0; ok && done < bytes.size();) {
        ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0 && errno == EINTR) continue;
        ok = w > 0;
        if (ok) done += size_t(w);
    }
    // close comes first in the condition so that the descriptor is released even after a failed
    // write; its own error also prevents the rename.
    if (fd >= 0) ok = ::close(fd) == 0 && ok;
    ok = ok && rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        *error = "cannot write " + path + ": " + strerror(errno);
        unlink(temp.c_str());   // what a failed write left
    }
    return ok;
}

// True when both files hold the same bytes.
bool sameContent(const std::string& a, const std::string& b) {
    int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC), fb = ::open(b.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat sa {}, sb {};
    // Differing sizes settle the answer without reading, and a file that cannot be opened counts
    // as different, so a first start leads to a fresh copy.
    bool same = fa >= 0 && fb >= 0 && fstat(fa, &sa) == 0 && fstat(fb, &sb) == 0 && sa.st_size == sb.st_size;
    std::vector<char> ba(1 << 20), bb(1 << 20);
    for (off_t at = 0; same && at < sa.st_size;) {
        ssize_t n = pread(fa, ba.data(), ba.size(), at);
        // The second file must yield exactly the n bytes the first one did. A read of 0, as when a
        // file shrinks meanwhile, ends the loop as "different".
        same = n > 0 && pread(fb, bb.data(), size_t(n), at) == n && std::memcmp(ba.data(), bb.data(), size_t(n)) == 0;
        at += n;
    }
    if (fa >= 0) ::close(fa);
    if (fb >= 0) ::close(fb);
    return same;
}

}  // namespace

bool provisionImages(const std::string& state_dir, const std::string& main_module,
                     const std::string& reduced_module, std::string* error) {
    const std::string flash = state_dir + "/card/flash/";
    std::error_code ec;
    std::filesystem::create_directories(flash, ec);
    const std::pair<std::string, std::string> images[] = {{flash + "image1.bin", main_module},
                                                          {flash + "image2.bin", reduced_module}};
    for (const auto& [image, module] : images) {
        struct stat st {};
        // An existing image is left alone whatever its content, so a downloaded or torn one is not
        // replaced by the built module.
        if (stat(image.c_str(), &st) == 0) continue;
        std::vector<char> bytes;
        if (!readAll(module, &bytes)) {
            *error = "cannot read " + module;
            return false;
        }
        // Rounds up to whole pages: 1000 bytes give (1000 + 511) / 512 = 2 pages, so 24 bytes of
        // 0xFF are added. An exact multiple gains nothing.
        bytes.resize((bytes.size() + kPage - 1) / kPage * kPage, char(0xFF));
        if (!writeWhole(image, bytes, error)) return false;
    }
    return true;
}

bool imageComplete(const std::string& path) {
    // Only the headers are read: the image is tens of megabytes.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    const bool sized = fstat(fd, &st) == 0;
    const uint64_t size = sized ? uint64_t(st.st_size) : 0;
    auto readAt = [&](uint64_t offset, void* out, size_t length) {
        // Subtracting from size avoids the overflow that offset + length could have with values
        // from a damaged header. With size 1000, offset 900 and length 200, 200 <= 100 fails.
        return offset <= size && length <= size - offset && pread(fd, out, length, off_t(offset)) == ssize_t(length);
    };
    auto inside = [&](uint64_t offset, uint64_t length) { return offset <= size && length <= size - offset; };
    Elf64_Ehdr h;
    // The order matters: h is uninitialised until readAt succeeds, and the entry sizes must match
    // the structs because the loops below step by sizeof.
    bool ok = sized && readAt(0, &h, sizeof h) && std::memcmp(h.e_ident, ELFMAG, SELFMAG) == 0 &&
              h.e_ident[EI_CLASS] == ELFCLASS64 && h.e_type == ET_DYN && h.e_phentsize == sizeof(Elf64_Phdr) &&
              h.e_shentsize == sizeof(Elf64_Shdr) && inside(h.e_phoff, uint64_t(h.e_phnum) * h.e_phentsize) &&
              inside(h.e_shoff, uint64_t(h.e_shnum) * h.e_shentsize);
    for (int i = 0; ok && i < h.e_phnum; ++i) {
        Elf64_Phdr p;
        // p_filesz is checked, not p_memsz, since zero-filled memory beyond it has no bytes in the
        // file.
        ok = readAt(h.e_phoff + uint64_t(i) * sizeof p, &p, sizeof p) && inside(p.p_offset, p.p_filesz);
    }
    for (int i = 0; ok && i < h.e_shnum; ++i) {
        Elf64_Shdr sh;
        // SHT_NOBITS sections such as .bss state a size but occupy no file space, so their range
        // is not checked.
        ok = readAt(h.e_shoff + uint64_t(i) * sizeof sh, &sh, sizeof sh) &&
             (sh.sh_type == SHT_NOBITS || inside(sh.sh_offset, sh.sh_size));
    }
    ::close(fd);
    return ok;
}

std::string reducedImageState(const std::string& flash) {
    if (imageComplete(flash + "image2.bin")) return "whole";
    struct stat st {};
    const std::string stage = flash + "stage2.bin";
    const bool staged = imageComplete(stage) && stat(stage.c_str(), &st) == 0;
    return "torn " + std::to_string(staged ? uint64_t(st.st_size) : 0);
}

std::string partitionHeaderBehind(const std::string& path) {
    constexpr uint32_t kMagic = 0x01234567, kTypes = 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x80;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    struct stat st {};
    uint8_t block[kPage];
    // At least two pages are required, so the last block always has image content before it.
    const bool read = fstat(fd, &st) == 0 && st.st_size >= off_t(2 * kPage) && st.st_size % kPage == 0 &&
                      pread(fd, block, kPage, st.st_size - off_t(kPage)) == ssize_t(kPage);
    ::close(fd);
    auto word = [&](size_t at) {
        // Assembles a little-endian word whatever the host's byte order: bytes 67 45 23 01 give
        // 0x01234567.
        return uint32_t(block[at]) | uint32_t(block[at + 1]) << 8 | uint32_t(block[at + 2]) << 16 |
               uint32_t(block[at + 3]) << 24;
    };
    // read is tested first because block holds nothing usable after a failed read.
    if (!read || word(0x2c) != kMagic) return "";
    const uint32_t type = word(0x10);
    // type & (type - 1) is zero for a single bit: 0x8 & 0x7 is 0, while 0xC & 0xB is 0x8 and is
    // refused. A lone 0x40 is refused too, as kTypes lacks it.
    if (!type || (type & (type - 1)) || !(type & kTypes)) return "";
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : block) {
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
    }
    return hex;
}

std::string stageForLoading(const std::string& state_dir, const std::string& image,
                            const std::string& name, std::string* notice, std::string* error) {
    std::string dir = state_dir + "/card/run";
    // The result is ignored because the directory usually exists already; if it cannot be made,
    // opening the temporary file fails and reports it.
    mkdir(dir.c_str(), 0700);
    std::string path = dir + "/" + name + ".so", temp = path + ".tmp";
    // The copy of the last start serves again while the image is unchanged: a reset needs no
    // room for a second copy.
    if (sameContent(image, path)) return path;
    int in = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    int out = in < 0 ? -1 : ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int failure = in < 0 || out < 0 ? errno : 0;
    // The kernel copies; a file system that shares blocks shares them.
    while (!failure) {
        // With null offsets both file positions advance, so repeated calls continue where the last
        // one ended; 0 means the end of the image.
        ssize_t n = copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failure = errno;
        if (n <= 0) break;
    }
    if (in >= 0) ::close(in);
    // An error can surface as late as close; an earlier failure keeps its own errno.
    if (out >= 0 && ::close(out) != 0 && !failure) failure = errno;
    if (!failure && rename(temp.c_str(), path.c_str()) != 0) failure = errno;
    if (!failure) return path;
    // Nothing of a failed copy stays behind to fill the disk further.
    unlink(temp.c_str());
    const std::string why = "cannot copy " + image + " to " + path + ": " + strerror(failure);
    // path was not touched by the failed attempt, so it may still hold an older whole copy,
    // possibly of different content than image.
    if (imageComplete(path)) {
        *notice = "cardhost: " + why + "; starting the copy of the last start\n";
        return path;
    }
    *error = why;
    return "";
}

bool readSettingFile(const std::string& name, std::string* error) {
    std::string value = setting(name);
    // An unset setting is no error and leaves the -pem setting alone.
    if (value.empty()) return true;
    std::vector<char> bytes;
    if (!readAll(value, &bytes)) {
        *error = "cannot read the file of setting " + name + ": " + value;
        return false;
    }
    setSetting(name + "-pem", std::string(bytes.begin(), bytes.end()));
    return true;
}

}  // namespace host
