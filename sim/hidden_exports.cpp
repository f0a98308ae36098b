// Hiding exports of a stand-in DLL (see sim/hidden_exports.h).
#include "sim/hidden_exports.h"

// Walks the PE export directory of a module already mapped in memory, where each table is reached
// by adding its RVA to the load base, and clears entries in place. A module without an export
// directory is left as it is.
void sim_hide_exports(HMODULE self, bool (*hide)(const char *name))
{
    auto *base = reinterpret_cast<BYTE *>(self);
    auto *dos = reinterpret_cast<IMAGE_DOS_HEADER *>(base);
    auto *nt = reinterpret_cast<IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (!dir.VirtualAddress)
        return;
    auto *exports = reinterpret_cast<IMAGE_EXPORT_DIRECTORY *>(base + dir.VirtualAddress);
    auto *functions = reinterpret_cast<DWORD *>(base + exports->AddressOfFunctions);
    auto *names = reinterpret_cast<DWORD *>(base + exports->AddressOfNames);
    auto *ordinals = reinterpret_cast<WORD *>(base + exports->AddressOfNameOrdinals);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        if (!hide(reinterpret_cast<const char *>(base + names[i])))
            continue;
        // Names and functions are numbered apart: if name 5 has ordinal entry 2, its address is
        // functions[2], so another name with that entry vanishes too.
        DWORD *entry = &functions[ordinals[i]];
        DWORD old;
        if (VirtualProtect(entry, sizeof *entry, PAGE_READWRITE, &old)) {
            *entry = 0;
            VirtualProtect(entry, sizeof *entry, old, &old);
        }
    }
}
