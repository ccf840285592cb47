// The print-data load's job: a PostScript program that reads the lines after it and compares
// each with the good line; a different line prints a page that says "data corruption", a job
// that ends early one that says "End of file". The status-dictionary queries are guarded, so
// that an interpreter without one of them still prints the page.
#include "maintenance/diag/diag.h"

namespace diag {

namespace {

constexpr const char* kGoodLine = " ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789<>?#@";
constexpr int kLines = kBombBlocks * kBombGroupsPerBlock * 10 + 1;

constexpr const char* kProgram = R"PS(%!PS-Adobe-3.0
%%Title: network data path integrity check
/bombgood (@GOOD@) def
/bomblines @LINES@ def
/bombbuf 512 string def
/bombread 0 def
/bombsd { % name -> text: a status-dictionary value, or "unavailable"
  mark exch
  { dup statusdict exch known
    { statusdict exch get dup xcheck { exec } if }
    { pop (unavailable) } ifelse } stopped
  { cleartomark (unavailable) }
  { exch pop dup type /stringtype ne { 80 string cvs } if } ifelse
} bind def
/bombsys { % name -> text: a system value, or "unavailable"
  mark exch
  { dup where { exch get dup xcheck { exec } if } { pop (unavailable) } ifelse } stopped
  { cleartomark (unavailable) }
  { exch pop dup type /stringtype ne { 80 string cvs } if } ifelse
} bind def
/bombshow { % label value
  exch 72 bomby moveto show ( ) show show /bomby bomby 14 sub def
} bind def
/bomb { % bad-line error-text
  /bomberr exch def /bombbad exch def
  (DIAGNOSTIC DATA PATH TEST: ) print bomberr print (\n) print flush
  /Courier findfont 10 scalefont setfont /bomby 740 def
  (Page:) (1) bombshow
  (Error:) bomberr bombshow
  (Good line:) bombgood bombshow
  (Bad line:) bombbad bombshow
  (Lines read:) bombread 12 string cvs bombshow
  (Printer name:) /printername bombsd bombshow
  (Page count:) /pagecount bombsd bombshow
  (RAM size:) /ramsize bombsd bombshow
  (Product:) /product bombsys bombshow
  (Revision:) /revision bombsys bombshow
  (Serial number:) /serialnumber bombsys bombshow
  (PostScript version:) /version bombsys bombshow
  (Language level:) /languagelevel bombsys bombshow
  (Job timeout:) /jobtimeout bombsd bombshow
  (Wait timeout:) /waittimeout bombsd bombshow
  (Auto continue:) /doprinterrors bombsd bombshow
  (Jam recovery:) /jamrecovery bombsd bombshow
  (Print errors:) /printerror bombsd bombshow
  showpage
  currentfile flushfile stop
} bind def
/bombrun {
  { bombread bomblines ge { exit } if
    currentfile bombbuf { readline } stopped { pop pop () false } if
    { /bombread bombread 1 add def
      dup bombgood ne { (data corruption) bomb } { pop } ifelse }
    { (End of file) bomb } ifelse
  } loop
} bind def
/bombmain { { bombrun } stopped pop } bind def
bombmain
)PS";

std::string replaced(std::string text, const std::string& mark, const std::string& value) {
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
        text.replace(at, mark.size(), value);
    return text;
}

}  // namespace

// The program's last word starts the reading; the first good line follows it, and the line
// break after that is sent with the program.
std::string bombProgram() {
    std::string p = replaced(kProgram, "@GOOD@", kGoodLine);
    p = replaced(p, "@LINES@", std::to_string(kLines));
    return p + kGoodLine;
}

std::string bombGroup() {
    std::string group;
    for (int i = 0; i < 10; ++i) group += std::string(kGoodLine) + "\n";
    return group;
}

}  // namespace diag
