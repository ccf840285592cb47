// What kind of printer the simulator plays: read from a text file of NAME = VALUE lines.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace printer {

constexpr int kStatusBytes = 19;    // asynchronous status bytes the card knows
constexpr int kStatusTexts = 4;     // ASCII status texts 0 to 3 (4 is the device identifier)

// The defaults are those of profiles/default.profile.
struct Profile {
    std::string manufacturer = "ZK";
    std::string model = "LaserPrinter 9000";
    std::string languages = "PJL,PCL,PCLXL,POSTSCRIPT";   // the device identifier's command set
    std::string device_id;          // the whole identifier; empty: made from the three above
    uint16_t identify_version = 0x109;
    uint8_t identify_byte1 = 0;     // non-zero asks the card for factory defaults
    uint8_t identify_byte6 = 0;
    uint8_t identify_byte7 = 0;
    uint32_t printer_class = 1;
    uint8_t display_columns = 16;
    uint8_t display_lines = 2;
    uint8_t nls_language = 0;       // the control panel's language (SetNLS)
    std::string peripheral_name = "ZK LaserPrinter 9000";   // DEFAULTPERIPHERALNAME; empty: none
    std::string peripheral_type = "LaserWriter";
    std::array<std::string, kStatusTexts> status_texts{"10001 READY"};
    std::array<uint8_t, kStatusBytes> status{};
    std::vector<uint8_t> menu_types{5};    // menu types the printer accepts
    bool accept_config_page = true;        // answer config-page registrations with success
    uint8_t ring_entries = 32;
    bool interrupt_card = true;            // ask the card for a signal after each entry
    int carriers = 4;                      // carrier packets lent for card requests
    uint16_t dgram_min = 16;
    uint16_t dgram_max = 8192;
    bool pml_answers = true;               // no: PML requests are taken and never answered
    // Stream channels 1 to 8: read requests kept posted per channel and the buffer each
    // lends; bytes per second the printer takes (0: as fast as they come); time before the
    // printer acknowledges an end of job; back-channel bytes sent with the acknowledgement.
    uint8_t stream_reads = 2;
    uint32_t stream_buffer = 32768;
    uint64_t stream_rate = 0;
    uint32_t eoj_ack_delay_ms = 0;
    std::string backchannel_on_eoj;
    // A printer with end-of-job support: once a job turns "@PJL USTATUS JOB=ON", each
    // "@PJL EOJ NAME=" line in it is answered on the back channel with a USTATUS JOB END reply.
    bool pjl_ustatus = true;
    // The printer's own web server on the card's loopback (0: none; 8000-8999, the card's
    // remap range), and whether it takes the administrator password through its XML password
    // service, in place of the PML password object (which the printer then does not offer).
    uint16_t web_port = 0;
    bool xml_password = false;
    bool xip2 = true;                      // map the Xip2 control channel and datagram sockets

    std::string deviceId() const;
};

// Applies the lines of text to profile; false with "line N: reason" for a bad line. Unknown
// names are errors, so a typing mistake never goes unnoticed.
bool parseProfile(const std::string& text, Profile* profile, std::string* error);
bool loadProfile(const std::string& path, Profile* profile, std::string* error);
// One NAME = VALUE line (without the newline).
bool applyProfileLine(const std::string& line, Profile* profile, std::string* error);

}  // namespace printer
