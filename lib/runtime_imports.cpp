// The functions of the run-time libraries linked into the programs that
// would otherwise call, by themselves, a wide entry point that Windows
// 95/98/Me only stub (it fails there with error 120): each is given here in
// a form that takes the narrow entry point. The programs link this object
// directly (zv_terminate): in a library archive it would be found only after
// the import library or the run time's own member had answered.
//
// CreateSemaphoreW: libgcc's Win32 thread model makes every gthread mutex
// with it (the mutexes of libstdc++'s locale, exception and allocator code,
// the guards of static locals, std::mutex), and so do the i686 frame
// registry of the unwinder (at every start) and the emulated thread-local
// storage. Those objects call through the import pointer
// __imp_CreateSemaphoreW (__imp__CreateSemaphoreW@16 on i686); this file
// defines it, so the linker never pulls the import library's entry: the
// programs do not import CreateSemaphoreW at all (the package's import check
// refuses it). What it points to makes an unnamed semaphore, as all of the
// run time's are, with the narrow form; a named one by the wide form where
// that works, else with the name narrowed.
//
// ___lc_codepage_func (i686 only; the 64-bit msvcrt.dll exports it): the
// code page of the C library's locale, which its conversions between wide
// and multibyte characters ask (wcrtomb and mbrtowc, which the printf family
// calls for a wide text in a narrow format and a narrow one in a wide
// format). The run time's own member looks for msvcrt.dll by
// GetModuleHandleW and, failing, reads the code page from the locale's name.
//
// rand_s (std::random_device): the run time's own member looks for
// msvcrt.dll by GetModuleHandleW and loads advapi32.dll by LoadLibraryW for
// RtlGenRandom, which Windows 9x lacks anyway (random_device throws there
// as before). Nothing in the programs asks for it; libstdc++'s string
// instantiations link it all the same.
//
// Threads: any; no state but entry points found once (a race finds the same
// address twice).
#include <windows.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>

namespace {

// An entry point of a module the program has loaded, found by its narrow
// name, or null.
template <class F>
F loaded_entry(const char *module, const char *name)
{
    HMODULE m = GetModuleHandleA(module);
    return m ? reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(m, name))) : nullptr;
}

using create_semaphore_fn = HANDLE(WINAPI *)(LPSECURITY_ATTRIBUTES, LONG, LONG, LPCWSTR);

create_semaphore_fn wide_create_semaphore()
{
    static create_semaphore_fn found = nullptr;
    create_semaphore_fn f = __atomic_load_n(&found, __ATOMIC_ACQUIRE);
    if (!f) {
        f = loaded_entry<create_semaphore_fn>("kernel32.dll", "CreateSemaphoreW");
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

using rand_s_fn = errno_t(__cdecl *)(unsigned int *);
using gen_random_fn = BOOLEAN(WINAPI *)(void *, ULONG);

// msvcrt.dll's rand_s where it has one (XP on), else RtlGenRandom (exported
// as SystemFunction036 by advapi32.dll, which every program imports).
errno_t __cdecl rand_s_narrow(unsigned int *value)
{
    if (!value)
        return EINVAL;
    static rand_s_fn msvcrt_rand_s;
    static gen_random_fn gen_random;
    static bool looked;
    if (!__atomic_load_n(&looked, __ATOMIC_ACQUIRE)) {
        __atomic_store_n(&msvcrt_rand_s, loaded_entry<rand_s_fn>("msvcrt.dll", "rand_s"), __ATOMIC_RELAXED);
        __atomic_store_n(&gen_random, loaded_entry<gen_random_fn>("advapi32.dll", "SystemFunction036"),
                         __ATOMIC_RELAXED);
        __atomic_store_n(&looked, true, __ATOMIC_RELEASE);
    }
    if (rand_s_fn f = __atomic_load_n(&msvcrt_rand_s, __ATOMIC_RELAXED))
        return f(value);
    if (gen_random_fn g = __atomic_load_n(&gen_random, __ATOMIC_RELAXED)) {
        if (g(value, sizeof *value))
            return 0;
    }
    *value = 0;
    return EINVAL;
}

#ifndef _WIN64
using codepage_fn = unsigned int(__cdecl *)();

// What Windows 9x's msvcrt.dll (which has no ___lc_codepage_func) keeps the
// code page in.
unsigned int *msvcrt_codepage;

unsigned int __cdecl codepage_of_msvcrt() { return *msvcrt_codepage; }

// The code page named by the locale ("German_Germany.1252"), 0 for "C".
unsigned int __cdecl codepage_of_locale_name()
{
    const char *name = setlocale(LC_CTYPE, nullptr);
    const char *dot = name ? strchr(name, '.') : nullptr;
    return dot ? unsigned(atoi(dot + 1)) : 0;
}

codepage_fn codepage_source()
{
    static codepage_fn found;
    codepage_fn f = __atomic_load_n(&found, __ATOMIC_ACQUIRE);
    if (!f) {
        f = loaded_entry<codepage_fn>("msvcrt.dll", "___lc_codepage_func");
        if (!f) {
            msvcrt_codepage = loaded_entry<unsigned int *>("msvcrt.dll", "__lc_codepage");
            f = msvcrt_codepage ? codepage_of_msvcrt : codepage_of_locale_name;
        }
        __atomic_store_n(&found, f, __ATOMIC_RELEASE);
    }
    return f;
}
#endif

} // namespace

#ifdef _WIN64
#define ZV_IMPORT_POINTER(name, stdcall_bytes) "__imp_" #name
#define ZV_CDECL_IMPORT_POINTER(name) "__imp_" #name
#else
#define ZV_IMPORT_POINTER(name, stdcall_bytes) "__imp__" #name "@" #stdcall_bytes
#define ZV_CDECL_IMPORT_POINTER(name) "__imp__" #name
#endif

// The import pointers the run-time's objects call through.
extern create_semaphore_fn zv_imp_create_semaphore __asm__(ZV_IMPORT_POINTER(CreateSemaphoreW, 16));
create_semaphore_fn zv_imp_create_semaphore = create_semaphore;

extern rand_s_fn zv_imp_rand_s __asm__(ZV_CDECL_IMPORT_POINTER(rand_s));
rand_s_fn zv_imp_rand_s = rand_s_narrow;

#ifndef _WIN64
// The C library's objects call the function itself; C code that includes
// <locale.h> calls through the import pointer.
extern "C" unsigned int __cdecl zv_lc_codepage_func() __asm__("____lc_codepage_func");
extern "C" unsigned int __cdecl zv_lc_codepage_func() { return codepage_source()(); }
extern codepage_fn zv_imp_lc_codepage_func __asm__("__imp_____lc_codepage_func");
codepage_fn zv_imp_lc_codepage_func = zv_lc_codepage_func;
#endif
