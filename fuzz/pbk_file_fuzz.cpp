// A phonebook file of any bytes as setup reads its entries: each section
// through the settings document (standing in for the profile functions),
// its text through the ANSI code page (one byte per character), the entry's
// lines sorted into its section; written back into the file and read again,
// every entry's section is the same, and the entry's name comes back from
// the section name it is written under. Input: the file.
#include "native/mem_files.h"

#include "lib/file_handle.h"
#include "lib/profile.h"
#include "setup/dialup/ras_entry.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::wstring pbk_name = L"C:\\Documents\\rasphone.pbk";

// The section as the profile function gives it, narrowed to bytes: false
// for a character outside the code page.
bool section_block(profile &doc, const std::wstring &name, std::string &block)
{
    std::vector<std::wstring> lines;
    if (!doc.get_section(name, lines))
        return false;
    block.clear();
    for (const std::wstring &line : lines) {
        for (wchar_t c : line) {
            if (unsigned(c) > 0xFF || c == 0)
                return false;
            block += char(c);
        }
        block += '\0';
    }
    block += '\0';
    return true;
}

std::vector<std::wstring> block_lines(const std::string &block)
{
    std::vector<std::wstring> lines;
    for (size_t at = 0; at < block.size() && block[at];) {
        const size_t end = block.find('\0', at);
        std::wstring line;
        for (size_t i = at; i < end; ++i)
            line += wchar_t(uint8_t(block[i]));
        lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

void fail(const char *what, const std::wstring &section)
{
    fprintf(stderr, "invariant broken: %s ([%ls])\n", what, section.c_str());
    abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 8192)
        return 0;
    mem_files::clear();
    mem_files::put(pbk_name, std::string(reinterpret_cast<const char *>(data), size));
    profile doc;
    if (!doc.open(pbk_name, false, _O_RDWR))
        return 0;
    std::vector<std::wstring> names;
    doc.get_sections(names);
    for (const std::wstring &name : names) {
        std::string block;
        if (!section_block(doc, name, block))
            continue;
        ras_entry e;
        e.section = pbk_section_read(block.data(), block.size());
        // An entry of the name the section gives is looked up under the
        // section name its name encodes to, and that decodes to it again.
        std::string name_bytes;
        for (wchar_t c : name)
            name_bytes += char(c);
        const std::wstring entry_name = pbk_text_decode(name_bytes);
        if (pbk_text_decode(pbk_text_encode(entry_name)) != entry_name)
            fail("the entry's name does not come back from its section name", name);

        const std::string written = pbk_section_block(e.section);
        if (written.empty() || written.back() != '\0')
            fail("the written block is not ended", name);
        if (!doc.set_section(name, block_lines(written)))
            continue; // a line no file can hold: refused, the file unchanged
        std::string again;
        if (!section_block(doc, name, again))
            fail("the written section cannot be read", name);
        if (!(pbk_section_read(again.data(), again.size()) == e.section))
            fail("the written section reads back as another entry", name);
    }
    return 0;
}
