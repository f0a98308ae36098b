/*
 * Connects the portable skin readers to Windows. The environment object reads whole files, lets
 * the system loader decode bitmaps into 32-bit pixels and normalises paths; program_bitmap_cache
 * holds one such object for the cache built on it. load_low_depth and top_down_dib both take their
 * layout from top_down_header, so row 0 is the top row in either. Region building and the profile
 * wrapper share no state with these.
 */
#include "desktop/skin_env_win.h"

#include "lib/aw.h"
#include "lib/file_read_all.h"
#include "lib/log.h"
#include "lib/msg_box.h"
#include "lib/profile.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cwctype>

bool win_skin_bitmap_env::read_file(const std::wstring &name, std::vector<uint8_t> &data)
{
    uint32_t size = 0;
    char *buf = file_read_all(name, size);
    if (!buf)
        return false;
    // The bytes are copied so that the C buffer can go back through free at once; on a failed read
    // data keeps its old contents.
    data.assign(buf, buf + size);
    free(buf);
    return true;
}

uint32_t *win_skin_bitmap_env::load_low_depth(const std::wstring &name, int32_t width, int32_t height)
{
    HBITMAP bmp = HBITMAP(aw_LoadImage(nullptr, name.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
    if (!bmp)
        return nullptr;
    // The storage is sized from the loaded bitmap, not from the header: both
    // must agree.
    BITMAP info{};
    uint32_t *px = nullptr;
    if (GetObjectA(bmp, sizeof info, &info) == sizeof info && info.bmWidth == width &&
        (info.bmHeight == height || info.bmHeight == -height)) {
        HDC screen = GetDC(GetDesktopWindow());
        HDC dc = CreateCompatibleDC(screen);
        ReleaseDC(GetDesktopWindow(), screen);
        if (dc) {
            HGDIOBJ old = SelectObject(dc, bmp);
            BITMAPINFOHEADER h = top_down_header(info.bmWidth, std::abs(info.bmHeight));
            // The array passes to the caller, and is released here with delete[] only if the copy
            // below fails.
            px = new uint32_t[size_t(width) * size_t(height)];
            // GetDIBits requires that the bitmap is not selected into a device context, so the old
            // object goes back first.
            SelectObject(dc, old);
            if (GetDIBits(dc, bmp, 0, UINT(height), px, reinterpret_cast<BITMAPINFO *>(&h), DIB_RGB_COLORS) != height) {
                delete[] px;
                px = nullptr;
            }
            DeleteDC(dc);
        }
    }
    DeleteObject(bmp);
    return px;
}

BITMAPINFOHEADER top_down_header(int32_t w, int32_t h)
{
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = w;
    // A negative height is how a DIB says that its first row is the top one.
    header.biHeight = -h;
    header.biPlanes = 1;
    header.biBitCount = 32;
    header.biCompression = BI_RGB;
    return header;
}

HBITMAP top_down_dib(int32_t w, int32_t h, skin_bitmap &out)
{
    out = skin_bitmap();
    BITMAPINFOHEADER header = top_down_header(w, h);
    void *bits = nullptr;
    HBITMAP bitmap =
        CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO *>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap && !bits) {
        DeleteObject(bitmap);
        bitmap = nullptr;
    }
    if (bitmap) {
        // The pixels belong to the bitmap: out must not be used after DeleteObject on the returned
        // handle.
        out.pixels = static_cast<uint32_t *>(bits);
        out.width = w;
        out.height = h;
        out.row_step = w;
    }
    return bitmap;
}

void win_skin_bitmap_env::tga_box(const wchar_t *text)
{
    msg_box_indirect(nullptr, text, msg_box_banner, MB_TASKMODAL | MB_ICONHAND);
}

void win_skin_bitmap_env::log(const std::string &line)
{
    dbg_printf("%s", line.c_str());
}

std::wstring win_skin_bitmap_env::full_path(const std::wstring &name)
{
    wchar_t buf[260];
    DWORD n = aw_GetFullPathName(name.c_str(), 260, buf, nullptr);
    // The call gives 0 on failure and the needed size when 260 characters are too few; in both
    // cases the name is kept as given, though still lower-cased.
    std::wstring path = n > 0 && n < 260 ? std::wstring(buf, n) : name;
    for (wchar_t &c : path)
        c = wchar_t(std::towlower(c));
    return path;
}

void *region_from_runs(const std::vector<skin_run> &runs, int32_t dx, int32_t dy)
{
    if (runs.size() > skin_region_max_runs)
        return nullptr;
    std::vector<uint8_t> buf(sizeof(RGNDATAHEADER) + runs.size() * sizeof(RECT));
    auto *data = reinterpret_cast<RGNDATA *>(buf.data());
    data->rdh.dwSize = sizeof(RGNDATAHEADER);
    data->rdh.iType = RDH_RECTANGLES;
    data->rdh.nCount = DWORD(runs.size());
    data->rdh.nRgnSize = DWORD(runs.size() * sizeof(RECT));
    // Starts inside out, so the first rectangle replaces all four edges.
    RECT bound{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    auto *rects = reinterpret_cast<RECT *>(data->Buffer);
    for (size_t i = 0; i < runs.size(); ++i) {
        // Right and bottom edges are exclusive: a run at y 2 from x0 3 to x1 7, moved by 10 and
        // 20, becomes 13, 22, 17, 23 and is one row high.
        RECT r{runs[i].x0 + dx, runs[i].y + dy, runs[i].x1 + dx, runs[i].y + 1 + dy};
        rects[i] = r;
        bound.left = std::min(bound.left, r.left);
        bound.top = std::min(bound.top, r.top);
        bound.right = std::max(bound.right, r.right);
        bound.bottom = std::max(bound.bottom, r.bottom);
    }
    if (runs.empty())
        bound = RECT{0, 0, 0, 0};
    data->rdh.rcBound = bound;
    return ExtCreateRegion(nullptr, DWORD(buf.size()), data);
}

bitmap_cache &program_bitmap_cache()
{
    // Order matters: statics are destroyed in reverse, so the environment outlives the cache that
    // points to it.
    static win_skin_bitmap_env env;
    static bitmap_cache cache(&env);
    return cache;
}

bool skin_doc_profile::get_value(const std::wstring &section, const std::wstring &key, std::wstring &value)
{
    return doc_.get_value(section, key, value);
}

bool skin_doc_profile::get_sections(std::vector<std::wstring> &names)
{
    return doc_.get_sections(names);
}
