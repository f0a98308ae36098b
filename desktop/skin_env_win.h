// The Win32 side of the skin readers: the bitmap environment (whole-file
// reads, the system image loader for palette BMPs, the Targa refusal box,
// the debug log, full paths) and the skin file's locked settings document as
// a skin_doc. Main thread only.
#pragma once

#include "desktop/skin_bitmap.h"
#include "desktop/skin_ini.h"

#include <windows.h>

class profile;

class win_skin_bitmap_env : public skin_bitmap_env {
public:
    bool read_file(const std::wstring &name, std::vector<uint8_t> &data) override;
    uint32_t *load_low_depth(const std::wstring &name, int32_t width, int32_t height) override;
    void tga_box(const wchar_t *text) override;
    void log(const std::string &line) override;
    std::wstring full_path(const std::wstring &name) override;
};

// A GDI region of the runs (one rectangle per run, offset by dx, dy), made in
// one call from their rectangle list; null when it cannot be made or there
// are more runs than skin_region_max_runs.
void *region_from_runs(const std::vector<skin_run> &runs, int32_t dx, int32_t dy);

// The header of a 32-bit top-down DIB of w x h pixels.
BITMAPINFOHEADER top_down_header(int32_t w, int32_t h);
// A 32-bit top-down DIB section of w x h pixels, its pixels described by
// out; null (out empty) when it cannot be made.
HBITMAP top_down_dib(int32_t w, int32_t h, skin_bitmap &out);

// The program's one cache of skin pictures, on the Win32 environment.
bitmap_cache &program_bitmap_cache();

class skin_doc_profile : public skin_doc {
public:
    explicit skin_doc_profile(profile &doc) : doc_(doc) {}
    bool get_value(const std::wstring &section, const std::wstring &key, std::wstring &value) override;
    bool get_sections(std::vector<std::wstring> &names) override;

private:
    profile &doc_;
};
