// Skin pictures: BMP (24 and 32 bits per pixel read here, fewer through the
// platform's image loader) and uncompressed 32-bit Targa files decoded into
// 32-bit pixel images, prepared once (colour transforms, alpha values), and
// the pixel operations skins draw with: integer RGB/HSV conversion, a
// colour-keyed copy, an alpha blend and the runs of non-transparent pixels
// that make a window region.
//
// Everything here works on buffers that carry their length and makes no
// Win32 call; what needs the platform (reading a file, the image loader for
// palette BMPs, the refusal boxes, the debug log, full paths) goes through a
// skin_bitmap_env. The Win32 one is desktop/skin_env_win.h.
//
// Headers come from shared skin downloads: every side, offset and length is
// checked in 64 bits before a byte is read; sides are 1 to 4096.
//
// Threads: the skin windows' main thread only; nothing here has a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A colour transform: source hue, saturation, value minima, source maxima,
// target minima, target maxima.
struct hsv_transform {
    int32_t v[12] = {};
    bool operator==(const hsv_transform &o) const;
    // Full source and target ranges: changes nothing.
    bool is_identity() const;
};

// One image: pixels are words of blue, green, red, alpha (memory order).
// A plain record: copying it copies the pointer, not the pixels.
struct skin_bitmap {
    uint32_t *pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    bool bottom_up = false;
    int32_t row_step = 0;
    void *gdi_bitmap = nullptr;

    // Word of pixel (x, y), y counted from the top of the image.
    uint32_t *at(int32_t x, int32_t y) const
    {
        int64_t r = bottom_up ? int64_t(height) - 1 - y : y;
        return pixels + r * width + x;
    }
    bool operator==(const skin_bitmap &o) const
    {
        return pixels == o.pixels && width == o.width && height == o.height && bottom_up == o.bottom_up &&
               row_step == o.row_step && gdi_bitmap == o.gdi_bitmap;
    }
};

struct draw_options {
    uint32_t alpha = 255;
    uint32_t key = 0xFF000000u;
    bool blend = false;
    bool alpha_channel = false;
    std::vector<hsv_transform> transforms;
};

// What decoding needs of the platform.
class skin_bitmap_env {
public:
    virtual ~skin_bitmap_env() = default;
    // The whole file; false when it cannot be read.
    virtual bool read_file(const std::wstring &name, std::vector<uint8_t> &data) = 0;
    // A palette or run-length BMP of width x height (already checked) as
    // top-down 32-bit words (width * height of them, allocated with new[]),
    // or null.
    virtual uint32_t *load_low_depth(const std::wstring &name, int32_t width, int32_t height) = 0;
    // The refusal box of an unsupported Targa file.
    virtual void tga_box(const wchar_t *text) = 0;
    // One line of the debug log (ends in "\n").
    virtual void log(const std::string &line) = 0;
    // The file's full path, lower-cased: the cache's key.
    virtual std::wstring full_path(const std::wstring &name) = 0;
};

// Largest side of a picture.
constexpr int32_t skin_bitmap_max_side = 4096;

// Decodes and prepares the file's bytes; false (with the reason logged) when
// they are refused. The pixels are allocated with new[]: skin_bitmap_free.
bool skin_bitmap_decode(const std::wstring &name, const uint8_t *data, size_t size, const draw_options &options,
                        skin_bitmap &out, skin_bitmap_env &env);
// Reads the file through env and decodes it.
bool skin_bitmap_load(skin_bitmap &out, const std::wstring &name, const draw_options &options, skin_bitmap_env &env);
void skin_bitmap_free(skin_bitmap &bitmap);

void rgb_to_hsv(int32_t r, int32_t g, int32_t b, int32_t &h, int32_t &s, int32_t &v);
void hsv_to_rgb(int32_t h, int32_t s, int32_t v, int32_t &r, int32_t &g, int32_t &b);
// |a - b| + 1, in 64 bits so the bounds of the 32-bit range cannot wrap.
int64_t range_span(int32_t a, int32_t b);
void apply_transforms(skin_bitmap &bitmap, const draw_options &options);

// w x h block of source at (sx, sy) onto target at (x, y). Neither clips:
// callers keep both blocks inside their images.
void blit_keyed(const skin_bitmap &source, const skin_bitmap &target, int32_t x, int32_t y, int32_t w, int32_t h,
                int32_t sx, int32_t sy, uint32_t key);
void blit_alpha(const skin_bitmap &source, const skin_bitmap &target, int32_t x, int32_t y, int32_t w, int32_t h,
                int32_t sx, int32_t sy, const draw_options &options);

struct skin_rect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const skin_rect &o) const
    {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
    int32_t width() const { return right - left; }
    int32_t height() const { return bottom - top; }
};

// blit_alpha when options.blend, else blit_keyed with options.key; the
// source rectangle is clipped to the source and the block to the target.
void draw_bitmap_part(const skin_bitmap &target, int32_t x, int32_t y, const skin_bitmap &source,
                      const skin_rect &source_rect, const draw_options &options);

// One run of non-key pixels of a row: x0 to x1 - 1 of row y.
struct skin_run {
    int32_t y, x0, x1;
};
// Runs of the source rectangle (the whole image when null) in row order;
// false when more than max_runs would be needed (runs then holds the first
// max_runs).
bool region_runs(const skin_bitmap &bitmap, const skin_rect *source_rect, uint32_t key, std::vector<skin_run> &runs,
                 size_t max_runs);
// The cap on runs of a window or hit region.
constexpr size_t skin_region_max_runs = 65536;

// The images of all skin windows, shared, counted, keyed by full path and
// transforms (the key colour and the alpha-channel flag are not part of the
// key: a later request gets the image as the first one prepared it).
class bitmap_cache {
public:
    explicit bitmap_cache(skin_bitmap_env *env = nullptr) : env_(env) {}
    ~bitmap_cache();
    bitmap_cache(const bitmap_cache &) = delete;
    bitmap_cache &operator=(const bitmap_cache &) = delete;

    void set_env(skin_bitmap_env *env) { env_ = env; }
    bool acquire(skin_bitmap &out, const std::wstring &name, const draw_options &options);
    void release(const skin_bitmap &bitmap);
    // Users of the entry whose record is bitmap (0 when none).
    int32_t count(const skin_bitmap &bitmap) const;
    size_t size() const { return entries_.size(); }

private:
    struct entry {
        int32_t count;
        skin_bitmap bitmap;
        std::wstring path;
        std::vector<hsv_transform> transforms;
    };
    skin_bitmap_env *env_;
    std::vector<entry> entries_;
};
