// The built-in English groups, laid out once from the generated string list.
#include "config/nls/nls_private.h"

namespace nls {

namespace {

struct EnglishGroups {
    std::vector<const char*> strings[kGroupCount];
    Group groups[kGroupCount];

    EnglishGroups() {
        // The last two groups have no built-in strings.
        constexpr int kBuiltIn = kGroupCount - 2;
        for (int g = 0; g < kBuiltIn; ++g) strings[g].assign(kGroups[g].count, "");
        for (size_t i = 0; i < kEnglishStringCount; ++i) {
            int g = groupOf(kEnglishStrings[i].id);
            if (g >= 0 && g < kBuiltIn)
                strings[g][kEnglishStrings[i].id - kGroups[g].firstId] = kEnglishStrings[i].text;
        }
        for (int g = 0; g < kBuiltIn; ++g)
            groups[g] = {strings[g].data(), kGroups[g].count, kGroups[g].firstId,
                         kGroups[g].endId};
    }
};

}  // namespace

// Never destroyed: tasks may still look strings up while the program exits.
const Group* englishGroups() {
    static const EnglishGroups* kEnglish = new EnglishGroups();
    return kEnglish->groups;
}

}  // namespace nls
