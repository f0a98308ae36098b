// The paged help text and log view (see at_help.h).
#include "modem/at_help.h"

#include "lib/file.h"
#include "lib/home_settings.h"
#include "lib/log_file_sink.h"
#include "modem/help_text.h"
#include "modem/mdmres.h"
#include "modem/port.h"

#include <fcntl.h>

#include <string>

namespace {

// With the prompt, a full page takes 24 screen lines.
constexpr int page_lines = 23;
constexpr uint32_t help_room = 91; // a page ends when less is free in the receive ring
constexpr uint32_t log_room = 111;
const char press_key[] = "Press key..";

std::wstring help_path_override;

std::wstring help_path()
{
    return help_path_override.empty() ? home_file(L"ZORVHLP.TXT") : help_path_override;
}

uint32_t rx_free(const port *p)
{
    // The comparison comes first because the values are unsigned: a count above the size would
    // turn into a huge free space.
    return p->rx_size > p->rx_count ? p->rx_size - p->rx_count : 0;
}

// Erases "Press key.." (eleven backspaces, blanks, backspaces).
void erase_prompt(port *p)
{
    // Both counts must follow the length of press_key, or parts of the prompt stay visible.
    const std::string bs(11, '\b'), sp(11, ' ');
    mdm_printf(p, "%s%s%s", bs.c_str(), sp.c_str(), bs.c_str());
}

} // namespace

void mdm_help_set_path(const std::wstring &path)
{
    help_path_override = path;
}

bool mdm_help_page(port *p, bool one_line)
{
    // The file is opened anew for each page and only the offset is kept, so no handle stays open
    // while the port waits for a key.
    file f;
    if (!f.open(help_path(), _O_RDONLY | _O_BINARY)) {
        p->help_paging = 0;
        return false;
    }
    mdm_output_batch batch(p);
    if (p->help_paging)
        erase_prompt(p);
    else
        p->help_offset = 0;
    if (f.seek(p->help_offset, 0) < 0) {
        p->help_paging = 0;
        return false;
    }
    const int limit = one_line ? 1 : page_lines;
    int lines = 0;
    int column = 0;
    // Counts the bytes taken from the file, not the characters shown: a tab is one byte but may
    // become several blanks.
    int64_t pos = p->help_offset;
    char buf[512];
    for (int n; (n = f.read(buf, sizeof buf)) > 0;) {
        for (size_t i = 0; i < size_t(n);) {
            std::string shown;
            bool line_end = false;
            // taken has to be at least 1, or this loop would not end. column lives outside both
            // loops so that tab stops stay right across two reads.
            const size_t taken = help_text_piece(buf + i, size_t(n) - i, column, shown, line_end);
            i += taken;
            pos += int64_t(taken);
            for (char c : shown)
                mdm_putc(p, c);
            if (!line_end)
                continue;
            if (++lines >= limit || rx_free(p) < help_room) {
                mdm_printf(p, "%s", press_key);
                p->help_paging = 1;
                // The offset points behind the finished line. If the file has exactly 23 lines,
                // the prompt still appears, and the next key finds no more text and ends with OK.
                p->help_offset = static_cast<int32_t>(pos);
                return true;
            }
        }
    }
    p->help_paging = 0;
    p->help_offset = 0;
    return true;
}

void mdm_log_discard()
{
    log_file_main.clear(true);
}

void mdm_log_page(port *p, bool one_line)
{
    mdm_output_batch batch(p);
    if (p->log_paging)
        erase_prompt(p);
    const int limit = one_line ? 1 : page_lines;
    int lines = 0;
    std::string line;
    while (log_file_main.read_lines(line)) {
        for (char c : line) {
            unsigned char u = static_cast<unsigned char>(c);
            if (c == '\r')
                continue;
            // Control characters are made visible: 1 becomes ^A and 27 becomes ^[.
            if (u < 32 && c != '\n') {
                mdm_putc(p, '^');
                mdm_putc(p, static_cast<char>(u + 64));
            } else {
                mdm_putc(p, c);
            }
        }
        if (++lines >= limit || rx_free(p) < log_room) {
            mdm_printf(p, "%s", press_key);
            p->log_paging = 1;
            return;
        }
    }
    p->log_paging = 0;
}

bool mdm_paging_key(port *p, uint8_t c)
{
    if (p->help_paging) {
        if (c == 27) {
            erase_prompt(p);
            p->help_paging = 0;
            mdmres(p, res_ok);
        } else if (!mdm_help_page(p, c == p->sreg[3])) {
            mdmres(p, res_error);
        } else if (!p->help_paging) {
            // mdm_help_page has cleared the mark, so the text is finished and the command gets its
            // final result. While the mark is set, no result goes out.
            mdmres(p, res_ok);
        }
        return true;
    }
    if (p->log_paging) {
        if (c == 27) {
            erase_prompt(p);
            p->log_paging = 0;
        } else {
            // The single-line key is whatever S3 holds, not a fixed CR.
            mdm_log_page(p, c == p->sreg[3]);
        }
        if (!p->log_paging)
            mdmres(p, res_ok);
        return true;
    }
    return false;
}
