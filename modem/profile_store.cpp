// Stored modem profiles and the conversion of the old profile file (see
// modem/profile_store.h).
#include "modem/profile_store.h"

#include "lib/file.h"
#include "lib/home_settings.h"
#include "lib/log.h"
#include "lib/strings.h"
#include "modem/at_command.h"
#include "modem/port.h"
#include "modem/port_table.h"
#include "modem/sregs.h"

#include <fcntl.h>
#include <windows.h>

#include <memory>
#include <vector>

namespace {

profile *document_override = nullptr;
std::wstring old_file_override;

char printable(char c)
{
    return c >= 32 && c < 127 ? c : '?';
}

// A zero-filled port record outside the port table (the conversion reads
// and saves old profiles through it).
std::unique_ptr<port> scratch_port()
{
    std::unique_ptr<port> s(new port());
    s->fixed_ctrl = -1;
    s->index = port_max; // in no slot of the port table
    return s;
}

} // namespace

void profile_store_set_document(profile *document)
{
    document_override = document;
}

profile *profile_store_document()
{
    return document_override ? document_override : &zorv_ini;
}

void profile_store_set_old_file(const std::wstring &path)
{
    old_file_override = path;
}

std::wstring profile_store_old_file()
{
    return old_file_override.empty() ? home_file(L"PROFILE") : old_file_override;
}

bool mdm_profile_save(port *p, uint32_t n)
{
    // The save answers on the file: what waits for the delayed write-back
    // goes first (nothing is changed when the file cannot be written now),
    // then the section is written through at once.
    profile *doc = profile_store_document();
    mdm_profile_record rec(doc, p, n);
    if (doc->flush() && settings_write_block(rec) && doc->flush())
        return true;
    dbg_printf("profile %u not saved: %ls cannot be written\n", unsigned(n), doc->file_name().c_str());
    return false;
}

bool mdm_profile_load(port *p, uint32_t n, settings_version *version)
{
    settings_version local;
    settings_version &v = version ? *version : local;
    v.clear();
    mdm_profile_record rec(profile_store_document(), p, n);
    if (!settings_read(rec, &v, true))
        return false;
    dbg_printf("read new profile %u: %c,%s,%u\n", unsigned(n), printable(v.platform()), v.text().c_str(),
               unsigned(v.format()));
    return true;
}

int mdm_profile_activate(port *p, uint32_t n)
{
    const uint8_t old_dcd = p->at_dcd_mode;
    settings_version v;
    mdm_profile_load(p, n, &v);
    profile_format_fixup(p, v.format());
    sreg_copy_shared(p);
    const int32_t ctrl = port_controller_fix(p);
    if (ctrl >= 0)
        p->sreg[40] = uint16_t(ctrl);
    at_dcd_follow(p, old_dcd);
    return 0;
}

int old_profile_read(port *p, uint32_t n, settings_version *version)
{
    file f;
    if (!f.open(profile_store_old_file(), _O_RDONLY | _O_BINARY))
        return -1;
    const int64_t pos = int64_t(old_profile_slot_size) * n;
    if (f.seek(pos, 0) != pos)
        return -1;
    // The records of a slot end at its end record, or at the end of the slot.
    std::vector<uint8_t> slot(old_profile_slot_size);
    const int got = f.read(slot.data(), slot.size());
    if (got < int(typed_signature_size))
        return -1;
    return old_profile_parse(p, n, slot.data(), size_t(got), version);
}

bool old_profiles_convert()
{
    const std::wstring path = profile_store_old_file();
    int64_t size = -1;
    {
        file f;
        if (!f.open(path, _O_RDONLY | _O_BINARY))
            return true;
        size = f.size();
    }
    dbg_printf("Old PROFILE found\n");
    const uint32_t slots = size > 0 ? uint32_t(size / int64_t(old_profile_slot_size)) : 0;
    bool all = true;
    for (uint32_t n = 0; n < slots; n++) {
        std::unique_ptr<port> s = scratch_port();
        if (mdm_profile_load(s.get(), n, nullptr))
            continue; // already stored in the current form
        s = scratch_port();
        if (old_profile_read(s.get(), n, nullptr) != 0 || !mdm_profile_save(s.get(), n)) {
            dbg_printf("Old profile %u not converted\n", unsigned(n));
            all = false;
            continue;
        }
        dbg_printf("Old profile %u converted\n", unsigned(n));
    }
    if (!all)
        return false;
    // The converted sections must reach the file before the old one goes.
    if (!profile_store_document()->flush()) {
        dbg_printf("Old PROFILE kept: settings not written\n");
        return false;
    }
    if (!DeleteFileA(str_narrow(path).c_str()))
        return false;
    dbg_printf("Old PROFILE deleted\n");
    return true;
}
