// Streaming decoders of posted bodies: application/x-www-form-urlencoded and
// multipart/form-data. Bytes are fed as they arrive; a part's data may be refused for now
// (the receiver is suspended), and the decoder then keeps what it holds until resumed.
// Private to the engine (engines/http), its tests and its fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace ews {

// Name/value pairs of an urlencoded body (or query), each bounded in length.
class UrlencodedDecoder {
public:
    using Field = std::function<void(const std::string& name, const std::string& value)>;
    UrlencodedDecoder(Field field, size_t maxValue) : field_(std::move(field)), max_(maxValue) {}
    void feed(const char* data, size_t length);
    void finish();
    bool overflowed() const { return overflowed_; }

private:
    void flush();
    Field field_;
    size_t max_;
    std::string name_, value_;
    bool inValue_ = false, overflowed_ = false;
    int pending_ = -1;   // percent escape: -1 none, else digits seen (0, 1)
    int high_ = 0;
};

std::string urlDecode(const std::string& text, bool plusIsSpace);

// The parts of a multipart body. A part begins with its headers (name, file name, type);
// its data goes to data(), which returns the bytes taken (0: suspended, offer them again
// after resume()); end() closes the part, with ok false when the body broke off.
class MultipartDecoder {
public:
    struct Part {
        std::string name, fileName, contentType;
        bool hasFileName = false;
    };
    struct Sink {
        virtual ~Sink() = default;
        virtual void begin(const Part& part) = 0;
        virtual size_t data(const uint8_t* bytes, size_t length) = 0;
        virtual void end(bool ok) = 0;
    };
    enum class State { Preamble, Boundary, Headers, Data, Done, Failed };

    MultipartDecoder(std::string boundary, Sink& sink);
    // The boundary of a "multipart/form-data; boundary=..." content type, "" when none.
    static std::string boundaryOf(const std::string& contentType);

    // Takes all bytes (they are kept while suspended); false when the body is malformed.
    bool feed(const uint8_t* data, size_t length);
    // Processes what is held; false when the body is malformed.
    bool resume();
    bool suspended() const { return suspended_; }
    State state() const { return state_; }
    // The body ended: a part still open is closed as broken off.
    void finish();

private:
    bool run();
    bool parseHeaders(const std::string& block);
    std::string delimiter_;   // "\r\n--" + boundary
    Sink& sink_;
    std::string held_;
    State state_ = State::Preamble;
    bool suspended_ = false, partOpen_ = false;
    Part part_;
};

}  // namespace ews
