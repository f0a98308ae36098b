// Names of IPv4 addresses for the log: the process-wide list of {address,
// name} pairs that the printf engine's "%I" shows in place of the dotted
// form ("local", "dns1", "dns2" of a PPP connection).
//
// The PPP code changes the list under its port lock; the formatter reads it
// from whatever thread logs. The list therefore has its own lock, and it is
// usable at any time of the process, before static construction and after
// static destruction (it is then simply empty).
#pragma once

#include <cstddef>
#include <cstdint>

struct addr_name_list {
    // Adds a pair (the address with its first number in the most significant
    // byte). An empty or null name is not added (false); an address may be
    // added more than once, the first entry names it.
    bool add(uint32_t addr, const char *name);
    // Removes every entry of the address; returns how many.
    size_t remove(uint32_t addr);
    // Copies the address's name into name (at most size - 1 characters and a
    // terminator; a longer name is cut); false when the address has none.
    bool lookup(uint32_t addr, char *name, size_t size) const;
    size_t count() const;
    // Removes every entry and frees the list's memory.
    void clear();
};

extern addr_name_list ppp_addr_names;
