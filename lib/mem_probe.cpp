/*
 * Walks a memory range region by region with VirtualQuery and stops at the first region that
 * cannot be read. The three public probes share this walk, and only mem_probe can add a log line
 * to a failure. An answer holds for the moment of the call, since another thread may free or
 * protect the pages afterwards.
 */
#include "lib/mem_probe.h"

#include "lib/format.h"
#include "lib/log.h"

#include <windows.h>

#include <cstdint>
#include <string>

namespace {

bool page_readable(const MEMORY_BASIC_INFORMATION &mi)
{
    const DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                           PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    // PAGE_GUARD is a flag set beside a base protection, so PAGE_READWRITE | PAGE_GUARD would pass
    // the readable mask on its own.
    return mi.State == MEM_COMMIT && !(mi.Protect & (PAGE_GUARD | PAGE_NOACCESS)) && (mi.Protect & readable);
}

// Walks the system's regions over the range; a range that wraps around the
// end of the address space is not readable.
bool range_readable(const void *address, size_t size)
{
    if (size == 0)
        return true;
    uintptr_t p = reinterpret_cast<uintptr_t>(address);
    uintptr_t end = p + size;
    if (end < p)
        return false;
    while (p < end) {
        MEMORY_BASIC_INFORMATION mi;
        if (VirtualQuery(reinterpret_cast<const void *>(p), &mi, sizeof mi) == 0 || !page_readable(mi))
            return false;
        // BaseAddress is the start of the page that holds p, so the end counts from there: p =
        // 0x1010 in a region of 0x1000 bytes gives 0x2000, not 0x2010.
        uintptr_t region_end = reinterpret_cast<uintptr_t>(mi.BaseAddress) + mi.RegionSize;
        if (region_end <= p)
            return false;
        p = region_end;
    }
    return true;
}

} // namespace

bool mem_probe(const void *address, size_t size, const char *tag)
{
    if (range_readable(address, size))
        return true;
    if (tag) {
        std::string line;
        auto f = fmt_to_string("%s: memory access failure %p %u\n");
        f.fmt_arg_cstr(tag).fmt_arg_ptr(address).fmt_arg_uint(static_cast<uint32_t>(size));
        fmt_result(f, line);
        log_write(log_file_list, line.c_str());
    }
    return false;
}

bool mem_readable_byte(const void *address) { return range_readable(address, 1); }
bool mem_readable_word(const void *address) { return range_readable(address, 2); }
