// Readability probes for memory that the program did not allocate itself
// (text arguments of the printf engine, data blocks handed over by CAPI).
// They ask the system about the pages and never touch the memory.
#pragma once

#include <cstddef>

// True when size is 0 or every byte of the range can be read. Otherwise
// false, and with a tag (naming the caller) the line
// "<tag>: memory access failure <address> <size>" goes to the file log.
bool mem_probe(const void *address, size_t size, const char *tag);

// True when one (two) bytes at the address can be read.
bool mem_readable_byte(const void *address);
bool mem_readable_word(const void *address);
