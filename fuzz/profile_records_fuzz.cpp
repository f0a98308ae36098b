// The modem profile as read from outside: the lines of a "profile<n>"
// section of the settings file (through the settings document),
// one slot of the old "PROFILE" file, and the typed-record walker of that
// file and of "RCONFIG". Input: a byte of selector, then the bytes. After
// every load the port's registers lie within their limits; a profile
// written back and read again gives the same port.
#include "modem_world.h"
#include "native/mem_files.h"

#include "lib/file_handle.h"
#include "lib/profile.h"

#include "lib/strings.h"
#include "modem/port.h"
#include "modem/profiles.h"
#include "modem/settings_record.h"
#include "modem/sregs.h"
#include "modem/typed_records.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// The registers and settings that a profile saves.
bool same_profile(const port *a, const port *b)
{
    return memcmp(a->sreg, b->sreg, sizeof a->sreg) == 0 && memcmp(a->xsreg, b->xsreg, sizeof a->xsreg) == 0 &&
           a->at_x == b->at_x && a->at_echo == b->at_echo && a->at_quiet == b->at_quiet &&
           a->at_verbose == b->at_verbose && a->at_monitor_mode == b->at_monitor_mode &&
           a->at_m_mode == b->at_m_mode && a->at_k_mode == b->at_k_mode && a->at_dcd_mode == b->at_dcd_mode &&
           a->at_compression == b->at_compression && strcmp(a->dial_prefix, b->dial_prefix) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 32768)
        return 0;
    const uint8_t selector = data[0];
    ++data;
    --size;
    port *p = fuzz_world::fresh_port();

    switch (selector % 3) {
    case 0: {
        // A profile section in the settings file: read into the port,
        // checked, saved back through the document, and read again.
        const std::wstring ini = L"C:\\zorv\\zorv.ini";
        std::string file = "[Zorv]\r\nparam=COM1\r\n[profile0]\r\n";
        file.append(reinterpret_cast<const char *>(data), size);
        mem_files::clear();
        mem_files::put(ini, file);
        profile doc;
        doc.open(ini, selector & 0x80, _O_RDWR);
        settings_version version;
        mdm_profile_record rec(&doc, p, 0);
        settings_read(rec, &version, true);
        fuzz_world::check_port(p);
        port saved;
        memcpy(static_cast<void *>(&saved), static_cast<const void *>(p), sizeof saved);
        mdm_profile_record out(&doc, p, 0);
        if (!settings_write_block(out)) {
            fprintf(stderr, "a profile could not be saved\n");
            abort();
        }
        port *q = fuzz_world::fresh_port();
        mdm_profile_record back(&doc, q, 0);
        if (!settings_read(back, &version, true)) {
            fprintf(stderr, "a saved profile does not read back as valid\n");
            abort();
        }
        fuzz_world::check_port(q);
        if (!same_profile(&saved, q)) {
            fprintf(stderr, "a profile written and read back differs\n");
            abort();
        }
        break;
    }
    case 1: {
        settings_version version;
        old_profile_parse(p, selector >> 2 & 3, data, size, &version);
        fuzz_world::check_port(p);
        version.text();
        break;
    }
    default: {
        typed_record_reader reader(data, size);
        typed_record rec;
        size_t walked = 0;
        std::string image;
        record_write_signature(image, rconfig_file_signature);
        std::vector<std::pair<uint16_t, std::string>> whole;
        while (reader.next(rec)) {
            if (rec.available > rec.length || rec.data < data || rec.data + rec.available > data + size)
                abort();
            walked += 4 + rec.available;
            if (walked > size)
                abort();
            if (rec.available == rec.length) {
                whole.emplace_back(rec.type, std::string(reinterpret_cast<const char *>(rec.data), rec.length));
                record_write(image, rec.type, rec.data, rec.length);
            }
        }
        // The complete records written again read back the same.
        record_write_end(image);
        const uint8_t *img = reinterpret_cast<const uint8_t *>(image.data());
        if (!typed_signature_matches(img, image.size(), rconfig_file_signature))
            abort();
        typed_record_reader again(img + typed_signature_size, image.size() - typed_signature_size);
        size_t i = 0;
        for (; again.next(rec); ++i)
            if (i >= whole.size() || rec.type != whole[i].first || rec.available != whole[i].second.size() ||
                memcmp(rec.data, whole[i].second.data(), rec.available) != 0) {
                fprintf(stderr, "typed records written again read back differently\n");
                abort();
            }
        if (i != whole.size())
            abort();
        break;
    }
    }
    return 0;
}
