/*
 * Turns the bytes of a BMP or Targa file into a 32-bit pixel image, prepares it once, and copies
 * or blends parts of it into other images. Loading reads the file through the environment, picks a
 * decoder by signature, and then applies colour transforms, alpha values and the row step. Drawing
 * goes through draw_bitmap_part, which clips and passes the block to blitters that check nothing
 * themselves. The cache sits on top of loading and hands out records that share one pixel buffer,
 * so whatever came from acquire goes back through release and not through skin_bitmap_free.
 */
#include "desktop/skin_bitmap.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

bool hsv_transform::operator==(const hsv_transform &o) const
{
    return std::equal(v, v + 12, o.v);
}

// Each half holds three minima followed by three maxima. The hue maximum may be 359 or 360, and
// the halves are judged separately, so 0-359 mapped to 0-360 also counts as identity.
bool hsv_transform::is_identity() const
{
    auto full = [](const int32_t *t) {
        return t[0] == 0 && t[1] == 0 && t[2] == 0 && (t[3] == 359 || t[3] == 360) && t[4] == 255 && t[5] == 255;
    };
    return full(v) && full(v + 6);
}

namespace {

uint32_t rd32(const uint8_t *p)
{
    // Assembling the word from bytes works at any alignment, which matters because pixel data may
    // start at an odd offset.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t rd16(const uint8_t *p)
{
    return uint16_t(p[0] | p[1] << 8);
}
// Field readers that give 0 past the end of a short file.
uint32_t field32(const uint8_t *data, size_t size, size_t at)
{
    return at + 4 <= size ? rd32(data + at) : 0;
}
uint16_t field16(const uint8_t *data, size_t size, size_t at)
{
    return at + 2 <= size ? rd16(data + at) : 0;
}
uint8_t field8(const uint8_t *data, size_t size, size_t at)
{
    return at < size ? data[at] : 0;
}

std::string narrow_name(const std::wstring &name)
{
    std::string s;
    // Anything outside printable ASCII becomes a question mark, so a file name cannot put control
    // characters or line breaks into the log.
    for (wchar_t c : name)
        s += (c >= 0x20 && c < 0x7f) ? char(c) : '?';
    return s;
}

void log_line(skin_bitmap_env &env, const char *what, const std::wstring &name, const std::string &numbers)
{
    // The parentheses appear only when there are numbers, as in "Unable to load bitmap [bg.bmp]".
    env.log(std::string(what) + " [" + narrow_name(name) + "]" + (numbers.empty() ? "" : " (" + numbers + ")") + "\n");
}

std::string join_numbers(std::initializer_list<long long> v)
{
    std::string s;
    for (long long n : v) {
        if (!s.empty())
            s += ' ';
        s += std::to_string(n);
    }
    return s;
}

// One colour mask of a bit-field BMP: the shift and the width of the field.
struct mask_field {
    uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
    bool ok = true;
    // Counts the zero bits below the field, then its one bits: 0x00FF0000 gives shift 16 and 8
    // bits. With 0x0F0F the count stops after four bits and 0xF0 is left over, so ok becomes
    // false.
    explicit mask_field(uint32_t m) : mask(m)
    {
        // A zero mask means the field is absent. It has to leave here, because the first loop
        // below would never find a set bit.
        if (!m)
            return;
        while (!(m & 1)) {
            m >>= 1;
            ++shift;
        }
        while (m & 1) {
            m >>= 1;
            ++bits;
        }
        ok = m == 0; // one contiguous run of bits
    }
    // Scales the field to 0-255, or returns absent when the mask is zero. Wide fields lose their
    // low bits, so 1023 in 10 bits becomes 255; narrow ones are stretched, so 16 in 5 bits becomes
    // 16 * 255 / 31 = 131.
    uint32_t take(uint32_t px, uint32_t absent) const
    {
        if (!mask)
            return absent;
        uint32_t v = (px & mask) >> shift;
        if (bits >= 8)
            return v >> (bits - 8);
        return uint32_t(uint64_t(v) * 255 / ((1u << bits) - 1));
    }
};

bool decode_bmp(const std::wstring &name, const uint8_t *data, size_t size, const draw_options &options,
                skin_bitmap &out, skin_bitmap_env &env)
{
    // The field readers return 0 past the end, so a truncated header can be read and logged in
    // full before the size test below refuses it.
    uint32_t offset = field32(data, size, 10);
    uint32_t header_size = field32(data, size, 14);
    int32_t width = int32_t(field32(data, size, 18));
    int32_t stored_height = int32_t(field32(data, size, 22));
    uint32_t bpp = field16(data, size, 28);
    uint32_t compression = field32(data, size, 30);
    // Logs the header values and returns false, so each refusal can be written as a single return.
    auto invalid = [&] {
        log_line(env, "Bitmap header invalid", name,
                 join_numbers({int32_t(offset), int32_t(bpp), stored_height, width, (long long)int32_t(size),
                               int32_t(compression), int32_t(compression), options.alpha_channel ? 1 : 0,
                               int32_t(bpp)}));
        return false;
    };
    // Widened before the sign is dropped, since the smallest 32-bit value has no positive
    // counterpart in 32 bits. A positive stored height means the file's first row is the bottom
    // one.
    int64_t height = stored_height;
    bool bottom_up = height > 0;
    if (height < 0)
        height = -height;
    // These limits come before any product of width and height. Headers under 40 bytes are refused
    // because the fields read above sit at other offsets in them.
    if (size < 54 || header_size < 40 || width < 1 || width > skin_bitmap_max_side || height < 1 ||
        height > skin_bitmap_max_side)
        return invalid();

    // Depths below 24, 16 included, are left to the platform's loader. They return before the
    // compression and row-length checks below, which describe only data decoded here.
    if (bpp < 24) {
        uint32_t *px = env.load_low_depth(name, width, int32_t(height));
        if (!px) {
            log_line(env, "Unable to load bitmap", name, "");
            return false;
        }
        // The array from the loader now belongs to out and is later released with delete[], hence
        // the new[] the interface asks for.
        out.pixels = px;
        out.width = width;
        out.height = int32_t(height);
        out.bottom_up = false;
        // Alpha is forced to 255 whatever the loader left in the top byte.
        for (size_t i = 0, n = size_t(width) * size_t(height); i < n; ++i)
            px[i] |= 0xFF000000u;
        return true;
    }
    // Rows of 24-bit files are padded to a multiple of four bytes: width 5 needs 15 bytes and
    // takes 16. 32-bit rows need no padding.
    uint64_t row = bpp == 24 ? (uint64_t(width) * 3 + 3) & ~uint64_t(3) : uint64_t(width) * 4;
    // Once offset plus all rows is known to fit the file, the copy loops need no bounds checks.
    // Sides of at most 4096 keep the sum far from 64-bit overflow.
    if ((bpp != 24 && bpp != 32) || (compression != 0 && compression != 3) || (options.alpha_channel && bpp != 32) ||
        uint64_t(offset) + uint64_t(height) * row > size)
        return invalid();

    // These defaults describe the usual layout and stay in force when a file has no usable masks.
    mask_field red(0x00FF0000u), green(0x0000FF00u), blue(0x000000FFu), alpha(0xFF000000u);
    bool masked = false;
    if (compression == 3 && bpp == 32) {
        // The masks follow a 40-byte header, or lie inside a larger one.
        size_t at = 14 + 40;
        // The masks count as present when the header is large enough to contain them, or when the
        // pixels start at byte 66 or later and leave room for them. Otherwise those bytes would be
        // pixel data.
        if (at + 12 <= size && (header_size >= 52 || at + 12 <= offset)) {
            red = mask_field(rd32(data + at));
            green = mask_field(rd32(data + at + 4));
            blue = mask_field(rd32(data + at + 8));
            // The fourth mask is optional and needs four more bytes. Without it alpha is absent,
            // and the masked path below fills in 255.
            alpha = mask_field(0);
            if (at + 16 <= size && (header_size >= 56 || at + 16 <= offset))
                alpha = mask_field(rd32(data + at + 12));
            if (!red.ok || !green.ok || !blue.ok || !alpha.ok)
                return invalid();
            // Masks that spell out the usual layout take the faster word copy. That includes an
            // alpha mask of zero, in which case the top byte comes through as stored.
            masked = !(red.mask == 0x00FF0000u && green.mask == 0x0000FF00u && blue.mask == 0x000000FFu &&
                       (alpha.mask == 0xFF000000u || alpha.mask == 0));
        }
    }

    size_t count = size_t(width) * size_t(height);
    // Allocated after the last refusal, so no failing return has to free it.
    uint32_t *px = new uint32_t[count];
    const uint8_t *src = data + offset;
    // Rows keep the file's order and are not flipped. bottom_up records that order, and
    // skin_bitmap::at turns it into top-based coordinates.
    for (int64_t r = 0; r < height; ++r, src += row) {
        uint32_t *dst = px + size_t(r) * size_t(width);
        if (bpp == 24) {
            for (int32_t x = 0; x < width; ++x)
                dst[x] = uint32_t(src[3 * x]) | uint32_t(src[3 * x + 1]) << 8 | uint32_t(src[3 * x + 2]) << 16 |
                         0xFF000000u;
        } else if (!masked) {
            for (int32_t x = 0; x < width; ++x)
                dst[x] = rd32(src + 4 * size_t(x));
        } else {
            for (int32_t x = 0; x < width; ++x) {
                uint32_t w = rd32(src + 4 * size_t(x));
                dst[x] = blue.take(w, 0) | green.take(w, 0) << 8 | red.take(w, 0) << 16 | alpha.take(w, 255) << 24;
            }
        }
    }
    out.pixels = px;
    out.width = width;
    out.height = int32_t(height);
    out.bottom_up = bottom_up;
    return true;
}

// Accepts one kind of Targa only: true colour, no colour map, 32 bits per pixel. Every refusal
// happens before the allocation, and out is filled only on success.
bool decode_tga(const std::wstring &name, const uint8_t *data, size_t size, skin_bitmap &out, skin_bitmap_env &env)
{
    uint32_t id_length = field8(data, size, 0);
    uint32_t map_type = field8(data, size, 1);
    uint32_t image_type = field8(data, size, 2);
    uint32_t width = field16(data, size, 12);
    uint32_t height = field16(data, size, 14);
    uint32_t depth = field8(data, size, 16);
    uint32_t descriptor = field8(data, size, 17);
    // The pixels follow the 18-byte header and an id field of 0 to 255 bytes.
    uint64_t offset = 18 + uint64_t(id_length);
    auto size_error = [&] {
        log_line(env, "TGA size error", name,
                 join_numbers({(long long)offset, width, height, (long long)int32_t(size)}));
        return false;
    };
    if (size < 18)
        return size_error();
    // The first test that fails picks the text, so a file wrong in several ways brings up one box.
    const wchar_t *refusal = map_type != 0     ? L"Unsupported TGA format: ColorMapType must be 0"
                             : image_type != 2 ? L"Unsupported TGA format: ImageType must be 2"
                             : depth != 32     ? L"Unsupported TGA format: Pixeldepth must be 32"
                                               : nullptr;
    if (refusal) {
        env.tga_box(refusal);
        log_line(env, "TGA format error", name, join_numbers({map_type, image_type, depth}));
        return false;
    }
    // The product is formed in 64 bits and compared with the real file size, so the loop below
    // stays inside data.
    if (width < 1 || width > uint32_t(skin_bitmap_max_side) || height < 1 || height > uint32_t(skin_bitmap_max_side) ||
        offset + uint64_t(width) * height * 4 > size)
        return size_error();
    size_t count = size_t(width) * height;
    uint32_t *px = new uint32_t[count];
    // Targa rows have no padding, and their blue, green, red, alpha byte order is already that of
    // skin_bitmap, so the image is one run of words.
    for (size_t i = 0; i < count; ++i)
        px[i] = rd32(data + offset + 4 * i);
    out.pixels = px;
    out.width = int32_t(width);
    out.height = int32_t(height);
    // Descriptor bit 0x20 marks a file whose first row is the top one.
    out.bottom_up = !(descriptor & 0x20);
    return true;
}

} // namespace

// On failure out is an empty record with a null pixel pointer. On success the caller owns the
// pixels.
bool skin_bitmap_decode(const std::wstring &name, const uint8_t *data, size_t size, const draw_options &options,
                        skin_bitmap &out, skin_bitmap_env &env)
{
    out = skin_bitmap();
    // Targa files have no signature at the start, so whatever does not begin with BM is tried as
    // one, including files shorter than two bytes.
    bool ok = size >= 2 && data[0] == 'B' && data[1] == 'M' ? decode_bmp(name, data, size, options, out, env)
                                                            : decode_tga(name, data, size, out, env);
    if (!ok) {
        out = skin_bitmap();
        return false;
    }
    if (!options.transforms.empty())
        apply_transforms(out, options);
    // The blitters compare whole words with the key, so a key-coloured pixel needs alpha 255 to be
    // skipped. With key 0xFFFF00FF, a stored 0x00FF00FF becomes 0xFFFF00FF and matches. Without an
    // alpha channel every pixel is made opaque.
    size_t count = size_t(out.width) * size_t(out.height);
    uint32_t key_rgb = options.key & 0x00FFFFFFu;
    for (size_t i = 0; i < count; ++i) {
        uint32_t &p = out.pixels[i];
        if (!options.alpha_channel || (p & 0x00FFFFFFu) == key_rgb)
            p |= 0xFF000000u;
    }
    // Signed distance in pixels from one image row to the next one down, negative when the bottom
    // row is stored first.
    out.row_step = out.bottom_up ? -out.width : out.width;
    return true;
}

bool skin_bitmap_load(skin_bitmap &out, const std::wstring &name, const draw_options &options, skin_bitmap_env &env)
{
    std::vector<uint8_t> data;
    if (!env.read_file(name, data)) {
        out = skin_bitmap();
        log_line(env, "Unable to load bitmap", name, "");
        return false;
    }
    return skin_bitmap_decode(name, data.data(), data.size(), options, out, env);
}

// Resetting the record makes a second call on it harmless, but other copies of the record still
// hold the old pointer.
void skin_bitmap_free(skin_bitmap &bitmap)
{
    delete[] bitmap.pixels;
    bitmap = skin_bitmap();
}

// Integer conversion with hue 0-359 and the others 0-255. For (200, 100, 50) the value is 200 and
// the spread 150, so saturation is 150 * 255 / 200 = 191 and hue is 50 * 60 / 150 = 20.
void rgb_to_hsv(int32_t r, int32_t g, int32_t b, int32_t &h, int32_t &s, int32_t &v)
{
    v = std::max({r, g, b});
    int32_t m = std::min({r, g, b});
    h = s = 0;
    // Black leaves here because the saturation below divides by v.
    if (v == 0)
        return;
    int32_t d = v - m;
    s = d * 255 / v;
    // For channels within 0-255 the saturation is zero only when all three are equal, so this also
    // keeps d from being a zero divisor.
    if (s == 0)
        return;
    if (r == v)
        h = (g - b) * 60 / d;
    else if (g == v)
        h = (b - r) * 60 / d + 120;
    else
        h = (r - g) * 60 / d + 240;
    // Reds that lean towards blue come out negative: (200, 50, 100) gives -20, which becomes 340.
    h %= 360;
    if (h < 0)
        h += 360;
}

// The inverse is not exact, as every division truncates. Hue 20, saturation 191, value 200 gives
// (200, 101, 50), where rgb_to_hsv had started from (200, 100, 50).
void hsv_to_rgb(int32_t h, int32_t s, int32_t v, int32_t &r, int32_t &g, int32_t &b)
{
    if (s == 0) {
        r = g = b = v;
        return;
    }
    // Hue is an angle, so any value is folded into 0-359; the remainder of a negative number is
    // negative and needs the extra turn.
    int32_t hh = h % 360;
    if (hh < 0)
        hh += 360;
    // i is the 60-degree sector and f the position within it. f ends at 59, so dividing by 59 lets
    // the rising and falling channels reach their full range inside the sector.
    int32_t i = hh / 60, f = hh % 60;
    int32_t p = ((255 - s) * v + 128) / 255;
    int32_t q = ((255 - f * s / 59) * v + 128) / 255;
    int32_t t = ((255 - (59 - f) * s / 59) * v + 128) / 255;
    switch (i) {
    case 0: r = v, g = t, b = p; break;
    case 1: r = q, g = v, b = p; break;
    case 2: r = p, g = v, b = t; break;
    case 3: r = p, g = q, b = v; break;
    case 4: r = t, g = p, b = v; break;
    default: r = v, g = p, b = q; break;
    }
}

// Counts the values of an inclusive range in either order. The result is at least 1, so map_range
// can divide by it.
int64_t range_span(int32_t a, int32_t b)
{
    int64_t d = int64_t(a) - b;
    return (d < 0 ? -d : d) + 1;
}

namespace {
// Maps by the number of values in each range, so both ends meet: from 0-255 to 0-99, 255 gives 100
// * 255 / 256 = 99 and 0 gives 0. The clamp protects the narrowing, as tmin is added after the
// scaling.
int32_t map_range(int32_t x, int32_t smin, int32_t smax, int32_t tmin, int32_t tmax)
{
    int64_t r = range_span(tmax, tmin) * (int64_t(x) - smin) / range_span(smax, smin) + tmin;
    return int32_t(std::clamp<int64_t>(r, INT32_MIN, INT32_MAX));
}
} // namespace

// Recolours in place. Each pixel is changed by the first transform whose source box contains it,
// so the order of the list matters, and its alpha byte is kept.
void apply_transforms(skin_bitmap &bitmap, const draw_options &options)
{
    size_t count = size_t(bitmap.width) * size_t(bitmap.height);
    for (size_t i = 0; i < count; ++i) {
        uint32_t &p = bitmap.pixels[i];
        // Pixels equal to the key are left alone, as a shifted colour would no longer be
        // recognised as transparent.
        if (p == options.key)
            continue;
        int32_t h, s, v;
        rgb_to_hsv(int32_t(p >> 16 & 255), int32_t(p >> 8 & 255), int32_t(p & 255), h, s, v);
        for (const hsv_transform &t : options.transforms) {
            const int32_t *k = t.v;
            if (h < k[0] || h > k[3] || s < k[1] || s > k[4] || v < k[2] || v > k[5])
                continue;
            // Targets outside the ranges are brought back into them.
            int32_t h2 = map_range(h, k[0], k[3], k[6], k[9]);
            // Saturation and value must end within 0-255, or the shifts below would spill into
            // neighbouring channels. Hue needs no clamp because hsv_to_rgb wraps it: 370 acts as
            // 10.
            int32_t s2 = std::clamp(map_range(s, k[1], k[4], k[7], k[10]), 0, 255);
            int32_t v2 = std::clamp(map_range(v, k[2], k[5], k[8], k[11]), 0, 255);
            int32_t r, g, b;
            hsv_to_rgb(h2, s2, v2, r, g, b);
            p = (p & 0xFF000000u) | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
            // Stops at the first match, so the result of one transform is not fed into the next.
            break;
        }
    }
}

void blit_keyed(const skin_bitmap &source, const skin_bitmap &target, int32_t x, int32_t y, int32_t w, int32_t h,
                int32_t sx, int32_t sy, uint32_t key)
{
    for (int32_t j = 0; j < h; ++j) {
        // Both row pointers are looked up anew for each row, so source and target may be stored in
        // opposite row orders.
        const uint32_t *s = source.at(sx, sy + j);
        uint32_t *d = target.at(x, y + j);
        for (int32_t i = 0; i < w; ++i)
            if (s[i] != key)
                d[i] = s[i];
    }
}

// Blends with the global alpha, the pixel's own alpha or both, and keeps the target's alpha byte
// in blended pixels. The global alpha is expected to be 0-255, since 255 minus it is used as an
// unsigned weight.
void blit_alpha(const skin_bitmap &source, const skin_bitmap &target, int32_t x, int32_t y, int32_t w, int32_t h,
                int32_t sx, int32_t sy, const draw_options &options)
{
    const uint32_t g = options.alpha, key = options.key;
    // Full opacity without an alpha channel is a plain keyed copy, which also copies the source's
    // alpha byte.
    if (!options.alpha_channel && g == 255) {
        blit_keyed(source, target, x, y, w, h, sx, sy, key);
        return;
    }
    for (int32_t j = 0; j < h; ++j) {
        const uint32_t *sp = source.at(sx, sy + j);
        uint32_t *dp = target.at(x, y + j);
        for (int32_t i = 0; i < w; ++i) {
            uint32_t s = sp[i], d = dp[i];
            if (s == key)
                continue;
            uint32_t a = s >> 24;
            uint32_t out = d & 0xFF000000u;
            if (options.alpha_channel) {
                if (a == 0)
                    continue;
                if (g != 255) {
                    // k is the share left to the target. With g 128 and a 255 it is 255 - 128 =
                    // 127; a source channel of 200 over 100 then gives (25500 + 12700 + 128) >> 8
                    // = 149.
                    uint32_t k = 255 - ((g * a + 128) >> 8);
                    for (int sh = 0; sh < 24; sh += 8) {
                        uint32_t sc = s >> sh & 255, dc = d >> sh & 255;
                        out |= ((((sc * g * a + 128) >> 8) + dc * k + 128) >> 8 & 255) << sh;
                    }
                } else {
                    // The weights add up to 255 but the sum is shifted by 8, so an opaque 255
                    // arrives as 65153 >> 8 = 254.
                    for (int sh = 0; sh < 24; sh += 8) {
                        uint32_t sc = s >> sh & 255, dc = d >> sh & 255;
                        out |= (((255 - a) * dc + sc * a + 128) >> 8 & 255) << sh;
                    }
                }
            } else {
                // One weight for the whole image: at g 128, 200 over 100 gives (25600 + 12700 +
                // 128) >> 8 = 150.
                for (int sh = 0; sh < 24; sh += 8) {
                    uint32_t sc = s >> sh & 255, dc = d >> sh & 255;
                    out |= ((sc * g + (255 - g) * dc + 128) >> 8 & 255) << sh;
                }
            }
            dp[i] = out;
        }
    }
}

void draw_bitmap_part(const skin_bitmap &target, int32_t x, int32_t y, const skin_bitmap &source,
                      const skin_rect &source_rect, const draw_options &options)
{
    if (!source.pixels || !target.pixels)
        return;
    // Clip in 64 bits: the source block to the source, then to the target.
    int64_t sl = source_rect.left, st = source_rect.top, sr = source_rect.right, sb = source_rect.bottom;
    int64_t dx = x, dy = y;
    // Cutting off the left or top of the source moves the target by the same amount, so the
    // remaining pixels keep their place: left -3 drawn at x 10 becomes left 0 at x 13.
    if (sl < 0)
        dx -= sl, sl = 0;
    if (st < 0)
        dy -= st, st = 0;
    sr = std::min<int64_t>(sr, source.width);
    sb = std::min<int64_t>(sb, source.height);
    // The reverse case: a block starting at x -4 skips four source columns and starts at 0. This
    // follows the source clip because it works on the corrected position.
    if (dx < 0)
        sl -= dx, dx = 0;
    if (dy < 0)
        st -= dy, dy = 0;
    int64_t w = std::min<int64_t>(sr - sl, target.width - dx);
    int64_t h = std::min<int64_t>(sb - st, target.height - dy);
    // An inverted rectangle or a block wholly outside either image ends up here with no size.
    if (w <= 0 || h <= 0)
        return;
    if (options.blend)
        blit_alpha(source, target, int32_t(dx), int32_t(dy), int32_t(w), int32_t(h), int32_t(sl), int32_t(st),
                   options);
    else
        blit_keyed(source, target, int32_t(dx), int32_t(dy), int32_t(w), int32_t(h), int32_t(sl), int32_t(st),
                   options.key);
}

bool region_runs(const skin_bitmap &bitmap, const skin_rect *source_rect, uint32_t key, std::vector<skin_run> &runs,
                 size_t max_runs)
{
    skin_rect r{0, 0, bitmap.width, bitmap.height};
    if (source_rect) {
        // Only the outer edges are limited. A rectangle outside the image becomes empty or
        // inverted, and the loops below then do not run.
        r.left = std::max(source_rect->left, 0);
        r.top = std::max(source_rect->top, 0);
        r.right = std::min(source_rect->right, bitmap.width);
        r.bottom = std::min(source_rect->bottom, bitmap.height);
    }
    runs.clear();
    // An image without pixels counts as success with no runs.
    if (!bitmap.pixels)
        return true;
    for (int32_t y = r.top; y < r.bottom; ++y) {
        const uint32_t *row = bitmap.at(0, y);
        int32_t x = r.left;
        while (x < r.right) {
            if (row[x] == key) {
                ++x;
                continue;
            }
            int32_t x0 = x;
            while (x < r.right && row[x] != key)
                ++x;
            // Tested before the push, so exactly max_runs runs still succeed and only one more
            // fails.
            if (runs.size() >= max_runs)
                return false;
            runs.push_back({y, x0, x});
            // x now stands on a key pixel or at the end of the row, so it can be stepped over. A
            // row of key, A, A, key, A yields the runs 1-3 and 4-5, ends excluded.
            ++x;
        }
    }
    return true;
}

// Frees every image whatever its count, so records handed out earlier must not be used once the
// cache is gone.
bitmap_cache::~bitmap_cache()
{
    for (entry &e : entries_)
        skin_bitmap_free(e.bitmap);
}

// Returns a record that shares the cached pixels and counts the caller as a user; each success
// needs one matching release. Without an environment it fails and leaves out untouched.
bool bitmap_cache::acquire(skin_bitmap &out, const std::wstring &name, const draw_options &options)
{
    if (!env_)
        return false;
    std::wstring path = env_->full_path(name);
    for (entry &e : entries_) {
        // Transforms are part of the match because they are baked into the pixels, so the same
        // file with other colours needs its own entry.
        if (e.path == path && e.transforms == options.transforms) {
            ++e.count;
            out = e.bitmap;
            return true;
        }
    }
    entry e{1, {}, path, options.transforms};
    // A failed load adds no entry, so the next request for the same file tries again.
    if (!skin_bitmap_load(e.bitmap, name, options, *env_))
        return false;
    entries_.push_back(e);
    out = e.bitmap;
    return true;
}

// Finds the entry by its whole record, so the caller must pass it back unchanged. The last release
// frees the pixels that every copy of the record points to; a record the cache does not know is
// ignored.
void bitmap_cache::release(const skin_bitmap &bitmap)
{
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].bitmap == bitmap) {
            if (--entries_[i].count <= 0) {
                skin_bitmap_free(entries_[i].bitmap);
                entries_.erase(entries_.begin() + long(i));
            }
            return;
        }
    }
}

int32_t bitmap_cache::count(const skin_bitmap &bitmap) const
{
    for (const entry &e : entries_)
        if (e.bitmap == bitmap)
            return e.count;
    return 0;
}
