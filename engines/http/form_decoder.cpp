// Streaming decoders of urlencoded and multipart bodies.
#include "engines/http/form_decoder.h"

#include <cctype>
#include <cstring>

namespace ews {

namespace {

int hexValue(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr size_t kMaxPartHeaders = 4096;

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The value of a parameter (name=value or name="value") in a header's text; found false when
// the parameter is absent.
std::string parameter(const std::string& text, const char* name, bool* found) {
    const std::string low = lower(text);
    const std::string key = std::string(name) + "=";
    size_t at = 0;
    *found = false;
    while ((at = low.find(key, at)) != std::string::npos) {
        // The parameter name starts the text or follows a separator ("filename" is not "name").
        if (at == 0 || low[at - 1] == ';' || low[at - 1] == ' ' || low[at - 1] == '\t') break;
        at += key.size();
    }
    if (at == std::string::npos) return "";
    *found = true;
    size_t v = at + key.size();
    std::string out;
    if (v < text.size() && text[v] == '"') {
        for (++v; v < text.size() && text[v] != '"'; ++v) {
            if (text[v] == '\\' && v + 1 < text.size()) ++v;
            out += text[v];
        }
        return out;
    }
    while (v < text.size() && text[v] != ';' && text[v] != ' ' && text[v] != '\t') out += text[v++];
    return out;
}

}  // namespace

std::string urlDecode(const std::string& text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

void UrlencodedDecoder::feed(const char* data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        const char c = data[i];
        if (c == '&') {
            flush();
            continue;
        }
        if (c == '=' && !inValue_) {
            inValue_ = true;
            continue;
        }
        std::string& into = inValue_ ? value_ : name_;
        char out = c;
        if (pending_ >= 0) {
            const int v = hexValue(static_cast<unsigned char>(c));
            if (v < 0) {   // not an escape after all: keep the text as sent
                into += '%';
                if (pending_ == 1) into += char(high_ < 10 ? '0' + high_ : 'A' + high_ - 10);
                pending_ = -1;
            } else if (pending_ == 0) {
                high_ = v;
                pending_ = 1;
                continue;
            } else {
                out = char(high_ * 16 + v);
                pending_ = -1;
                if (into.size() < max_) into += out; else overflowed_ = true;
                continue;
            }
        }
        if (c == '%') {
            pending_ = 0;
            continue;
        }
        if (c == '+') out = ' ';
        if (into.size() < max_) into += out;
        else overflowed_ = true;
    }
}

void UrlencodedDecoder::flush() {
    if (pending_ >= 0) {
        std::string& into = inValue_ ? value_ : name_;
        into += '%';
        if (pending_ == 1) into += char(high_ < 10 ? '0' + high_ : 'A' + high_ - 10);
        pending_ = -1;
    }
    if (!name_.empty() || inValue_) field_(name_, value_);
    name_.clear();
    value_.clear();
    inValue_ = false;
}

void UrlencodedDecoder::finish() { flush(); }

MultipartDecoder::MultipartDecoder(std::string boundary, Sink& sink)
    : delimiter_("\r\n--" + boundary), sink_(sink), held_("\r\n") {}

std::string MultipartDecoder::boundaryOf(const std::string& contentType) {
    if (lower(contentType).rfind("multipart/form-data", 0) != 0) return "";
    bool found = false;
    std::string b = parameter(contentType, "boundary", &found);
    // RFC 2046: 1 to 70 characters.
    if (!found || b.empty() || b.size() > 70) return "";
    return b;
}

bool MultipartDecoder::feed(const uint8_t* data, size_t length) {
    if (state_ == State::Done || state_ == State::Failed) return state_ == State::Done;
    held_.append(reinterpret_cast<const char*>(data), length);
    if (suspended_) return true;
    return run();
}

bool MultipartDecoder::resume() {
    suspended_ = false;
    return run();
}

void MultipartDecoder::finish() {
    if (partOpen_) {
        partOpen_ = false;
        sink_.end(false);
    }
    if (state_ != State::Done) state_ = State::Failed;
}

bool MultipartDecoder::parseHeaders(const std::string& block) {
    part_ = Part{};
    size_t at = 0;
    while (at < block.size()) {
        size_t end = block.find("\r\n", at);
        if (end == std::string::npos) end = block.size();
        const std::string line = block.substr(at, end - at);
        at = end + 2;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) return false;
        const std::string name = lower(line.substr(0, colon));
        size_t v = colon + 1;
        while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
        const std::string value = line.substr(v);
        if (name == "content-disposition") {
            bool found = false;
            part_.name = parameter(value, "name", &found);
            part_.fileName = parameter(value, "filename", &part_.hasFileName);
        } else if (name == "content-type") {
            part_.contentType = value;
        }
    }
    return true;
}

bool MultipartDecoder::run() {
    for (;;) {
        switch (state_) {
        case State::Preamble: {
            const size_t at = held_.find(delimiter_);
            if (at == std::string::npos) {
                if (held_.size() >= delimiter_.size()) held_.erase(0, held_.size() - delimiter_.size() + 1);
                return true;
            }
            held_.erase(0, at + delimiter_.size());
            state_ = State::Boundary;
            break;
        }
        case State::Boundary: {
            // Transport padding (blanks) may follow a delimiter before its line ends.
            size_t i = 0;
            while (i < held_.size() && (held_[i] == ' ' || held_[i] == '\t')) ++i;
            if (held_.size() < i + 2) {
                if (held_.size() > 256) return state_ = State::Failed, false;
                return true;
            }
            if (held_.compare(i, 2, "--") == 0) {
                state_ = State::Done;
                held_.clear();
                return true;
            }
            if (held_.compare(i, 2, "\r\n") != 0) return state_ = State::Failed, false;
            held_.erase(0, i + 2);
            state_ = State::Headers;
            break;
        }
        case State::Headers: {
            if (held_.compare(0, 2, "\r\n") == 0) {   // a part without headers
                held_.erase(0, 2);
                part_ = Part{};
            } else {
                const size_t end = held_.find("\r\n\r\n");
                if (end == std::string::npos) {
                    if (held_.size() > kMaxPartHeaders) return state_ = State::Failed, false;
                    return true;
                }
                if (end > kMaxPartHeaders || !parseHeaders(held_.substr(0, end)))
                    return state_ = State::Failed, false;
                held_.erase(0, end + 4);
            }
            partOpen_ = true;
            state_ = State::Data;
            sink_.begin(part_);
            break;
        }
        case State::Data: {
            const size_t at = held_.find(delimiter_);
            // Without a delimiter, the bytes that could start one stay held.
            size_t ready = at;
            if (at == std::string::npos)
                ready = held_.size() >= delimiter_.size() ? held_.size() - delimiter_.size() + 1 : 0;
            size_t given = 0;
            while (given < ready) {
                const size_t took = sink_.data(reinterpret_cast<const uint8_t*>(held_.data()) + given,
                                               ready - given);
                if (took == 0) {
                    held_.erase(0, given);
                    suspended_ = true;
                    return true;
                }
                given += took > ready - given ? ready - given : took;
            }
            held_.erase(0, given);
            if (at == std::string::npos) return true;
            held_.erase(0, delimiter_.size());
            partOpen_ = false;
            sink_.end(true);
            state_ = State::Boundary;
            break;
        }
        case State::Done:
            held_.clear();
            return true;
        case State::Failed:
            return false;
        }
    }
}

}  // namespace ews
