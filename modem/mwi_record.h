// The message-waiting indication (facility function 0x8014 of selector 3)
// as the call log reads it from a FACILITY_IND's parameters: service, count,
// status, reference, the number of the mailbox's caller (with the national
// prefix put before it as the number type says) and the message text. Pure:
// no Windows call, no lock; the callers take win_mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct mwi_record {
    uint16_t service = 0;
    uint32_t count = 0;
    int16_t status = 0;
    uint16_t reference = 0;
    std::string number; // the bytes as they came (the log makes them printable)
    std::string text;
};

// params: the selector (16 bits) and the facility parameter structure, `len`
// bytes. False for any other selector or function and for a record whose
// fixed fields or number do not lie within the bytes given; every read is
// bounded by them. `national_prefix`: -J's setting.
bool mwi_record_read(const uint8_t *params, size_t len, bool national_prefix, mwi_record &out);
