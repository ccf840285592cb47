// The page as a PostScript job (Courier re-encoded for the Roman-8 characters of the
// lines) and as a GL/2 job.
#include <cstdio>

#include "cfgpage/print_job.h"
#include "cfgpage/print_langs.h"

namespace cfgpage {

namespace {

// Roman-8 positions and the glyphs they name.
const struct {
    unsigned char code;
    const char* glyph;
} kRoman8[] = {
    {0xA1, "Agrave"},      {0xA2, "Acircumflex"}, {0xA3, "Egrave"},      {0xA4, "Ecircumflex"},
    {0xA5, "Edieresis"},   {0xA6, "Icircumflex"}, {0xA7, "Idieresis"},   {0xA8, "acute"},
    {0xA9, "grave"},       {0xAA, "circumflex"},  {0xAB, "dieresis"},    {0xAC, "tilde"},
    {0xAD, "Ugrave"},      {0xAE, "Ucircumflex"}, {0xAF, "sterling"},    {0xB1, "Yacute"},
    {0xB2, "yacute"},      {0xB3, "ring"},        {0xB4, "Ccedilla"},    {0xB5, "ccedilla"},
    {0xB6, "Ntilde"},      {0xB7, "ntilde"},      {0xB8, "exclamdown"},  {0xB9, "questiondown"},
    {0xBA, "currency"},    {0xBB, "sterling"},    {0xBC, "yen"},         {0xBD, "section"},
    {0xBE, "florin"},      {0xBF, "cent"},        {0xC0, "acircumflex"}, {0xC1, "ecircumflex"},
    {0xC2, "ocircumflex"}, {0xC3, "ucircumflex"}, {0xC4, "aacute"},      {0xC5, "eacute"},
    {0xC6, "oacute"},      {0xC7, "uacute"},      {0xC8, "agrave"},      {0xC9, "egrave"},
    {0xCA, "ograve"},      {0xCB, "ugrave"},      {0xCC, "adieresis"},   {0xCD, "edieresis"},
    {0xCE, "odieresis"},   {0xCF, "udieresis"},   {0xD0, "Aring"},       {0xD1, "icircumflex"},
    {0xD2, "Oslash"},      {0xD3, "AE"},          {0xD4, "aring"},       {0xD5, "iacute"},
    {0xD6, "oslash"},      {0xD7, "ae"},          {0xD8, "Adieresis"},   {0xD9, "igrave"},
    {0xDA, "Odieresis"},   {0xDB, "Udieresis"},   {0xDC, "Eacute"},      {0xDD, "idieresis"},
    {0xDE, "germandbls"},  {0xDF, "Ocircumflex"}, {0xE0, "Aacute"},      {0xE1, "Atilde"},
    {0xE2, "atilde"},      {0xE3, "Eth"},         {0xE4, "eth"},         {0xE5, "Iacute"},
    {0xE6, "Igrave"},      {0xE7, "Oacute"},      {0xE8, "Ograve"},      {0xE9, "Otilde"},
    {0xEA, "otilde"},      {0xEB, "Scaron"},      {0xEC, "scaron"},      {0xED, "Uacute"},
    {0xEE, "Ydieresis"},   {0xEF, "ydieresis"},   {0xF0, "Thorn"},       {0xF1, "thorn"},
    {0xF3, "mu"},          {0xF4, "paragraph"},   {0xF5, "threequarters"}, {0xF7, "onequarter"},
    {0xF8, "onehalf"},     {0xF9, "ordfeminine"}, {0xFA, "ordmasculine"}, {0xFB, "guillemotleft"},
    {0xFD, "guillemotright"}, {0xFE, "plusminus"},
};

// The font block after "/B /FONT findfont ": the font re-encoded as /S, left current.
std::string reencoded() {
    static const std::string block = [] {
        std::string r = "def /N B length dict def N begin B {1 index /FID ne{def}{pop pop}ifelse} "
                        "bind forall /Encoding 256 array def StandardEncoding Encoding copy pop ";
        char item[48];
        for (const auto& e : kRoman8) {
            snprintf(item, sizeof item, "Encoding %d /%s put ", e.code, e.glyph);
            r += item;
        }
        return r + "end /S N definefont pop /S findfont ";
    }();
    return block;
}

std::string moveTo(int y) { return "60 792 " + std::to_string(y) + " sub moveto "; }

class PsCfg : public CfgPrintJob {
public:
    PsCfg() : CfgPrintJob({54, 54, 12, 9}) {}
    // A PostScript string's text: its delimiters and backslash escaped, every byte outside
    // printable ASCII written as an octal escape.
    std::string literal(const std::string& text) const override {
        std::string out;
        char octal[8];
        for (unsigned char c : text) {
            if (c == '(' || c == ')' || c == '\\') {
                out += '\\';
                out += char(c);
            } else if (c < 0x20 || c >= 0x7F) {
                snprintf(octal, sizeof octal, "\\%03o", c);
                out += octal;
            } else {
                out += char(c);
            }
        }
        return out;
    }

protected:
    std::string header() override { return pjlJob(); }
    std::string title(const std::string& text, const std::string& name) override {
        y_ = m_.top;
        std::string out = "/004/B /Courier-Bold findfont " + reencoded() + std::to_string(m_.title) +
                          " scalefont setfont \n" + moveTo(y_) + "(" + literal(text) + " ( " + literal(name) +
                          " - Postscript ) )show\n ";
        y_ += m_.title;
        return out + moveTo(y_);
    }
    std::string bodyStart() override {
        y_ += m_.line;
        return "/B /Courier findfont " + reencoded() + std::to_string(m_.line) + " scalefont setfont \n" + moveTo(y_);
    }
    std::string line(const std::string& text) override {
        y_ += m_.line;
        return "(" + literal(text) + ")show\n " + moveTo(y_);
    }
    std::string pageFill(unsigned lines, const std::string& label) override {
        const int n = int(lines) * m_.line;
        std::string out = moveTo(n + y_) + "(" + literal(label) + ")show\n ";
        y_ += n;
        return out;
    }
    std::string pageEnd() override {
        y_ = m_.top;
        return " showpage \n/B /Courier findfont " + reencoded() + std::to_string(m_.line) + " scalefont setfont \n" +
               moveTo(m_.top);
    }
    std::string trailer() override { return "showpage \n\x04" + pjlEnd(); }

private:
    int y_ = 0;
};

// GL/2 character height for a size in points.
int charHeight(int points) { return points * 1000000 / 5669; }

// Labels end at ETX, which no text can hold: every control byte of a text prints as "?".
constexpr char kLabelEnd = '\x03';

class Gl2Cfg : public CfgPrintJob {
public:
    Gl2Cfg() : CfgPrintJob({54, 54, 12, 9}) {}
    std::string literal(const std::string& text) const override { return withoutControls(text); }

protected:
    std::string header() override { return pjlJob(); }
    std::string title(const std::string& text, const std::string& name) override {
        return setup(m_.title, 3) + "LB" + literal(text) + " ( " + literal(name) + " - GL2 ) \r\n\n" + kLabelEnd;
    }
    std::string bodyStart() override { return "SI.14 ." + std::to_string(charHeight(m_.line)) + ";SD6,0;SS;"; }
    std::string line(const std::string& text) override { return "LB" + literal(text) + " \r\n" + kLabelEnd; }
    std::string pageEnd() override { return ending() + setup(m_.line, 0); }
    std::string trailer() override { return ending(); }

private:
    // The plot's set-up for text of a height, the pen at the top of the page.
    std::string setup(int height, int spacing) const {
        return "\x1b" "E\x1b%-1BINBP;SP1;SC0,612,0,792;PA25," + std::to_string(792 - height) + ";DT" + kLabelEnd +
               ",1;SI.14 ." + std::to_string(charHeight(height)) + ";SD6," + std::to_string(spacing) + ";SS;";
    }
    std::string ending() const {
        return std::string("PG;\x1b%0A\x1b" "E") + (pjl_ ? "\x1b%-12345X@PJL EOJ\n" : "") + "\x1b%-12345X";
    }
};

}  // namespace

std::unique_ptr<CfgPrintJob> makePostScriptJob() { return std::make_unique<PsCfg>(); }
std::unique_ptr<CfgPrintJob> makeGl2Job() { return std::make_unique<Gl2Cfg>(); }

}  // namespace cfgpage
