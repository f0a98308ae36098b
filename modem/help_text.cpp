// The help text's lines as shown (see modem/help_text.h).
#include "modem/help_text.h"

size_t help_text_piece(const char *buf, size_t n, int &column, std::string &out, bool &line_end)
{
    line_end = false;
    for (size_t i = 0; i < n; ++i) {
        const char c = buf[i];
        if (c == '\t') {
            do {
                out += ' ';
            } while (++column % 4);
            column = 0;
            continue;
        }
        out += c;
        if (c == '\n') {
            column = 0;
            line_end = true;
            return i + 1;
        }
        column = (column + 1) % 4; // only the place between tab stops matters
    }
    return n;
}
