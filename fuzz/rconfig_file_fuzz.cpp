// The remote-configuration password file "RCONFIG" from any bytes. A
// refused image leaves the stored record as it was; a read record, written
// again, reads back the same.
#include "modem/rconfig_records.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
[[noreturn]] void fail(const char *what)
{
    fprintf(stderr, "rconfig file: invariant: %s\n", what);
    abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string before = "stored before";
    std::string record = before;
    if (!rconfig_read_image(data, size, record)) {
        if (record != before)
            fail("a refused image changed the stored record");
        return 0;
    }
    if (record.size() > 0xFFFF)
        fail("a record longer than a typed record can be");
    const std::string image = rconfig_image_of(record);
    std::string back = before;
    if (!rconfig_read_image(reinterpret_cast<const uint8_t *>(image.data()), image.size(), back))
        fail("a written image is refused");
    if (back != record)
        fail("a record written again reads back differently");
    return 0;
}
