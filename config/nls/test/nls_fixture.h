// Installing language partitions in the test host's state directory.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "config/nls/nls.h"
#include "tests/support/test_host.h"
#include "tools/nlspack/nls_pack_builder.h"

namespace nlstest {

inline std::string langsPath() {
    return testsupport::TestHost::get().stateDir() + "/card/flash/langs.bin";
}

inline void writePartition(const nlspack::Bytes& bytes) {
    std::ofstream out(langsPath(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline nlspack::PackSource pack(const std::string& code, const nlspack::Strings& strings) {
    nlspack::Bytes text;
    std::string error;
    nlspack::buildPackText(strings, false, &text, &error);
    return {code, nlspack::compress(text), 1};
}

inline nlspack::Bytes partition(const std::vector<nlspack::PackSource>& packs) {
    nlspack::Bytes out;
    std::string error;
    nlspack::buildPartition(packs, &out, &error);
    return out;
}

// French and German with a few strings each; French leaves 0x4D untranslated.
inline nlspack::Strings french() {
    return {{0x2E, "Prêt"}, {0x4C, "Carte E/S prête"}, {0x4E, "Initialisation carte E/S"},
            {0x07E4, "Déconnecté"}, {0x2057, "%1 sur %2"}};
}
inline nlspack::Strings german() { return {{0x2E, "Bereit"}, {0x4C, "E/A-Karte bereit"}}; }

// Installs the partition and switches the store to it; true when it was accepted.
inline bool install(const nlspack::Bytes& bytes) {
    writePartition(bytes);
    return nlsSetLanguageSupport(0, 1) == 0;
}

}  // namespace nlstest
