/*
 * Scans the line for the program name and widens the first hit to the blanks or tabs around it.
 */
#include "setup/install/demon_run_line.h"

#include <cwctype>

namespace {

bool separator(wchar_t c) { return c == L' ' || c == L'\t'; }

} // namespace

std::wstring run_line_demon_path(const std::wstring &line, const std::wstring &program)
{
    if (program.empty() || program.size() > line.size())
        return L"";
    for (size_t at = 0; at + program.size() <= line.size(); ++at) {
        size_t i = 0;
        while (i < program.size() && std::towlower(wint_t(line[at + i])) == std::towlower(wint_t(program[i])))
            ++i;
        if (i < program.size())
            continue;
        // For "demon.exe", the line "a.exe C:\x\demon.exe -s" gives "C:\x\demon.exe": the hit
        // grows left over the directory and stops at the blank.
        size_t begin = at, end = at + program.size();
        while (begin > 0 && !separator(line[begin - 1]))
            --begin;
        while (end < line.size() && !separator(line[end]))
            ++end;
        return line.substr(begin, end - begin);
    }
    return L"";
}
