// The codec's trees fed with the symbols of a file, for the second
// implementation to compare slot by slot: literal ranks (move-to-front over
// the bytes), then the run counts, length codes and distance codes of the
// encoder's groups of the same bytes. After every update one line:
// "<tree> <symbol> <crc>", the CRC-32 of every slot's parent, left, right
// and weight and then every leaf position, as 32-bit little-endian values.
// The last line per tree: "rebuilds <tree> <count> <self-child swaps>".
//   archive_tree_dump FILE [LITERALS]   ranks of the first LITERALS bytes only
#include "setup/install/archive_codec.h"
#include "lib/crc32.h"
#include "tools/zvpack/archive_encoder.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void dump(const char *name, huff_tree &t, int symbol)
{
    t.update(symbol);
    std::vector<uint8_t> b;
    auto put = [&](int32_t v) {
        for (int k = 0; k < 4; ++k)
            b.push_back(uint8_t(uint32_t(v) >> (8 * k)));
    };
    for (const auto &n : t.nodes) {
        put(n.parent);
        put(n.left);
        put(n.right);
        put(int32_t(n.weight));
    }
    for (int l : t.leaf)
        put(l);
    std::printf("%s %d %08x\n", name, symbol, crc32_of(b.data(), b.size()));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2 && argc != 3)
        return 2;
    std::FILE *f = std::fopen(argv[1], "rb");
    if (!f)
        return 1;
    std::vector<uint8_t> data;
    int c;
    while ((c = std::fgetc(f)) != EOF)
        data.push_back(uint8_t(c));
    std::fclose(f);
    archive_model m;
    uint8_t prev = 0;
    size_t literals = argc == 3 ? std::strtoul(argv[2], nullptr, 10) : data.size();
    for (size_t i = 0; i < data.size() && i < literals; ++i) {
        dump("lit", m.literals, m.rank_of(prev, data[i]));
        prev = data[i];
    }
    std::vector<uint8_t> packed;
    std::vector<archive_group> groups;
    archive_encode(data, packed, &groups);
    for (const auto &g : groups) {
        size_t n = g.literals.size();
        dump("cnt", m.counts, int(n < 31 ? n : 31));
        if (g.length) {
            dump("len", m.lengths, int(g.length - 3));
            dump("dist", m.distances, archive_distance_code(g.distance));
        }
    }
    for (auto [name, t] : {std::pair<const char *, huff_tree *>{"lit", &m.literals}, {"cnt", &m.counts},
                           {"len", &m.lengths}, {"dist", &m.distances}})
        std::printf("rebuilds %s %u %u\n", name, t->rebuilds, t->self_child_swaps);
    return 0;
}
