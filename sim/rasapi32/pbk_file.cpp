#include "sim/rasapi32/pbk_file.h"

#include <windows.h>

#include <cstring>

std::string utf8_of(const std::wstring &text)
{
    if (text.empty())
        return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring wide_of_utf8(const std::string &text)
{
    if (text.empty())
        return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(size_t(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n);
    return out;
}

bool same_name(const std::wstring &a, const std::wstring &b)
{
    return CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, a.data(), int(a.size()), b.data(), int(b.size())) ==
           CSTR_EQUAL;
}

// ---------------------------------------------------------------------------
// Sections

size_t pbk_section::find(const std::string &key, size_t from, size_t to) const
{
    if (to > lines.size())
        to = lines.size();
    for (size_t i = from; i < to; ++i)
        if (lines[i].has_value && lines[i].key == key)
            return i;
    return to;
}

std::string pbk_section::get(const std::string &key, const std::string &fallback) const
{
    size_t i = find(key);
    return i < lines.size() ? lines[i].value : fallback;
}

void pbk_section::set(const std::string &key, const std::string &value)
{
    size_t i = find(key);
    if (i < lines.size())
        lines[i].value = value;
    else
        lines.push_back({key, value, true});
}

void pbk_section::erase(const std::string &key)
{
    for (size_t i = lines.size(); i-- > 0;)
        if (lines[i].has_value && lines[i].key == key)
            lines.erase(lines.begin() + long(i));
}

// ---------------------------------------------------------------------------
// Files

namespace {

std::string read_bytes(HANDLE f, bool &ok)
{
    std::string data;
    ok = true;
    char buf[16384];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(f, buf, sizeof buf, &got, nullptr)) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        data.append(buf, got);
    }
    return data;
}

// The text as UTF-8.
std::string as_utf8(const std::string &data)
{
    if (data.size() >= 3 && memcmp(data.data(), "\xEF\xBB\xBF", 3) == 0)
        return data.substr(3);
    if (data.size() >= 2 && static_cast<unsigned char>(data[0]) == 0xFF && static_cast<unsigned char>(data[1]) == 0xFE) {
        std::wstring w((data.size() - 2) / 2, L'\0');
        memcpy(w.data(), data.data() + 2, w.size() * 2);
        return utf8_of(w);
    }
    return data;
}

void trim(std::string &s)
{
    size_t a = s.find_first_not_of(" \t");
    size_t b = s.find_last_not_of(" \t\r");
    s = a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

bool make_directories(const std::wstring &dir)
{
    if (dir.empty())
        return true;
    DWORD attr = GetFileAttributesW(dir.c_str());
    if (attr != INVALID_FILE_ATTRIBUTES)
        return (attr & FILE_ATTRIBUTE_DIRECTORY) != 0;
    size_t cut = dir.find_last_of(L"\\/");
    if (cut != std::wstring::npos && cut > 2 && !make_directories(dir.substr(0, cut)))
        return false;
    return CreateDirectoryW(dir.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

} // namespace

bool pbk_file::load(const std::wstring &path)
{
    sections.clear();
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND;
    }
    bool ok = false;
    std::string text = as_utf8(read_bytes(f, ok));
    CloseHandle(f);
    if (!ok)
        return false;
    pbk_section *current = nullptr;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        trim(line);
        if (line.empty())
            continue;
        if (line[0] == '[' && line.back() == ']') {
            sections.push_back({line.substr(1, line.size() - 2), {}});
            current = &sections.back();
            continue;
        }
        if (!current) {
            sections.push_back({"", {}});
            current = &sections.back();
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos) {
            current->lines.push_back({line, "", false});
        } else {
            std::string key = line.substr(0, eq), value = line.substr(eq + 1);
            trim(key);
            trim(value);
            current->lines.push_back({key, value, true});
        }
    }
    return true;
}

bool pbk_file::save(const std::wstring &path) const
{
    std::string text;
    for (const pbk_section &s : sections) {
        if (!s.name.empty() || !text.empty()) {
            if (!text.empty())
                text += "\r\n";
            text += "[" + s.name + "]\r\n";
        }
        for (const pbk_line &l : s.lines)
            text += l.has_value ? l.key + "=" + l.value + "\r\n" : l.key + "\r\n";
    }
    size_t cut = path.find_last_of(L"\\/");
    if (cut != std::wstring::npos && !make_directories(path.substr(0, cut)))
        return false;
    std::wstring temp = path + L".new";
    HANDLE f = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    DWORD put = 0;
    // Written whole beside the file and moved over it: a kill leaves the old
    // phonebook or the new one; the copy reaches the disk before the move,
    // so a power loss does too.
    bool ok = WriteFile(f, text.data(), DWORD(text.size()), &put, nullptr) && put == text.size() &&
              FlushFileBuffers(f);
    ok = CloseHandle(f) && ok;
    if (ok)
        ok = MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    if (!ok)
        DeleteFileW(temp.c_str());
    return ok;
}

pbk_section *pbk_file::find(const std::wstring &name)
{
    for (pbk_section &s : sections)
        if (!s.name.empty() && same_name(wide_of_utf8(s.name), name))
            return &s;
    return nullptr;
}

const pbk_section *pbk_file::find(const std::wstring &name) const
{
    return const_cast<pbk_file *>(this)->find(name);
}

pbk_section &pbk_file::add(const std::wstring &name)
{
    sections.push_back({utf8_of(name), {}});
    return sections.back();
}

bool pbk_file::remove(const std::wstring &name)
{
    for (size_t i = 0; i < sections.size(); ++i) {
        if (!sections[i].name.empty() && same_name(wide_of_utf8(sections[i].name), name)) {
            sections.erase(sections.begin() + long(i));
            return true;
        }
    }
    return false;
}
