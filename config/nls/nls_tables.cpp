// The fixed tables of the language store: languages, their names, the string groups, the
// partition's language codes and the error-code translation table.
#include <cstring>

#include "config/nls/nls_private.h"

namespace nls {

const NlsMasterLanguage kMasterLanguages[NLS_LANG_COUNT] = {
    {0, "English", 0},          {1, "French", 0},           {2, "German", 0},
    {3, "Spanish", 0},          {4, "Italian", 0},          {5, "Swedish", 0},
    {6, "Danish", 0},           {7, "Norwegian", 0},        {8, "Dutch", 0},
    {9, "Finnish", 0},          {11, "Portuguese", 0},      {12, "Turkish", 3},
    {13, "Polish", 2},          {14, "Japanese", 0x80},     {15, "Traditional Chinese", 0x80},
    {16, "Simplified Chinese", 0x80}, {17, "Russian", 5},   {18, "Czech", 2},
    {19, "Hungarian", 2},       {20, "Korean", 0x80},
};

const char* const kForeignNames[NLS_FOREIGN_NAME_SLOTS] = {
    "English", "Français", "Deutsch", "Español", "Italiano", "Svenska", "Dansk",
    "Norsk", "Nederlands", "Suomi", "", "Português", "Türkçe", "Polski", "日本語",
    "繁體中文", "简体中文", "Русский", "Česky", "Magyar", "한국어",
    "", "", "", "", "", "",
};

namespace {

constexpr uint16_t kErrMsgBase = 0x7D0;

// Codes whose displayed number differs from the code.
const uint16_t kDisplayed[][2] = {
    {85, 86},   {86, 87},   {87, 92},   {88, 93},   {89, 97},   {90, 98},   {91, 99},
    {92, 85},   {93, 96},   {95, 106},  {96, 107},  {97, 95},   {98, 100},  {99, 105},
    {100, 102}, {101, 103}, {102, 104}, {103, 108}, {104, 88},  {105, 89},  {106, 90},
    {107, 101}, {108, 91},  {133, 136}, {134, 137}, {135, 133}, {136, 134}, {137, 135},
};

// Codes that have a message, and the id of that message in the error-message group. Codes
// sharing a text share the id; the two codes above 136 take the ids after 136's.
const uint16_t kMessages[][2] = {
    {6, 0x72},  {11, 0x71},
    {29, kErrMsgBase + 29},  {34, kErrMsgBase + 29},
    {84, kErrMsgBase + 84},  {243, kErrMsgBase + 84},
    {92, kErrMsgBase + 92},  {244, kErrMsgBase + 92},
    {99, kErrMsgBase + 99},  {100, kErrMsgBase + 99}, {101, kErrMsgBase + 99},
    {102, kErrMsgBase + 99},
    {241, kErrMsgBase + 137}, {242, kErrMsgBase + 138},
};
// Codes whose message sits at kErrMsgBase + code.
const uint8_t kPlainMessages[] = {
    2,   3,   5,   7,   8,   9,   10,  12,  13,  14,  16,  17,  18,  19,  20,  21,  22,  23,
    24,  25,  26,  27,  28,  30,  31,  32,  33,  35,  36,  37,  38,  39,  40,  41,  42,  43,
    44,  45,  46,  47,  48,  49,  50,  51,  52,  53,  54,  55,  56,  57,  58,  59,  60,  61,
    62,  63,  64,  65,  66,  67,  68,  69,  70,  71,  72,  73,  74,  75,  76,  77,  78,  79,
    80,  81,  82,  83,  85,  86,  87,  88,  89,  90,  91,  93,  94,  95,  96,  97,  98,  103,
    104, 105, 106, 107, 131, 132, 133, 134, 136,
};

struct ErrorTable {
    ErrorRow rows[256];
    ErrorTable() {
        for (int c = 0; c < 256; ++c) rows[c] = {uint16_t(c), 0};
        for (const auto& d : kDisplayed) rows[d[0]].displayed = d[1];
        for (uint8_t c : kPlainMessages) rows[c].messageId = uint16_t(kErrMsgBase + c);
        for (const auto& m : kMessages) rows[m[0]].messageId = m[1];
    }
};
const ErrorTable kErrorTable;

}  // namespace

int languageFromCode(const char* code, size_t length) {
    if (length < 4) return -1;
    for (const LanguageCode& r : kLanguageCodes)
        if (memcmp(r.code, code, 4) == 0) return r.id;
    return -1;
}

const ErrorRow& errorRow(int code) { return kErrorTable.rows[code & 0xFF]; }

}  // namespace nls
