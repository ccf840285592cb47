// Reading language text files.
#include "tools/nlspack/nls_text.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace nlspack {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool unescape(const std::string& in, std::string* out, std::string* why) {
    out->clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '\\') {
            out->push_back(in[i]);
            continue;
        }
        if (++i == in.size()) return *why = "a lone \\ at the end", false;
        switch (in[i]) {
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case '\\': out->push_back('\\'); break;
        case 'x': {
            int hi = i + 1 < in.size() ? hexDigit(in[i + 1]) : -1;
            int lo = i + 2 < in.size() ? hexDigit(in[i + 2]) : -1;
            if (hi < 0 || lo < 0) return *why = "\\x needs two hex digits", false;
            if (hi == 0 && lo == 0) return *why = "a NUL cannot be part of a string", false;
            out->push_back(char(hi * 16 + lo));
            i += 2;
            break;
        }
        default: return *why = std::string("unknown escape \\") + in[i], false;
        }
    }
    return true;
}

}  // namespace

bool parseText(const std::string& text, Strings* out, std::string* error) {
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t p = line.find_first_not_of(" \t");
        if (p == std::string::npos || line[p] == '#') continue;
        size_t idEnd = line.find_first_of(" \t", p);
        std::string idText = line.substr(p, idEnd == std::string::npos ? idEnd : idEnd - p);
        char* end = nullptr;
        unsigned long id = strtoul(idText.c_str(), &end, 0);
        std::string why;
        if (*end || idText.empty() || id > 0xFFFF) {
            why = "bad string id \"" + idText + "\"";
        } else {
            std::string body;
            if (idEnd != std::string::npos) {
                size_t t = line.find_first_not_of(" \t", idEnd);
                if (t != std::string::npos) body = line.substr(t);
            }
            std::string value;
            if (unescape(body, &value, &why)) {
                if (out->emplace(uint16_t(id), value).second) continue;
                why = "string id " + idText + " given twice";
            }
        }
        *error = "line " + std::to_string(number) + ": " + why;
        return false;
    }
    return true;
}

bool readTextFile(const std::string& path, Strings* out, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    std::ostringstream all;
    all << in.rdbuf();
    if (!parseText(all.str(), out, error)) {
        *error = path + ": " + *error;
        return false;
    }
    return true;
}

}  // namespace nlspack
