// The demon's entry in WIN.INI's "run" line on Windows 9x: the word of the
// line (words are separated by blanks or tabs) that names the demon program,
// found without regard to case. The line is outside input of any content.
// Pure text function: no Win32 call, so it builds natively for fuzzing.
#pragma once

#include <string>

// The whole word around the first place that names `program`; empty when
// the line does not name it (or `program` is empty).
std::wstring run_line_demon_path(const std::wstring &line, const std::wstring &program);
