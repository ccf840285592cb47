// Field layout of the manufacturing record (offsets into the protected NVRAM).
#include "host/fsvc/mfg_record.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace host {

namespace {

constexpr size_t kRepairCount = 190;
constexpr size_t kRepairDate = 192;
constexpr size_t kCardInfo = 196;
constexpr size_t kManDate = 198;
constexpr size_t kConfigVersion = 202;
constexpr size_t kFwVersion = 207;
constexpr size_t kCardId = 212;
constexpr size_t kConfigDate = 213;
constexpr size_t kFwDate = 221;
constexpr size_t kCardNumber = 229;
constexpr size_t kSeedHeader = 235;
constexpr size_t kSeed = 237;
constexpr size_t kSeedSize = 1024;
constexpr size_t kManufacturerId = 1261;
constexpr size_t kManufacturerIdSize = 12;
constexpr size_t kMac = 1273;
constexpr size_t kLayoutVersion = 1279;

void randomBytes(uint8_t* p, size_t n) {
    while (n) {
        ssize_t got = getrandom(p, n, 0);
        if (got <= 0) continue;
        p += got;
        n -= size_t(got);
    }
}

uint8_t bcd(int v) { return uint8_t(((v / 10) << 4) | (v % 10)); }

void putText(std::vector<uint8_t>& r, size_t at, const std::string& text, size_t size) {
    for (size_t i = 0; i < size; ++i) r[at + i] = i < text.size() ? uint8_t(text[i]) : 0;
}

}  // namespace

bool parseMac(const std::string& text, std::array<uint8_t, 6>* mac) {
    unsigned v[6];
    char extra;
    if (sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
               &extra) != 6)
        return false;
    for (int i = 0; i < 6; ++i) {
        if (v[i] > 0xFF) return false;
        (*mac)[size_t(i)] = uint8_t(v[i]);
    }
    return true;
}

std::vector<uint8_t> makeMfgRecord(const MfgParams& params) {
    std::vector<uint8_t> r(kProtNvramSize, 0);
    std::array<uint8_t, 6> mac = params.mac;
    if (mac == std::array<uint8_t, 6>{}) {
        randomBytes(mac.data(), mac.size());
        mac[0] = uint8_t((mac[0] & 0xFC) | 0x02);   // locally administered, unicast
    }
    std::string date = params.date;
    if (date.size() != 8) {
        time_t now = time(nullptr);
        tm t{};
        gmtime_r(&now, &t);
        char buf[16];
        snprintf(buf, sizeof buf, "%04d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
        date = buf;
    }
    int year = atoi(date.substr(0, 4).c_str()), month = atoi(date.substr(4, 2).c_str()),
        day = atoi(date.substr(6, 2).c_str());
    const uint8_t bcd_date[4] = {bcd(year / 100), bcd(year % 100), bcd(month), bcd(day)};

    r[kRepairCount] = 0;
    memset(&r[kRepairDate], 0, 4);
    r[kCardInfo] = 0x01;
    r[kCardInfo + 1] = 0x00;
    memcpy(&r[kManDate], bcd_date, 4);
    putText(r, kConfigVersion, "01.00", 5);
    putText(r, kFwVersion, "44.00", 5);
    r[kCardId] = params.card_id;
    putText(r, kConfigDate, date, 8);
    putText(r, kFwDate, date, 8);
    std::string number = params.card_number;
    if (number.empty()) {
        char buf[8];
        snprintf(buf, sizeof buf, "%02X%02X%02X", mac[3], mac[4], mac[5]);
        number = buf;
    }
    putText(r, kCardNumber, number, 6);
    r[kSeedHeader] = uint8_t(kSeedSize & 0xFF);
    r[kSeedHeader + 1] = uint8_t(kSeedSize >> 8);
    randomBytes(&r[kSeed], kSeedSize);
    putText(r, kManufacturerId, params.manufacturer, kManufacturerIdSize);
    memcpy(&r[kMac], mac.data(), 6);
    r[kLayoutVersion] = params.layout_version;
    return r;
}

bool writeMfgFile(const std::string& path, const std::vector<uint8_t>& image, std::string* error) {
    std::string tmp = path + ".new";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (error) *error = tmp + ": " + strerror(errno);
        return false;
    }
    bool ok = ::write(fd, image.data(), image.size()) == ssize_t(image.size()) && fdatasync(fd) == 0;
    ::close(fd);
    if (ok) ok = rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok && error) *error = path + ": " + strerror(errno);
    return ok;
}

}  // namespace host
