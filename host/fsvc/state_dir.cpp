#include "host/fsvc/state_dir.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

namespace host {

namespace {

constexpr mode_t kOthers = S_IRWXG | S_IRWXO;

// Clears group and other rights of one entry, not following links; true when it had any.
bool tighten(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || !(st.st_mode & kOthers)) return false;
    return chmod(path.c_str(), st.st_mode & 07700 & ~mode_t(S_ISUID | S_ISGID)) == 0;
}

}  // namespace

std::string tightenStateDir(const std::string& dir) {
    size_t changed = tighten(dir) ? 1 : 0;
    std::error_code ec;
    namespace fs = std::filesystem;
    for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        if (tighten(it->path().string())) ++changed;
    }
    if (!changed) return "";
    return "cardhost: the state directory " + dir + " was open to other users; " +
           std::to_string(changed) + " entries are now the card's alone\n";
}

}  // namespace host
