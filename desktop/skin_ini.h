// The skin file as the skin readers see it: sections of key = value lines.
// skin_doc is what the readers ask; skin_ini_text is a document held in
// memory and parsed by the settings-document rules of lib/profile.h (headers
// and keys trimmed and compared without regard to case, ';' first on a line
// a comment, a value with white space turned into spaces and trimmed, the
// first key line of all occurrences of a section wins). The skin window
// hands the readers the locked settings document of the file instead
// (desktop/skin_doc_profile.h); tests, the fuzz build and skinrender use this
// one. No Win32 call.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

class skin_doc {
public:
    virtual ~skin_doc() = default;
    // False when the key (or section) is absent.
    virtual bool get_value(const std::wstring &section, const std::wstring &key, std::wstring &value) = 0;
    // Every header's trimmed name in file order.
    virtual bool get_sections(std::vector<std::wstring> &names) = 0;
};

class skin_ini_text : public skin_doc {
public:
    skin_ini_text() = default;
    // Bytes of the file: UTF-8 (with or without its mark) where valid, other
    // bytes taken as Latin-1 characters.
    skin_ini_text(const char *data, size_t size) { parse(data, size); }
    void parse(const char *data, size_t size);
    bool get_value(const std::wstring &section, const std::wstring &key, std::wstring &value) override;
    bool get_sections(std::vector<std::wstring> &names) override;

private:
    std::vector<std::wstring> sections_;
    // (lower-case section, lower-case key) -> the first value.
    std::map<std::pair<std::wstring, std::wstring>, std::wstring> values_;
};
