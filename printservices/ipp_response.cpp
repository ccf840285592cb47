// The response encoders. The answer grows as it is built and goes out as several pipe
// messages, so no attribute list can run past a fixed buffer. Values with a language carry
// the total value length in front of the language part, as every IPP client reads them.
#include <cstring>

#include "printservices/ipp.h"

namespace ipp {

void IppWriter::raw(const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    out.insert(out.end(), p, p + n);
}

// High byte first, the order IPP uses on the wire: 0x0400 goes out as 04 00.
void IppWriter::u16(uint16_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

void IppWriter::u32(uint32_t v) {
    u16(uint16_t(v >> 16));
    u16(uint16_t(v));
}

// With final 0 the name goes out with length 0, which marks a further value of the attribute
// written just before; any other final writes the name in full.
void IppWriter::nameOf(const char* name, int final) {
    const size_t n = final ? std::strlen(name) : 0;
    u16(uint16_t(n));
    raw(name, n);
}

void IppWriter::ipp_Bld_Core_Hdr(const ipp_req& req, uint16_t status) {
    // A 1.0 request is answered as 1.0 and any other version as 1.1.
    const bool v10 = req.version[0] == 1 && req.version[1] == 0;
    out.push_back(1);
    out.push_back(v10 ? 0 : 1);
    u16(status);
    u32(req.requestId);
}

bool responseAscii(const ipp_req& req) { return std::strcmp(req.charset, "utf-8") != 0; }

// Has to follow the operation group's tag directly, because IPP wants the charset and then the
// language as the first two attributes.
void IppWriter::ipp_Bld_Supp_Op(const ipp_req& req) {
    ipp_Bld_Str_Attrib(kTagCharset, "attributes-charset", responseAscii(req) ? "us-ascii" : "utf-8");
    ipp_Bld_Str_Attrib(kTagLanguage, "attributes-natural-language", "en-us");
}

void IppWriter::ipp_Bld_Str_Attrib(uint8_t tag, const char* name, const std::string& text, int final) {
    out.push_back(tag);
    nameOf(name, final);
    // The length field has 16 bits; cutting the text to 65535 bytes keeps the field and the bytes
    // in step.
    const size_t n = std::min<size_t>(text.size(), 0xffff);
    u16(uint16_t(n));
    raw(text.data(), n);
}

void IppWriter::ipp_Bld_Num_Attrib(uint8_t tag, const char* name, uint32_t value, int final) {
    out.push_back(tag);
    nameOf(name, final);
    u16(4);
    u32(value);
}

void IppWriter::ipp_Bld_Char_Attrib(uint8_t tag, const char* name, uint8_t value, int final) {
    out.push_back(tag);
    nameOf(name, final);
    u16(1);
    out.push_back(value);
}

void IppWriter::ipp_Bld_Name_Attrib(const char* language, const char* name, const name_t& value, int final) {
    const size_t n = std::min<size_t>(value.length, sizeof value.value - 1);
    // A value without a language of its own is in the response's language.
    if (value.language[0] == 0 || std::strcmp(value.language, language) == 0) {
        ipp_Bld_Str_Attrib(kTagName, name, std::string(value.value, n), final);
        return;
    }
    const size_t ll = std::strlen(value.language);
    out.push_back(kTagNameLang);
    nameOf(name, final);
    // The outer length covers both inner length fields: language "de" and a 10-byte name give 2 +
    // 2 + 2 + 10 = 16.
    u16(uint16_t(2 + ll + 2 + n));
    u16(uint16_t(ll));
    raw(value.language, ll);
    u16(uint16_t(n));
    raw(value.value, n);
}

void IppWriter::ipp_Bld_Unsupp_Attrib(const char* name) {
    out.push_back(kTagUnsupported);
    nameOf(name, 1);
    u16(0);
}

void IppWriter::ipp_Bld_Unsupp_Attribs(Word word, uint32_t bits, const ipp_req& req) {
    // Each set bit is mapped back to its table row. Three attributes give back the value from the
    // request; the others get the unsupported tag with an empty value.
    for (int bit = 0; bit < 32; ++bit) {
        if (!(bits & (1u << bit))) continue;
        const int row = rowOfBit(word, bit);
        if (row < 0) continue;
        const char* name = IppApp::getAttribName(row);
        if (std::strcmp(name, "which-jobs") == 0) ipp_Bld_Str_Attrib(kTagKeyword, name, req.whichJobs);
        else if (std::strcmp(name, "compression") == 0) ipp_Bld_Str_Attrib(kTagKeyword, name, req.compression);
        else if (std::strcmp(name, "job-name") == 0) ipp_Bld_Name_Attrib("en-us", name, req.jobName);
        else ipp_Bld_Unsupp_Attrib(name);
    }
}

std::vector<uint8_t> errorResponse(const ipp_req& req, uint16_t status) {
    IppWriter w;
    w.ipp_Bld_Core_Hdr(req, status);
    w.ipp_Bld_Delim_Tag(kTagOperation);
    w.ipp_Bld_Supp_Op(req);
    w.ipp_Bld_Delim_Tag(kTagEnd);
    // A member is not moved implicitly on return; the explicit move saves copying the buffer.
    return std::move(w.out);
}

}  // namespace ipp
