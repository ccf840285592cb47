// The printer's own web server on the card's loopback (127.0.0.1, the profile's "web-port"):
// with "xml-password" it offers the XML password service "/zk/device/synchronize?update=xml"
// (GET: the service is there; POST: a "synchronize" document changes the printer's
// administrator password when its old password is right). The password is kept, and shown only
// as its length and digest. A request that breaks HTTP or the document's form is a violation.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace printer {

class Control;

class PrinterWeb {
public:
    enum class Mode { kUp, kBusy, kAbsent };   // serving; "503" to everything; no listener

    PrinterWeb(Control& control, uint16_t port, bool xmlPassword);
    ~PrinterWeb();
    PrinterWeb(const PrinterWeb&) = delete;
    PrinterWeb& operator=(const PrinterWeb&) = delete;

    void start();
    void stop();
    void setMode(Mode mode);
    // The printer's own change of its password (its panel).
    void setPassword(const std::string& password);
    // "web port P mode M password length N fnv X checks C posts P changes K refused R declined D"
    // (D: requests answered "503" while busy).
    std::string info() const;

private:
    void run();
    bool openListener();
    void serve(int fd);
    // The answer to one whole request; the status code in *code.
    std::string answer(const std::string& method, const std::string& target,
                       const std::string& headers, const std::string& body);
    std::string passwordChange(const std::string& body);

    Control& control_;
    const uint16_t port_;
    const bool xml_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    Mode mode_ = Mode::kUp;
    int listener_ = -1;
    std::string password_;
    uint64_t checks_ = 0, posts_ = 0, changes_ = 0, refused_ = 0, declined_ = 0;
};

}  // namespace printer
