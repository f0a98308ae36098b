// A FACILITY_IND's message-waiting parameters as the call log reads them:
// one byte for the national prefix switch, then the selector and the
// facility structure. What the record gives comes from the bytes present
// (the number behind at most the two prefix digits, the text), read back
// the same way twice.
#include "fuzz_check.h"

#include "modem/mwi_record.h"

#include <cstring>
#include <string>

namespace {

bool inside(const std::string &part, const uint8_t *data, size_t size)
{
    if (part.empty())
        return true;
    const std::string all(reinterpret_cast<const char *>(data), size);
    return all.find(part) != std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const bool prefix = data[0] & 1;
    // The parameters in a buffer of their own size, so that a read past
    // them is seen.
    std::string params(reinterpret_cast<const char *>(data + 1), size - 1);
    mwi_record r;
    const bool got = mwi_record_read(reinterpret_cast<const uint8_t *>(params.data()), params.size(), prefix, r);
    if (!got) {
        FUZZ_CHECK(r.number.empty() && r.text.empty());
        return 0;
    }
    FUZZ_CHECK(params.size() >= 17);
    std::string number = r.number;
    if (prefix && number.rfind("00", 0) == 0 && !inside(number, data + 1, size - 1))
        number.erase(0, 2);
    else if (prefix && number.rfind("0", 0) == 0 && !inside(number, data + 1, size - 1))
        number.erase(0, 1);
    FUZZ_CHECK(inside(number, data + 1, size - 1));
    FUZZ_CHECK(inside(r.text, data + 1, size - 1));
    FUZZ_CHECK(r.number.size() + r.text.size() <= params.size() + 2);
    mwi_record again;
    FUZZ_CHECK(mwi_record_read(reinterpret_cast<const uint8_t *>(params.data()), params.size(), prefix, again));
    FUZZ_CHECK(again.number == r.number && again.text == r.text && again.count == r.count);
    return 0;
}
