// Test seam for the calls that pass the ANSI/wide tables: while a
// wide_import_trap lives, the test program's own import entries of the wide
// functions that Windows 95/98/Me only stub fail with error 120
// (ERROR_CALL_NOT_IMPLEMENTED), as they do there.
//
// The traps of lib/aw_trap.h replace the entries of aw_wide and
// aw_setup_wide, so they see only the calls that go through the wrappers; a
// module that calls, say, GetModuleHandleW by name calls Wine's working
// function in every test. This scope patches the program's import address
// table instead: every by-name import that ends in W, whose module also
// exports the A form and that is not one of the few wide functions 9x
// implements, answers what the 9x stub answers. It covers the program's code
// whole, the test's own included: a test sets up its fixture before the scope
// and checks after it (or uses the narrow functions inside).
//
// Only the 64-bit test programs run: there one calling convention serves
// every signature, so one failing entry per failure value does. The 32-bit
// build compiles a scope that does nothing.
//
// Main thread only; no other thread of the test may call Win32 while it lives.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

class wide_import_trap {
public:
    wide_import_trap()
    {
#ifdef _WIN64
        auto *base = reinterpret_cast<unsigned char *>(GetModuleHandleA(nullptr));
        const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
        const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
        const IMAGE_DATA_DIRECTORY &dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        if (!dir.VirtualAddress)
            return;
        for (auto *d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(base + dir.VirtualAddress); d->Name; ++d) {
            HMODULE module = GetModuleHandleA(reinterpret_cast<const char *>(base + d->Name));
            const auto *names = reinterpret_cast<const IMAGE_THUNK_DATA *>(
                base + (d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk));
            auto *slots = reinterpret_cast<IMAGE_THUNK_DATA *>(base + d->FirstThunk);
            for (; names->u1.AddressOfData; ++names, ++slots) {
                if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                    continue;
                const char *name =
                    reinterpret_cast<const IMAGE_IMPORT_BY_NAME *>(base + names->u1.AddressOfData)->Name;
                if (module && stubbed_on_9x(module, name))
                    trap(&slots->u1.Function, failing_entry(name));
            }
        }
#endif
    }
    ~wide_import_trap()
    {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
            write(it->slot, it->value);
    }
    wide_import_trap(const wide_import_trap &) = delete;
    wide_import_trap &operator=(const wide_import_trap &) = delete;

    // Whether Windows 95/98/Me implement this wide function.
    static bool implemented_on_9x(const char *name)
    {
        static const char *const implemented[] = {
            "EnumResourceLanguagesW", "EnumResourceNamesW", "EnumResourceTypesW", "ExtTextOutW",
            "FindResourceW", "FindResourceExW", "GetCharWidthW", "GetCommandLineW",
            "GetTextExtentExPointW", "GetTextExtentPointW", "GetTextExtentPoint32W", "lstrlenW",
            "MessageBoxW", "MessageBoxExW", "TextOutW"};
        for (const char *n : implemented)
            if (!strcmp(n, name))
                return true;
        return false;
    }

private:
    struct saved_slot {
        ULONGLONG *slot;
        ULONGLONG value;
    };

    static bool stubbed_on_9x(HMODULE module, const char *name)
    {
        const size_t n = strlen(name);
        if (n < 2 || name[n - 1] != 'W' || implemented_on_9x(name))
            return false;
        std::string narrow(name);
        narrow.back() = 'A';
        return GetProcAddress(module, narrow.c_str()) != nullptr;
    }

#ifdef _WIN64
    template <INT_PTR Result> static INT_PTR WINAPI fail()
    {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return Result;
    }

    // What the stub answers: the registry functions return the error code,
    // the functions that give a handle or attributes their invalid value,
    // the dialog and message loops -1, everything else 0.
    static ULONGLONG failing_entry(const char *name)
    {
        static const char *const minus_one[] = {"CreateFileW",        "FindFirstFileW",  "FindFirstFileExW",
                                                "GetFileAttributesW", "CreateNamedPipeW",
                                                "FindFirstChangeNotificationW",        "DialogBoxParamW",
                                                "DialogBoxIndirectParamW",             "GetMessageW"};
        if (!strncmp(name, "Reg", 3))
            return reinterpret_cast<ULONGLONG>(&fail<ERROR_CALL_NOT_IMPLEMENTED>);
        for (const char *n : minus_one)
            if (!strcmp(n, name))
                return reinterpret_cast<ULONGLONG>(&fail<-1>);
        return reinterpret_cast<ULONGLONG>(&fail<0>);
    }
#endif

    void trap(ULONGLONG *slot, ULONGLONG entry)
    {
        saved_.push_back({slot, *slot});
        write(slot, entry);
    }

    // The import table may lie in a read-only section.
    static void write(ULONGLONG *slot, ULONGLONG value)
    {
        DWORD old = 0;
        VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old);
        *slot = value;
        VirtualProtect(slot, sizeof *slot, old, &old);
    }

    std::vector<saved_slot> saved_;
};
