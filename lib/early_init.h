// Order of the library's early initialisers.
//
// These objects are constructed before every ordinary static constructor of
// the program, in the order of the numbers below, whatever translation unit
// they live in (GCC init_priority: lower runs first; 101 is the first value
// a program may use). Ordinary constructors run after all of them.
#pragma once

#define ZV_INIT(n) __attribute__((init_priority(n)))

enum : int {
    zv_init_cpu_check = 101,    // processor check: a 486 or later
    zv_init_aw = 102,           // ANSI/wide choice
    zv_init_os_info = 103,      // operating-system information
    zv_init_timers = 110,       // the timer services
    zv_init_log_sinks = 120,    // debug, file and console sinks
    zv_init_log_lists = 121,    // log_main_list, log_file_list
    zv_init_log_start = 122,    // log_init
    zv_init_dll_table = 130,    // modules bound at run time
    zv_init_dll_versions = 131, // DLL version cache
    zv_init_fcs_table = 132,    // FCS-16 table
    zv_init_pooling_check = 199 // shared literals: last
};
