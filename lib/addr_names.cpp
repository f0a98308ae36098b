#include "lib/addr_names.h"

#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <mutex>
#endif

namespace {

#ifdef _WIN32
// A critical section made at first use and never deleted: the list must work
// for a log line written by an early initialiser or at exit, so nothing here
// may depend on the order of static construction or destruction.
class list_lock {
public:
    void lock()
    {
        if (InterlockedCompareExchange(&state_, 0, 0) != ready) {
            if (InterlockedCompareExchange(&state_, making, none) == none) {
                InitializeCriticalSection(&cs_);
                InterlockedExchange(&state_, ready);
            } else {
                while (InterlockedCompareExchange(&state_, 0, 0) != ready)
                    Sleep(1);
            }
        }
        EnterCriticalSection(&cs_);
    }
    void unlock() { LeaveCriticalSection(&cs_); }

private:
    enum : LONG { none, making, ready };
    volatile LONG state_ = none;
    CRITICAL_SECTION cs_{};
};
#else
using list_lock = std::mutex;
#endif

struct entry {
    uint32_t addr;
    std::string name;
};

constinit list_lock lock;
constinit std::vector<entry> *entries = nullptr; // made at the first add

class guard {
public:
    guard() { lock.lock(); }
    ~guard() { lock.unlock(); }
    guard(const guard &) = delete;
    guard &operator=(const guard &) = delete;
};

} // namespace

addr_name_list ppp_addr_names;

bool addr_name_list::add(uint32_t addr, const char *name)
{
    if (!name || !*name)
        return false;
    entry e{addr, name}; // allocate outside the lock
    guard g;
    if (!entries)
        entries = new std::vector<entry>;
    entries->push_back(std::move(e));
    return true;
}

size_t addr_name_list::remove(uint32_t addr)
{
    guard g;
    if (!entries)
        return 0;
    return std::erase_if(*entries, [addr](const entry &e) { return e.addr == addr; });
}

bool addr_name_list::lookup(uint32_t addr, char *name, size_t size) const
{
    guard g;
    if (!entries)
        return false;
    for (const entry &e : *entries) {
        if (e.addr != addr)
            continue;
        if (size) {
            size_t n = e.name.size() < size - 1 ? e.name.size() : size - 1;
            memcpy(name, e.name.data(), n);
            name[n] = '\0';
        }
        return true;
    }
    return false;
}

size_t addr_name_list::count() const
{
    guard g;
    return entries ? entries->size() : 0;
}

void addr_name_list::clear()
{
    std::vector<entry> *gone;
    {
        guard g;
        gone = entries;
        entries = nullptr;
    }
    delete gone;
}
