// Print-data autosense: whether the first block of a job is plain text.
#include "printservices/printservices.h"

namespace {

constexpr int kMinimumBlock = 4;
// The white space that separates words; the other text bytes are word characters.
bool whiteSpace(unsigned char c) { return c == 0x09 || c == 0x0A || c == 0x0D || c == 0x20; }

// Where the search for the PostScript marker "%!PS" at the start of a word stands.
enum class Word { Between, Inside, Percent, Bang, BangP };

}  // namespace

extern "C" {

int autoSenseIsBinary(unsigned char c) {
    return c <= 0x06 || (c >= 0x0E && c <= 0x1F) || c >= 0x80 ? 1 : 0;
}

int autoSenseTextJob(const unsigned char* block, int length) {
    if (!block || length < kMinimumBlock) return -1;
    Word w = Word::Between;
    for (int i = 0; i < length; ++i) {
        const unsigned char c = block[i];
        if (autoSenseIsBinary(c)) return 1;
        const bool space = whiteSpace(c);
        switch (w) {
        case Word::Between: w = space ? Word::Between : c == '%' ? Word::Percent : Word::Inside; break;
        case Word::Inside: w = space ? Word::Between : Word::Inside; break;
        case Word::Percent: w = space ? Word::Between : c == '!' ? Word::Bang : Word::Inside; break;
        case Word::Bang:
            // "%!" and a blank opening the block is PostScript too.
            if (space && i == 2) return 1;
            w = space ? Word::Between : c == 'P' ? Word::BangP : Word::Inside;
            break;
        case Word::BangP:
            if (!space && c == 'S') return 1;
            w = space ? Word::Between : Word::Inside;
            break;
        }
    }
    return 0;
}

}  // extern "C"
