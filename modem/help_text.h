// The help text "ZORVHLP.TXT" as AT? shows it: its bytes a line at a time,
// a TAB moving to the next column that is a multiple of 4. The paging around
// it (pages of 23 lines, "Press key..") is modem/at_help's.
//
// Pure text work on the bytes given (the file is outside input): no Win32
// call, no state; also built natively for fuzzing.
#pragma once

#include <cstddef>
#include <string>

// The next piece of the help text: the bytes of buf[0, n) up to and
// including the first line feed (all of them without one), appended to out
// as shown, TABs expanded from the column given (its place between two tab
// stops, 0-3, counted on; 0 after the line feed). Returns the bytes taken; line_end tells whether a line feed
// ended the piece.
size_t help_text_piece(const char *buf, size_t n, int &column, std::string &out, bool &line_end);
