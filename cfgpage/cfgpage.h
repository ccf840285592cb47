// Configuration pages: the module entries and the line interface every consumer pulls the
// pages through (the printer's panel, the SNMP status-page table, the web pages).
// Included by the subsystems and start-up; the floors below never include it.
#pragma once

#include <cstdint>

extern "C" {

// Start-up entries: called once, in the order of the start-up sequence.
int brantle_pageInit(void);
int brantle_pageActv(void);
int cfgPrintMgrAppInit(void);

// Every line getter clears buf (at least 256 bytes), writes one line of UTF-8 text and returns
// its length, or -1 past the end of the page; flags (when not null) gets the line's flags
// word. language -2 is the printer's current language.
int configPageGetLine(unsigned line, char* buf);
int configPageGetStdLine(unsigned line, char* buf, uint32_t* flags, int language);
int configPageGetStdLineBrantle(unsigned line, char* buf, uint32_t* flags, int printerLanguage);
// The page of a kind (0 the configuration page, 1 its first part, 2 its protocol part; the
// security report's pages 1 (3, 5, 12), 2 (4, 6, 7) and 3 (9)); gap
// is the number of spaces between the halves of a folded line (at most 18).
int configPageGetEioLine(unsigned line, unsigned gap, char* buf, uint32_t* flags, int language);
int configPageGetEioLine2(unsigned line, unsigned gap, char* buf, uint32_t* flags, int language, uint8_t kind);
int configPageGetEioLine3(unsigned part, unsigned line, unsigned gap, char* buf, uint32_t* flags, int language,
                          uint8_t kind);
int configPageGetEioLineEncoded(unsigned line, unsigned gap, char* buf, uint32_t* flags, int language,
                                int encoding, uint8_t kind);
int configPageGetEioLineEncodedProtocolPage(unsigned line, unsigned gap, char* buf, uint32_t* flags,
                                            int language, int encoding, uint8_t kind);
int configPageGetEioLineEncoded2(unsigned part, unsigned line, unsigned gap, char* buf, uint32_t* flags,
                                 int language, int encoding, uint8_t kind);
// Page breaks: next gets the first line of the next section after line; 0, or -1 past the
// end (next left at line).
int configPageFindStdPageBreak(unsigned line, unsigned* next);
int configPageFindEioPageBreak(unsigned line, unsigned* next);
int configPageFindEioPageBreak2(unsigned line, unsigned* next, uint8_t kind);
int configPageFindEioPageBreak3(unsigned part, unsigned line, unsigned* next, uint8_t kind);
int zkUIConfigPageGetLine(unsigned line, unsigned gap, char* buf, int language);
int zkUIConfigPageFindPageBreak(unsigned line, unsigned* next);

// 1 when the printer of the configuration-page port takes ASCII text only.
int checkSupportedPdls(void);

// Get callback of cKeyConfigPageIndex: the line count of the standard page.
int cpDmGetIndex(void* context, void* buffer, uint32_t key, uint32_t length, uint32_t index);

}  // extern "C"
