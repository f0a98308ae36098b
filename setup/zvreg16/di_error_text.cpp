/*
 * Turns a device-installer error code into its text, using the code's distance from di_error_base
 * as the index into a table.
 */
#include "setup/zvreg16/di_error_text.h"

namespace {

// In the order of di_error: entry i belongs to code 500 + i.
const char *const texts[] = {
    "Incorrectly formed device IDF",
    "Invalid compatible device list",
    "Error returned by Reg API",
    "Insufficient memory to complete",
    "Device Info struct invalid",
    "Registry entry / DLL invalid",
    "Take default action",
    "the user cancelled the operation",
    "No need to copy files (in install)",
    "Class Info Struct invalid",
    "Bad INF file encountered",
    "Bad Move Device Params struct",
    "No INF found on OEM disk",
    "Bad property change param struct",
    "Bad Select Device Parameters",
    "Bad Remove Device Parameters",
    "Bad Enable Class Parameters",
    "Fail the Enable Class query",
    "DI API called incorrectly",
    "An OEM path was specified incorrectly",
    "Bad Unremove Device Parameters",
    "No Drivers Were updated",
    "The driver does not have a Date stamp in the INF",
    "There is no version string in the INF",
    "Don't upgrade the current driver",
    "Catalog is not digitally signed",
    "Inf is not digitally signed",
    "A file is not digitally signed",
};
// Stops the build when a code or a text is added alone; two swapped texts would pass.
static_assert(sizeof texts / sizeof texts[0] == di_error_end - di_error_base);

} // namespace

const char *di_error_text(unsigned code)
{
    // Code 503 gives the fourth text, about memory; 528, which is di_error_end, gives null.
    return code >= di_error_base && code < di_error_end ? texts[code - di_error_base] : nullptr;
}
