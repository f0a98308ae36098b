// make bench: the package archive's codec and reader. Method-3 decoding in
// the reader's buffers and the packer's encoding against one CRC-32 pass over
// the same bytes; extracting a compressed archive with the reader against
// copying the unpacked bytes with CopyFileW. Ratios of times measured in this
// one run.
#include "setup/install/archive_codec.h"
#include "setup/install/archive_io_win32.h"
#include "setup/install/archive_reader.h"
#include "lib/crc32.h"
#include "setup/lib/setup_log.h"
#include "testtools/bench.h"
#include "tools/zvpack/archive_encoder.h"
#include "tools/zvpack/archive_writer.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// 768 KB of word text and 256 KB of random bytes.
std::vector<uint8_t> corpus()
{
    // The generator's picks are taken % 18, the number of words here: the two must change
    // together.
    static const char *words[] = {"the", "modem", "line", "dial", "port", "setup", "archive", "member", "tree",
                                  "weight", "of", "and", "a", "to", "connection", "driver", "window", "\r\n"};
    std::vector<uint8_t> d;
    uint32_t x = 28;
    // A linear congruential generator from a fixed seed, so each run packs the same bytes; the
    // upper 16 bits are used because the low ones repeat after short periods.
    auto next = [&] { return (x = x * 1103515245u + 12345u) >> 16; };
    // The last word may pass the mark: the longest takes 11 bytes with its space, so up to 10 too
    // many. The corpus is thus not bound to be exactly 1048576 bytes, and the rates below use its
    // real size.
    while (d.size() < 768 * 1024) {
        const char *w = words[next() % 18];
        d.insert(d.end(), w, w + strlen(w));
        d.push_back(' ');
    }
    for (int i = 0; i < 256 * 1024; ++i)
        d.push_back(uint8_t(next()));
    return d;
}

void put(const std::wstring &path, const std::vector<uint8_t> &bytes)
{
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD done;
    WriteFile(f, bytes.data(), DWORD(bytes.size()), &done, nullptr);
    // Closed before returning: while the handle is open, share mode 0 keeps others from opening
    // the file.
    CloseHandle(f);
}

} // namespace

int main()
{
    // Answers at once, so that a message box shown through this hook cannot hold up the run.
    setup_box_show = [](const MSGBOXPARAMSW &) { return IDOK; };
    setup_log_init(L"");
    const std::vector<uint8_t> data = corpus();
    std::vector<uint8_t> packed;
    archive_encode(data, packed);
    std::printf("corpus %zu bytes, method 3: %zu bytes (%.1f %%)\n", data.size(), packed.size(),
                100.0 * double(packed.size()) / double(data.size()));

    bench_options few;
    few.runs = 5;
    bench_begin("archive codec, 1 MB");
    // Measured first, because the decoder's and the encoder's lines are set against it.
    bench_time crc_ns = bench_time_ns([&] { bench_keep(crc32_of(data.data(), data.size())); }, few);
    bench_line("CRC-32 pass", data.size(), crc_ns);
    // As the reader decodes a member: its two buffers, nothing kept.
    static uint8_t in[archive_buffer_size], out[archive_buffer_size];
    bench_time dec_ns = bench_time_ns(
        [&] {
            // A new decoder per run: it keeps the window, trees and position of its stream, so a
            // used one would go on from where the last run ended. Its construction is part of the
            // time.
            archive_decoder d{uint32_t(data.size())};
            size_t next = 0;
            archive_decode_member(
                d, in, sizeof in, out, sizeof out, packed.size(), data.size(),
                [&](uint8_t *to, size_t room) {
                    size_t n = std::min(room, packed.size() - next);
                    std::memcpy(to, packed.data() + next, n);
                    next += n;
                    return n;
                },
                [](const uint8_t *, size_t) { return true; });
            bench_keep(d.failed());
        },
        few);
    bench_line("decode in the reader's buffers", data.size(), dec_ns, {{"CRC-32 pass", crc_ns}});
    bench_time enc_ns = bench_time_ns(
        [&] {
            // Hides the static buffer of the same name; a new vector each run puts its growth into
            // the time.
            std::vector<uint8_t> out;
            bench_keep(archive_encode(data, out));
        },
        few);
    bench_line("zvpack's encoder", data.size(), enc_ns, {{"CRC-32 pass", crc_ns}});
    // Nanoseconds to seconds, over megabytes: 50,000,000 ns for 1,048,576 bytes prints 0.050.
    std::printf("encoder s/MB: %.3f\n", enc_ns / 1e9 / (double(data.size()) / 1048576.0));

    bench_begin("extraction, 1 MB compressed member");
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    // GetTempPathW ends its path with a backslash, so none is added; the process id keeps two runs
    // at once apart.
    std::wstring dir = std::wstring(base) + L"zvarc_bench_" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(dir.c_str(), nullptr);
    std::vector<archive_member> m(1);
    m[0].name = "corpus.bin";
    m[0].data = data;
    m[0].method = 3;
    std::string error;
    put(dir + L"\\BENCH.FOO", archive_write(m, {}, error));
    put(dir + L"\\plain.bin", data);
    std::string archive;
    for (wchar_t c : dir + L"\\BENCH.FOO")
        archive += char(c);
    // FALSE lets each run replace the copy of the one before; TRUE would fail from the second run
    // on.
    bench_time copy_ns = bench_time_ns(
        [&] { CopyFileW((dir + L"\\plain.bin").c_str(), (dir + L"\\copy.bin").c_str(), FALSE); }, few);
    bench_line("CopyFileW of the unpacked bytes", data.size(), copy_ns);
    bench_time x_ns = bench_time_ns(
        [&] {
            archive_io_win32 io;
            archive_state s;
            s.archive_command = 'x';
            s.archive_target_dir = dir + L"\\out";
            char star[] = "*";
            char *argv[] = {archive.data(), archive.data(), star};
            bench_keep(uint64_t(labour(s, io, 3, argv)));
        },
        few);
    bench_line("labour x", data.size(), x_ns, {{"CopyFileW", copy_ns}});
    // The files go first, then out, then its parent, since RemoveDirectoryW takes only an empty
    // directory.
    for (const wchar_t *f : {L"\\BENCH.FOO", L"\\plain.bin", L"\\copy.bin", L"\\out\\corpus.bin"})
        DeleteFileW((dir + f).c_str());
    RemoveDirectoryW((dir + L"\\out").c_str());
    RemoveDirectoryW(dir.c_str());
    return 0;
}
