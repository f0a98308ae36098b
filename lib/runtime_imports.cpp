// The wide entry points that the run-time libraries linked into the programs
// call by themselves, in a form that also works on Windows 95/98/Me, where
// they are stubs that fail with error 120.
//
// CreateSemaphoreW: libgcc's Win32 thread model makes every gthread mutex
// with it (the mutexes of libstdc++'s locale, exception and allocator code,
// the guards of static locals, std::mutex), and so do the i686 frame
// registry of the unwinder (at every start) and the emulated thread-local
// storage. Those objects call through the import pointer
// __imp_CreateSemaphoreW (__imp__CreateSemaphoreW@16 on i686); this file
// defines it, so the linker takes this definition and never pulls the
// import library's entry: the programs do not import CreateSemaphoreW at
// all (the package's import check refuses it). What it points to makes an
// unnamed semaphore, as all of the run time's are, with the narrow form; a
// named one by the wide form where that works, else with the name narrowed.
//
// The programs link this object directly (zv_terminate): in a library
// archive it would be found only after the import library had answered.
// Threads: any; no state but the wide entry point, found once (a race finds
// the same address twice).
#include <windows.h>

namespace {

using create_semaphore_fn = HANDLE(WINAPI *)(LPSECURITY_ATTRIBUTES, LONG, LONG, LPCWSTR);

create_semaphore_fn wide_create_semaphore()
{
    static create_semaphore_fn found = nullptr;
    create_semaphore_fn f = __atomic_load_n(&found, __ATOMIC_ACQUIRE);
    if (!f) {
        HMODULE kernel = GetModuleHandleA("kernel32.dll");
        f = kernel ? reinterpret_cast<create_semaphore_fn>(
                         reinterpret_cast<void *>(GetProcAddress(kernel, "CreateSemaphoreW")))
                   : nullptr;
        __atomic_store_n(&found, f, __ATOMIC_RELEASE);
    }
    return f;
}

HANDLE WINAPI create_semaphore(LPSECURITY_ATTRIBUTES security, LONG initial, LONG maximum, LPCWSTR name)
{
    if (!name)
        return CreateSemaphoreA(security, initial, maximum, nullptr);
    if (create_semaphore_fn wide = wide_create_semaphore()) {
        HANDLE h = wide(security, initial, maximum, name);
        if (h || GetLastError() != ERROR_CALL_NOT_IMPLEMENTED)
            return h;
    }
    char narrow[MAX_PATH];
    if (!WideCharToMultiByte(CP_ACP, 0, name, -1, narrow, int(sizeof narrow), nullptr, nullptr)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    return CreateSemaphoreA(security, initial, maximum, narrow);
}

} // namespace

#ifdef _WIN64
#define ZV_IMPORT_POINTER(name, stdcall_bytes) "__imp_" #name
#else
#define ZV_IMPORT_POINTER(name, stdcall_bytes) "__imp__" #name "@" #stdcall_bytes
#endif

// The import pointer the run-time's objects call through.
extern create_semaphore_fn zv_imp_create_semaphore __asm__(ZV_IMPORT_POINTER(CreateSemaphoreW, 16));
create_semaphore_fn zv_imp_create_semaphore = create_semaphore;
