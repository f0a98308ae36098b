/* Loaded into linux.uml (LD_PRELOAD) by uml_pppd.py. The UML kernel writes a
 * guest process's FPU state back with PTRACE_SETREGSET NT_X86_XSTATE in a
 * buffer of the legacy + AVX size only; a host whose XSAVE area is larger
 * (AVX-512, AMX) refuses any buffer but the whole area with EFAULT, and the
 * guest's first process dies. Here the short buffer is laid over the child's
 * whole current area, which then goes back in full: the parts the UML does
 * not know stay as the child has them. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <elf.h>
#include <stdarg.h>
#include <stdint.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/types.h>
#include <sys/uio.h>

#define XSAVE_HEADER 512

typedef long (*ptrace_fn)(int, pid_t, void *, void *);

long ptrace(enum __ptrace_request req, ...)
{
    static ptrace_fn real;
    va_list ap;
    va_start(ap, req);
    pid_t pid = va_arg(ap, pid_t);
    void *addr = va_arg(ap, void *);
    void *data = va_arg(ap, void *);
    va_end(ap);
    if (!real)
        real = (ptrace_fn)dlsym(RTLD_NEXT, "ptrace");
    if (req == PTRACE_SETREGSET && (uintptr_t)addr == NT_X86_XSTATE && data) {
        struct iovec *iov = (struct iovec *)data;
        static unsigned char full[32768] __attribute__((aligned(64)));
        struct iovec whole = {full, sizeof full};
        if (iov->iov_len >= XSAVE_HEADER + 8 && real(PTRACE_GETREGSET, pid, addr, &whole) == 0 &&
            whole.iov_len > iov->iov_len) {
            uint64_t have, mine;
            memcpy(&have, full + XSAVE_HEADER, 8);
            memcpy(&mine, (unsigned char *)iov->iov_base + XSAVE_HEADER, 8);
            memcpy(full, iov->iov_base, iov->iov_len);
            /* x87, SSE and AVX as the UML has them; the rest as present. */
            have = (mine & 7) | (have & ~(uint64_t)7);
            memcpy(full + XSAVE_HEADER, &have, 8);
            return real(PTRACE_SETREGSET, pid, addr, &whole);
        }
    }
    return real(req, pid, addr, data);
}
