// zvpack: packs files into a package archive for setup.
//
//   zvpack [-p PREFIX] [-m MANIFEST] [-M METHOD] ARCHIVE DIR
//
// Every file below DIR becomes a member named by its path relative to DIR
// (backslashes, CP1252), with the file's modification time and the archive
// attribute, unless a manifest lists the members: one line per member,
// "ATTRIBUTES METHOD NAME" (attributes in hex, method 0, 3 or "best", the
// name relative to DIR in CP1252). PREFIX: a file copied in front of the
// archive. Exit code 0, or 1 with the reason on stderr.
#include "tools/zvpack/archive_writer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <filesystem>
#endif

namespace {

// Files are named by narrow paths: on Windows in the ANSI code page (taken
// as CP1252: the packer refuses other bytes above 0x7F when the code page
// differs), natively in UTF-8. Only functions Windows 95 has are used.
#ifdef _WIN32
bool to_local(const std::string &cp1252, std::string &local)
{
    local = cp1252;
    if (GetACP() == 1252)
        return true;
    return std::none_of(cp1252.begin(), cp1252.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// No byte is changed in either direction, so one test serves both.
bool from_local(const std::string &local, std::string &cp1252) { return to_local(local, cp1252); }

// Member names carry backslashes; main puts this in their place when it builds a path to open.
const char separator = '\\';

// Walks the tree recursively, with prefix holding the member path so far and its closing
// backslash: file f.txt in folder a is listed as a\f.txt. Folders themselves are not listed.
bool list_files(const std::string &root, const std::string &prefix, std::vector<std::string> &names)
{
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((root + "\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    bool ok = true;
    do {
        std::string n = fd.cFileName;
        // Following these two entries would make the recursion run in circles.
        if (n == "." || n == "..")
            continue;
        // The call stands before "&& ok" so that one unreadable folder does not stop the others
        // from being walked; the failure still reaches the result.
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            ok = list_files(root + "\\" + n, prefix + n + "\\", names) && ok;
        else
            names.push_back(prefix + n);
    } while (FindNextFileA(h, &fd));
    FindClose(h);
    return ok;
}
#else
bool to_local(const std::string &cp1252, std::string &local)
{
    std::u32string u;
    if (!cp1252_to_unicode(cp1252, u))
        return false;
    // Goes through code points to UTF-8: byte 0xE9 becomes U+00E9 and then the two bytes C3 A9.
    // The bytes are copied one by one because u8string has its own character type.
    std::u8string s = std::filesystem::path(u).u8string();
    local.assign(s.begin(), s.end());
    return true;
}

bool from_local(const std::string &local, std::string &cp1252)
{
    std::u32string u = std::filesystem::u8path(local).u32string();
    return unicode_to_cp1252(u, cp1252);
}

const char separator = '/';

// The iterator does the recursion here, so the prefix parameter goes unused. Names come out in
// UTF-8 with backslashes, and main converts them to CP1252.
bool list_files(const std::string &root, const std::string &, std::vector<std::string> &names)
{
    std::error_code ec;
    // An error on opening or advancing lands in ec, ends the loop and makes the result false.
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file()) {
            std::u8string rel = std::filesystem::relative(it->path(), root).generic_u8string();
            std::string n(rel.begin(), rel.end());
            std::replace(n.begin(), n.end(), '/', '\\');
            names.push_back(n);
        }
    return !ec;
}
#endif

bool read_file(const std::string &path, std::vector<uint8_t> &data)
{
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    data.clear();
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        data.insert(data.end(), buf, buf + n);
    // fread returns 0 both at the end and on an error, and only ferror tells them apart. An empty
    // file succeeds with empty data.
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

bool file_mtime(const std::string &path, uint32_t &t)
{
    struct stat st;
    if (stat(path.c_str(), &st))
        return false;
    t = uint32_t(st.st_mtime);
    return true;
}

// Returns the exit code, so main can report and leave in one statement.
int fail(const std::string &why)
{
    std::cerr << "zvpack: " << why << "\n";
    return 1;
}

// -2 stands for an unknown word, since -1 is already taken by "best"; callers therefore test for
// less than -1.
int parse_method(const std::string &m)
{
    if (m == "0")
        return 0;
    if (m == "3")
        return 3;
    if (m == "best")
        return -1;
    return -2;
}

} // namespace

int main(int argc, char **argv)
{
    std::string prefix_file, manifest, method_text = "0";
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An option without a value after it counts as a plain argument, as does any unknown
        // option, so "ARCHIVE DIR -p" gives three and ends in the usage text.
        if ((a == "-p" || a == "-m" || a == "-M") && i + 1 < argc) {
            (a == "-p" ? prefix_file : a == "-m" ? manifest : method_text) = argv[++i];
        } else {
            rest.push_back(a);
        }
    }
    if (rest.size() != 2)
        return fail("usage: zvpack [-p PREFIX] [-m MANIFEST] [-M 0|3|best] ARCHIVE DIR");
    const std::string out_path = rest[0], root = rest[1];
    int default_method = parse_method(method_text);
    if (default_method < -1)
        return fail("unknown method " + method_text);

    struct entry {
        std::string name;
        uint16_t attributes;
        int method;
    };
    std::vector<entry> list;
    if (!manifest.empty()) {
        std::vector<uint8_t> bytes;
        if (!read_file(manifest, bytes))
            return fail("cannot read the manifest " + manifest);
        std::istringstream m(std::string(bytes.begin(), bytes.end()));
        std::string line;
        while (std::getline(m, line)) {
            // The manifest is read in binary, so lines ending in CR LF still carry the CR here.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.empty() || line[0] == '#')
                continue;
            std::istringstream s(line);
            std::string attr, meth;
            s >> attr >> meth;
            std::string name;
            // Takes the whole rest of the line, so names may contain spaces: "21 3 docs\read
            // me.txt" gives attributes 0x21, method 3 and the name docs\read me.txt. If only
            // spaces are left, the erase empties the name and the line is refused.
            std::getline(s, name);
            name.erase(0, name.find_first_not_of(' '));
            int method = parse_method(meth);
            if (attr.empty() || method < -1 || name.empty())
                return fail("bad manifest line: " + line);
            list.push_back({name, uint16_t(std::stoul(attr, nullptr, 16)), method});
        }
    } else {
        std::vector<std::string> names;
        if (!list_files(root, "", names))
            return fail("cannot list " + root);
        for (const auto &local : names) {
            std::string name;
            if (!from_local(local, name))
                return fail("a file name outside CP1252 below " + root + ": " + local);
            list.push_back({name, 0x20, default_method});
        }
        // Directory listings come in no fixed order; sorting by name bytes makes the member order
        // repeatable. a.txt comes before a\b because the dot is the smaller byte. Manifest members
        // keep the order of their lines.
        std::sort(list.begin(), list.end(), [](const entry &a, const entry &b) { return a.name < b.name; });
    }

    std::vector<archive_member> members;
    for (const auto &e : list) {
        std::string p;
        if (!to_local(e.name, p))
            return fail("member name not CP1252 or not in this code page: " + e.name);
        // Done on the local copy only; e.name keeps its backslashes for the archive. In UTF-8 a
        // backslash byte is never part of a longer character, so replacing after the conversion is
        // sound.
        std::replace(p.begin(), p.end(), '\\', separator);
        p = root + separator + p;
        archive_member m;
        m.name = e.name;
        m.attributes = e.attributes;
        m.method = e.method;
        if (!read_file(p, m.data) || !file_mtime(p, m.mtime))
            return fail("cannot read " + e.name);
        members.push_back(std::move(m));
    }
    std::vector<uint8_t> prefix;
    if (!prefix_file.empty() && !read_file(prefix_file, prefix))
        return fail("cannot read the prefix " + prefix_file);
    std::string error;
    std::vector<uint8_t> archive = archive_write(members, prefix, error);
    // Even an archive without members has a start record and an end mark, so an empty result can
    // only mean failure.
    if (archive.empty())
        return fail(error);
    // Opened only once the archive is complete in memory, so an earlier failure leaves an existing
    // output file untouched.
    std::FILE *o = std::fopen(out_path.c_str(), "wb");
    bool written = o && std::fwrite(archive.data(), 1, archive.size(), o) == archive.size();
    // fclose writes out what is still buffered, so a full disk may show only here.
    if (o && std::fclose(o))
        written = false;
    if (!written)
        return fail("cannot write " + out_path);
    return 0;
}
