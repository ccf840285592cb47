// The session's printf, the line editor and the questions the command loop and the menus ask.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "config/dm/dm.h"
#include "config/keys/ipconfig_keys.h"
#include "platform/ezj/ezj.h"
#include "telnet/server/ts_private.h"

namespace telnet {

namespace {

constexpr uint32_t kDefaultTimeout = 90;
constexpr uint8_t BEL = 7, BS = 8, TAB = 9, ESC = 27, DEL = 127, CTRL_C = 3, CTRL_D = 4;

void put(const char* text) { sdprintf("%s", text); }

void putChar(char c) {
    const char s[2] = {c, 0};
    put(s);
}

}  // namespace

int sdprintf(const char* format, ...) {
    if (!g_conn.active) return 0;
    char text[282];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Room for the worst case: 281 line feeds, the longest text the cut leaves, become 562 bytes.
    char wire[2 * sizeof text];
    int n = 0;
    for (const char* p = text; *p; ++p) {
        if (*p == '\n') wire[n++] = '\r';
        wire[n++] = *p;
    }
    // Waits while the output ring is full, so a caller runs no faster than the output task empties
    // it.
    return g_output.queueData(reinterpret_cast<const uint8_t*>(wire), n);
}

int readline(char* buffer, int size, int start, int flags, bool* overflow, bool bounded) {
    uint32_t timeout = kDefaultTimeout;
    if (dmGetUint32(cKeyTcpUserTimeout, &timeout, 0) < 0) {
        kkprintf("tcpTelnetInput::readline(): zkDataGet(idletimeout)=%d\n", -1);
        timeout = kDefaultTimeout;
    }
    // A stored 0 means no limit, which a bounded caller may not have, so it falls back to 90
    // seconds.
    if (bounded && timeout == 0) timeout = kDefaultTimeout;
    // The two top bits carry the case choice and the rest ask for echo: TS_FIELD, 0x4d, leaves
    // 0x0d, so it echoes, and its 0x40 keeps the case. Echo also needs the negotiated option, read
    // once per line.
    const bool echo = (flags & ~0xc0) != 0 && remoteEcho();
    const bool keepCase = (flags & 0xc0) == TS_KEEP_CASE;
    if (overflow) *overflow = false;
    bool tooLong = false;
    // The caller may pass a buffer whose first start characters are already filled; they stay and
    // can be rubbed out like typed ones.
    int at = start < size ? start : size - 1;
    if (at < 0) at = 0;
    buffer[at] = 0;
    for (;;) {
        uint8_t b = 0;
        // The time-out runs anew for each byte, so it measures silence and not the time for the
        // whole line.
        const int n = g_input.dequeueData(&b, 1, timeout ? int(timeout * 1000) : -1, 0);
        if (n == cIOBuffer::kTimedOut) {
            put(" ...timeout...\n\r");
            return TS_END;
        }
        // A count of 0 means that the ring was shut, which is how a close ends a waiting editor.
        if (n <= 0 || !g_conn.active) return TS_END;
        if (b == TAB) b = ' ';
        if (b == '\r' || b == '\n') {
            buffer[at] = 0;
            if (tooLong) {
                // Refused whole: a cut line could run as a different command than was typed.
                buffer[0] = 0;
                if (overflow) *overflow = true;
            }
            return TS_LINE;
        }
        if (b == ESC) return TS_ESCAPE;
        if (b == CTRL_C) return TS_CTRL_C;
        if (b == CTRL_D) return TS_END;
        if (b == BS || b == DEL) {
            if (at == 0) {
                putChar(char(BEL));
            } else {
                buffer[--at] = 0;
                if (echo) put("\b \b");
            }
            continue;
        }
        if (b >= 32 && b <= 126 && at < size - 1) {
            char c = char(b);
            if (!keepCase) c = char(std::toupper(static_cast<unsigned char>(c)));
            buffer[at++] = c;
            buffer[at] = 0;
            if (echo) putChar(c);
            continue;
        }
        // The mark stays even when backspaces follow, because a typed character has already been
        // dropped from the line.
        if (b >= 32 && b <= 126) tooLong = true;
        putChar(char(BEL));
    }
}

int answer_y_n_w_default(int defaultAnswer) {
    put(defaultAnswer == TS_YN_YES ? "([Y]/N): " : "(Y/[N]): ");
    for (;;) {
        char answer[81];
        const int r = readline(answer, sizeof answer, 0, TS_ECHO_UPPER);
        if (r != TS_LINE) return r;
        const char* a = answer;
        while (*a == ' ' || *a == '\t') ++a;
        if (!*a) {
            put(defaultAnswer == TS_YN_YES ? "Y" : "N");
            put("\n");
            return defaultAnswer;
        }
        const size_t n = std::strlen(a);
        static const struct { const char* word; int value; } pell_yn_table[] = {{"NO", 0}, {"YES", 1}};
        for (const auto& w : pell_yn_table) {
            // Any leading part of a word counts: Y, YE and YES give 1, while YESS is longer than
            // the word and is asked again. The editor has already raised the letters to upper
            // case.
            if (n <= std::strlen(w.word) && std::strncmp(a, w.word, n) == 0) {
                put("\n");
                return w.value;
            }
        }
        sdprintf("\n%s", "Invalid, please re-enter: ");
    }
}

int return_to_continue() {
    put("Press RETURN to continue:");
    char answer[81];
    const int r = readline(answer, sizeof answer, 0, TS_COMMAND);
    if (r != TS_LINE) return r;
    // Rubs out leftwards over the answer and the 25-character prompt, so that the next page starts
    // on a clean line.
    for (int i = 0; i < 80; ++i) put("\b \b");
    return answer[0] == 'q' || answer[0] == 'Q' ? 1 : 0;
}

}  // namespace telnet
