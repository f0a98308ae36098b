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
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

bool read_file(const fs::path &p, std::vector<uint8_t> &data)
{
    std::ifstream f(p, std::ios::binary);
    if (!f)
        return false;
    data.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return !f.bad();
}

bool file_mtime(const fs::path &p, uint32_t &t)
{
#ifdef _WIN32
    struct _stat64 st;
    if (_wstat64(p.c_str(), &st))
        return false;
#else
    struct stat st;
    if (stat(p.c_str(), &st))
        return false;
#endif
    t = uint32_t(st.st_mtime);
    return true;
}

int fail(const std::string &why)
{
    std::cerr << "zvpack: " << why << "\n";
    return 1;
}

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
        if ((a == "-p" || a == "-m" || a == "-M") && i + 1 < argc) {
            (a == "-p" ? prefix_file : a == "-m" ? manifest : method_text) = argv[++i];
        } else {
            rest.push_back(a);
        }
    }
    if (rest.size() != 2)
        return fail("usage: zvpack [-p PREFIX] [-m MANIFEST] [-M 0|3|best] ARCHIVE DIR");
    fs::path out_path = fs::u8path(rest[0]), root = fs::u8path(rest[1]);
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
        std::ifstream m(fs::u8path(manifest), std::ios::binary);
        if (!m)
            return fail("cannot read the manifest " + manifest);
        std::string line;
        while (std::getline(m, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.empty() || line[0] == '#')
                continue;
            std::istringstream s(line);
            std::string attr, meth;
            s >> attr >> meth;
            std::string name;
            std::getline(s, name);
            name.erase(0, name.find_first_not_of(' '));
            int method = parse_method(meth);
            if (attr.empty() || method < -1 || name.empty())
                return fail("bad manifest line: " + line);
            list.push_back({name, uint16_t(std::stoul(attr, nullptr, 16)), method});
        }
    } else {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            if (!it->is_regular_file())
                continue;
            std::u32string rel = fs::relative(it->path(), root).generic_u32string();
            std::replace(rel.begin(), rel.end(), U'/', U'\\');
            std::string name;
            if (!unicode_to_cp1252(rel, name))
                return fail("a file name outside CP1252 below " + rest[1]);
            list.push_back({name, 0x20, default_method});
        }
        if (ec)
            return fail("cannot list " + rest[1] + ": " + ec.message());
        std::sort(list.begin(), list.end(), [](const entry &a, const entry &b) { return a.name < b.name; });
    }

    std::vector<archive_member> members;
    for (const auto &e : list) {
        std::u32string u;
        if (!cp1252_to_unicode(e.name, u))
            return fail("member name not CP1252: " + e.name);
        std::replace(u.begin(), u.end(), U'\\', U'/');
        fs::path p = root / fs::path(u);
        archive_member m;
        m.name = e.name;
        m.attributes = e.attributes;
        m.method = e.method;
        if (!read_file(p, m.data) || !file_mtime(p, m.mtime))
            return fail("cannot read " + e.name);
        members.push_back(std::move(m));
    }
    std::vector<uint8_t> prefix;
    if (!prefix_file.empty() && !read_file(fs::u8path(prefix_file), prefix))
        return fail("cannot read the prefix " + prefix_file);
    std::string error;
    std::vector<uint8_t> archive = archive_write(members, prefix, error);
    if (archive.empty())
        return fail(error);
    std::ofstream o(out_path, std::ios::binary | std::ios::trunc);
    o.write(reinterpret_cast<const char *>(archive.data()), std::streamsize(archive.size()));
    o.close();
    if (!o)
        return fail("cannot write " + rest[0]);
    return 0;
}
