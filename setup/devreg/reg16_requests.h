// The requests setup hands the registration program zvreg16 on Windows
// 95/98/Me: each writes the program to a fresh file in the temporary
// directory, starts it, waits (bounded) for its window, sends one request and
// collects the replies in a hidden reply window until the final one, then
// closes the program and deletes the file. Result 0, or 1 (bad arguments, a
// non-zero final result, a forged subkey), 2 (no reply window), 3 (the
// program could not be written or started) or 4 (the program ended or timed
// out before its window or its final reply; it is terminated).
//
// Main thread only: the replies arrive as sent messages on that thread.
#pragma once

#include "setup/devreg/multi_string.h"

#include <cstddef>
#include <vector>

// The program's bytes; setup sets them from its own copy before the first
// request. No program: every request fails with 3.
void reg16_set_program(const void *bytes, size_t size);
// Sets them from resource ZVREG16 (RCDATA) of the running program, which a
// program linking zvreg16_resource carries (packed, as zvreg16_pack makes
// it); false when it has none or it does not unpack (no program then).
bool reg16_use_embedded();
// The program from the resource's bytes; false when they are damaged.
bool reg16_unpack(const void *packed, size_t size, std::vector<unsigned char> &out);
// The file of the running or last request ("" before the first, and again
// once it is deleted).
extern char reg16_temp_path[256];
// Deletes the file a request left behind (still in use: on close or at the
// next start of Windows) and forgets it. The exit handler calls it; so does
// the next request before it writes a fresh file.
void reg16_delete_program();
// How long a request waits for the program's window and for its final reply.
extern unsigned long reg16_wait_ms;  // 30000

int Reg16Register(const char *class_name, const char *mfg, const char *description, const char *inf,
                  char subkey[256]);
int Reg16Unregister(const char *class_name, const char *description);
int Reg16ListDevices(const char *class_name, MultiStringA &descriptions, MultiStringA &subkeys);
int Reg16ListInf(const char *class_name, const char *mfg, const char *inf, MultiStringA &descriptions,
                 MultiStringA &hardware_ids);
