// The download file builder: the same layout and digests the download manager checks.
#include "tools/fwfile/fw_file.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstring>

#include "maintenance/dld/dld_format.h"
#include "platform/checksum/checksum.h"

namespace fwfile {

namespace {

using dld::kBlock;

std::vector<uint8_t> textHeader(const Layout& layout) {
    std::vector<uint8_t> b(kBlock, 0);
    std::memcpy(b.data() + dld::kMagicOffset, dld::kFileMagic, sizeof dld::kFileMagic - 1);
    std::memcpy(b.data() + dld::kPartListOffset, layout.parts.data(),
                std::min(layout.parts.size(), dld::kPartListMax));
    std::memcpy(b.data() + dld::kTitleOffset, dld::kFileTitle, sizeof dld::kFileTitle - 1);
    std::memcpy(b.data() + dld::kDateOffset, layout.date.data(), std::min<size_t>(layout.date.size(), 8));
    return b;
}

uint32_t imageCrc(const std::vector<uint8_t>& data) {
    CrcState s{};
    crcbuf(data.data(), uint32_t(data.size()), &s);
    return s.checksum;
}

bool sign(EVP_PKEY* key, const std::vector<uint8_t>& message, std::vector<uint8_t>* signature,
          std::string* error) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t length = 0;
    bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
              EVP_DigestSignUpdate(ctx, message.data(), message.size()) == 1 &&
              EVP_DigestSignFinal(ctx, nullptr, &length) == 1;
    if (ok) {
        signature->resize(length);
        ok = EVP_DigestSignFinal(ctx, signature->data(), &length) == 1;
        signature->resize(length);
    }
    EVP_MD_CTX_free(ctx);
    if (!ok) {
        char text[256];
        ERR_error_string_n(ERR_get_error(), text, sizeof text);
        *error = std::string("signing failed: ") + text;
    }
    return ok;
}

}  // namespace

std::vector<uint8_t> signatureBlock(const uint8_t* signature, size_t length) {
    std::vector<uint8_t> b(kBlock, 0);
    std::string text = dld::kSignatureMarker + dld::encodeBase64(signature, length) + "\n";
    std::memcpy(b.data(), text.data(), std::min(text.size(), kBlock));
    return b;
}

bool build(const Layout& layout, EVP_PKEY* key, std::vector<uint8_t>* out, std::string* error) {
    const std::vector<uint8_t> text = textHeader(layout);
    out->assign(text.begin(), text.end());
    for (const Image& image : layout.images) {
        std::vector<uint8_t> data = image.data;
        data.resize((data.size() + kBlock - 1) / kBlock * kBlock, 0xFF);
        std::vector<uint8_t> header(kBlock, 0);
        dld::putWord(header.data() + dld::kTypeOffset, image.type);
        dld::putWord(header.data() + dld::kHardwareOffset, layout.hardware);
        dld::putWord(header.data() + dld::kAddressOffset, image.address);
        dld::putWord(header.data() + dld::kLengthOffset, uint32_t(kBlock + data.size()));
        dld::putWord(header.data() + dld::kFlagsOffset, image.flags);
        dld::putWord(header.data() + dld::kHeaderMagicOffset, dld::kHeaderMagic);
        dld::putWord(header.data() + dld::kCrcOffset, image.crc ? *image.crc : imageCrc(image.data));
        dld::putWord(header.data() + dld::kCrcLengthOffset, uint32_t(image.data.size()));
        out->insert(out->end(), header.begin(), header.end());
        out->insert(out->end(), data.begin(), data.end());
        if (!image.sign) continue;
        // What is signed: the text header, the partition header and the data.
        std::vector<uint8_t> message = text;
        message.insert(message.end(), header.begin(), header.end());
        message.insert(message.end(), data.begin(), data.end());
        std::vector<uint8_t> signature;
        if (!sign(image.key ? image.key : key, message, &signature, error)) return false;
        std::vector<uint8_t> block = signatureBlock(signature.data(), signature.size());
        out->insert(out->end(), block.begin(), block.end());
    }
    return true;
}

EVP_PKEY* loadKey(const std::string& pemOrPath, bool isPath, std::string* error) {
    BIO* bio = isPath ? BIO_new_file(pemOrPath.c_str(), "r")
                      : BIO_new_mem_buf(pemOrPath.data(), int(pemOrPath.size()));
    EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    if (!key) *error = "cannot read the private key " + (isPath ? pemOrPath : std::string("text"));
    return key;
}

}  // namespace fwfile
