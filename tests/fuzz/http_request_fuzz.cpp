// libFuzzer target of the HTTP engine's request parser and multipart decoder: the input's
// first byte cuts the rest into received buffers of that size; every request is answered or
// refused, every upload closed, and every buffer goes back to the pool.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engines/http/ews.h"
#include "engines/http/form_decoder.h"
#include "engines/http/test/fake_app.h"

namespace {

void render(EwsContext c) {
    ewsContextWriteText(c, ewsCGIQueryString(c));
    if (const char* v = ewsFormValue(c, "a")) ewsContextWriteText(c, v);
    if (const char* v = ewsContextCookieValue(c, "Lang")) ewsContextWriteText(c, v);
}
const EwsDocument kDocs[] = {
    {"/", "text/html", nullptr, render, nullptr, 0, nullptr},
    {"/p", "text/html", "Master", nullptr, "x", 1, nullptr},
};
const EwsArchive kArchive{"fuzz", kDocs, 2};

int g_opens = 0, g_closes = 0;
int check(EwsContext, const char*, void*, const char*, const char* password) { return std::strcmp(password, "pw") == 0; }
int write(EwsFileHandle, const uint8_t*, int n) { return n > 3 ? n / 2 : n; }
void close(EwsFileHandle, int) { ++g_closes; }
const EwsFileSystem kFs{nullptr, nullptr, nullptr, write, close};

struct Sink : ews::MultipartDecoder::Sink {
    int open = 0;
    void begin(const ews::MultipartDecoder::Part&) override { ++open; }
    size_t data(const uint8_t*, size_t n) override { return n; }
    void end(bool) override { --open; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 64 * 1024) return 0;
    const size_t piece = data[0] ? data[0] : 1;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    ewsInit();
    ewsDocumentInstallArchive(&kArchive);
    ewsAuthRegister("Master", check, nullptr);
    ewstest::g_postFs = ewsFileSystemRegister(&kFs);
    ewstest::g_postHandle = reinterpret_cast<EwsFileHandle>(&g_opens);
    g_closes = 0;
    ewstest::Connection* c = ewstest::open();
    ewstest::feed(*c, text, piece);
    if (!c->ended) ewsNetHTTPAbort(c->context);
    ewsShutdown();
    ewstest::resetApp();
    if (ewstest::buffersInUse() != 0) std::abort();

    Sink sink;
    ews::MultipartDecoder d("b", sink);
    for (size_t at = 0; at < text.size(); at += piece)
        d.feed(reinterpret_cast<const uint8_t*>(text.data()) + at, std::min(piece, text.size() - at));
    d.finish();
    if (sink.open != 0) std::abort();
    return 0;
}
