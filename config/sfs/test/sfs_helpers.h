// Whole-file reads and writes over a volume, for the tests.
#pragma once

#include <cerrno>
#include <string>

#include "config/sfs/sfs_volume.h"

namespace sfstest {

inline int writeFile(sfs::Volume& v, const char* path, const std::string& data,
                     int flags = SFS_O_WRONLY | SFS_O_CREAT | SFS_O_TRUNC) {
    sfs::Handle h;
    if (v.open(path, flags, 0, &h) != 0) return -1;
    int rc = data.empty() ? 0 : v.write(&h, data.data(), data.size());
    int err = errno;
    v.close(&h);
    errno = err;
    return rc < 0 ? -1 : 0;
}

// The contents, or "<errno N>" when the file cannot be opened or read.
inline std::string readFile(sfs::Volume& v, const char* path) {
    sfs::Handle h;
    if (v.open(path, SFS_O_RDONLY, 0, &h) != 0) return "<errno " + std::to_string(errno) + ">";
    std::string out;
    char buf[4096];
    int n;
    while ((n = v.read(&h, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    v.close(&h);
    if (n < 0) return "<errno " + std::to_string(errno) + ">";
    return out;
}

inline std::string pattern(size_t n, int seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char('A' + (i * 7 + size_t(seed) * 13 + i / 97) % 53);
    return s;
}

}  // namespace sfstest
