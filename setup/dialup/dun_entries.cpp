/*
 * Makes, copies and repairs dial-up entries in two layers: ras_entry_write sets the properties
 * with the links and log-on data, and ras_entry_write_section stores the phonebook section, which
 * is used from Windows 2000 on. A properties write changes device lines in the section, so code
 * that needs both writes the properties first, reads the entry again and only then writes the
 * section. The repair takes the parsed entries through renamed modems, then package modems, then
 * removed ones, and keeps links and section lines in step. The only state kept between calls is
 * ras_install_reboot_due; the rest comes from the phonebook.
 */
#include "setup/dialup/dun_entries.h"

#include "lib/dll_table.h"
#include "lib/os_info.h"
#include "setup/devreg/ras_nt4.h"
#include "setup/dialup/ras_phonebook.h"
#include "setup/lib/setup_log.h"
#include "setup/lib/setup_text.h"

#include <raserror.h>

#include <algorithm>
#include <cwctype>

bool ras_install_reboot_due = false;

namespace {

bool nt4_only() { return os_info.is_nt4_or_later && !os_info.is_2000_or_later; }

std::wstring lower(std::wstring text)
{
    for (auto &c : text)
        c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

bool contains_all(const std::wstring &text, std::initializer_list<const wchar_t *> words)
{
    // Both sides are lowered, so case and word order do not count: "Zorv ISDN HDLC PPP" contains
    // ISDN, HDLC and PPP. These are plain substring hits, not whole words.
    const std::wstring low = lower(text);
    for (const wchar_t *w : words)
        if (low.find(lower(w)) == std::wstring::npos)
            return false;
    return true;
}

ras_link modem_link(const std::wstring &device, const std::wstring &phone)
{
    ras_link link;
    link.device_type = L"modem";
    link.device_name = device;
    // An empty number is stored as "0", so the link has one number in either case.
    link.numbers.push_back(phone.empty() ? L"0" : phone);
    return link;
}

// The first line of the list with the key whose value matches the old
// device gets the new device, and then the first line with the port key the
// new port.
void set_device_lines(std::vector<pbk_line> &lines, const wchar_t *device_key, const wchar_t *port_key,
                      const std::wstring &old_device, const std::wstring &new_device, const std::wstring &port)
{
    // A device line with the right key but another modem's name is passed over and the search goes
    // on. If no line matches, the port is left alone too, so a port never changes without its
    // device.
    for (pbk_line &line : lines)
        if (ras_same_name(line.key, device_key) && device_name_matches(line.value, old_device)) {
            // The whole value is replaced, a copy number included: with the old device "Zorv
            // ISDN", the value "Zorv ISDN, #3" becomes just the new name.
            line.value = new_device;
            // The port search starts again at the front of the list, because the port line may
            // stand before or after the device line.
            for (pbk_line &p : lines)
                if (ras_same_name(p.key, port_key)) {
                    p.value = port;
                    break;
                }
            return;
        }
}

// One device replaced in an entry during the repair. It is kept until the properties are written,
// because the port then has to be set again in the section as read back, where the device already
// has its new name.
struct device_change {
    std::wstring old_device, new_device, port;
};

// On Windows 2000 and later an entry made anew gets the section of the one
// it replaces back, under its own new identity.
void section_back(const ras_entry &from)
{
    ras_entry fresh;
    if (!os_info.is_2000_or_later || ras_phonebook_find_entry(from.name, fresh, nullptr))
        return;
    // The entry was just read back, so it carries the identity given when it was made; adopting
    // only the section of the old entry leaves that identity in place.
    fresh.adopt_section(from);
    const DWORD rc = ras_entry_write_section(fresh);
    // Assigning as many zeros as there are characters overwrites the password where it stands. The
    // section is written already, so the password is no longer needed.
    fresh.password.assign(fresh.password.size(), L'\0');
    if (rc)
        log_printf(0, "Error %u writing phonebook of RAS entry \"%S\".\n", static_cast<unsigned>(rc),
                   from.name.c_str());
}

// Remote access adds sub-entries but never drops one: an entry that lost a
// link has to be made anew, which means deleting it. The user must not lose
// the entry to a write that fails: the new entry is first written over the
// old one (a refused write leaves the old entry as it was), and only then is
// the old one deleted and the new one written again; when that write fails,
// the entry as it was goes back.
void write_with_fewer_links(ras_entry &e)
{
    log_printf(0, "Adjust DialUp Network entry \"%S\".\n", e.name.c_str());
    ras_entry kept;
    // This has to be read before the first write, since afterwards the phonebook no longer holds
    // the entry with all its links, and that is what a failed second write must put back.
    const bool have_kept = ras_phonebook_find_entry(e.name, kept, nullptr) == 0;
    // This write is the trial: if remote access refuses the entry, that shows here, while the old
    // one still exists.
    DWORD rc = ras_entry_write(e);
    if (rc) {
        log_printf(0, "Error %u writing RAS entry \"%S\".\n", static_cast<unsigned>(rc), e.name.c_str());
        kept.password.assign(kept.password.size(), L'\0');
        return;
    }
    // Without the entry as it is, it is not deleted: the removed link stays
    // as a further sub-entry.
    if (!have_kept)
        return;
    ras_entry_delete(e.name, nullptr);
    // With the old entry gone, the new one starts without sub-entries, so only the links still in
    // e exist afterwards.
    rc = ras_entry_write(e);
    if (!rc) {
        // The caller has already taken the lost link's device block out of e.section where blocks
        // and links correspond, so the section that goes back fits the shorter list.
        section_back(e);
    } else {
        log_printf(0, "Error %u writing RAS entry \"%S\".\n", static_cast<unsigned>(rc), e.name.c_str());
        log_printf(0, "Restoring DialUp Network entry \"%S\".\n", e.name.c_str());
        // The entry goes back with all its former links, the one on the removed modem too: a
        // complete old entry is preferred to none.
        rc = ras_entry_write(kept);
        if (rc)
            log_printf(0, "Error %u restoring RAS entry \"%S\".\n", static_cast<unsigned>(rc), e.name.c_str());
        else
            section_back(kept);
    }
    kept.password.assign(kept.password.size(), L'\0');
}

} // namespace

bool ras_load_api()
{
    // On NT 4 this test comes before the reboot flag, so the flag alone does not make set-up
    // possible there.
    if (nt4_only() && !IsRasInstalled())
        return false;
    if (ras_install_reboot_due)
        return true;
    HMODULE ras = load_system_dll(L"RASAPI32.DLL");
    if (!ras)
        return false;
    bool all = true;
    // This only probes for the functions: no address is kept, so the library can be freed at once.
    // After the first missing name the rest are not looked up.
    for (const char *name : {"RasGetEntryPropertiesA", "RasEnumEntriesA", "RasGetEntryDialParamsA",
                             "RasValidateEntryNameA", "RasSetEntryPropertiesA", "RasSetEntryDialParamsA"})
        all = all && GetProcAddress(ras, name) != nullptr;
    FreeLibrary(ras);
    return all;
}

bool ras_entry_set_option(const std::wstring &entry, const std::wstring &key, bool on)
{
    // This comes before the name checks, so on older systems even an empty or unknown entry name
    // gives true.
    if (!os_info.is_2000_or_later)
        return true;
    if (entry.empty() || key.empty())
        return false;
    ras_entry e;
    if (ras_phonebook_find_entry(entry, e, nullptr))
        return false;
    // Only the section is written, not the properties, so the device lines are not rewritten by
    // this change.
    e.set_setting(key, on ? L"1" : L"0");
    return ras_entry_write_section(e) == 0;
}

bool ras_entry_option_on(const std::wstring &entry, const std::wstring &key)
{
    return ras_entry_set_option(entry, key, true);
}

bool ras_entry_option_off(const std::wstring &entry, const std::wstring &key)
{
    return ras_entry_set_option(entry, key, false);
}

bool device_name_matches(const std::wstring &device, const std::wstring &base)
{
    // The length test comes first, so that the part cut off for comparison is as long as the base
    // name; a shorter device name can never match.
    if (device.size() < base.size() || !ras_same_name(device.substr(0, base.size()), base))
        return false;
    std::wstring rest = device.substr(base.size());
    if (rest.empty())
        return true;
    size_t digits;
    // For "Zorv ISDN, #2" and the base "Zorv ISDN" the rest is ", #2" and the digits start at 3;
    // for "Zorv ISDN #12" they start at 2. "Zorv ISDN 3" has no mark and counts as another modem.
    if (rest.compare(0, 3, L", #") == 0)
        digits = 3;
    else if (rest.compare(0, 2, L" #") == 0)
        digits = 2;
    else
        return false;
    // The loop only rejects characters that are not digits, so a bare mark such as ", #" with
    // nothing after it matches as well.
    for (size_t i = digits; i < rest.size(); ++i)
        if (rest[i] < L'0' || rest[i] > L'9')
            return false;
    return true;
}

int dun_install_entry(const std::wstring &name, const std::wstring &device, const std::wstring &phone,
                      const std::wstring &user, const std::wstring &password, uint32_t options)
{
    if (!ras_load_api())
        return -1;
    if (name.empty() || device.empty())
        return 87;
    log_printf(0, "Installing dial entry %S.\n", name.c_str());
    // Validation doubles as the test for existence: ERROR_ALREADY_EXISTS means the name is taken,
    // and 0 that it can be used.
    DWORD rc = ras_ValidateEntryName(nullptr, name.c_str());
    if (rc == ERROR_ALREADY_EXISTS) {
        log_printf(0, "Dial entry %S already exists.\n", name.c_str());
        return ERROR_ALREADY_EXISTS;
    }
    // A phonebook that cannot be opened or loaded holds no entry that could clash, so the work
    // goes on to the write. Any other code ends it and is handed to the caller.
    if (rc == ERROR_CANNOT_OPEN_PHONEBOOK || rc == ERROR_CANNOT_LOAD_PHONEBOOK)
        log_printf(0, "Cannot load or open phone book (assuming not existent).\n");
    else if (rc) {
        log_printf(0, "Error %d validating entry name.\n", static_cast<int>(rc));
        return static_cast<int>(rc);
    }
    ras_entry e;
    e.name = name;
    e.options = options;
    // These values are the same for each entry made here; only the name, options, link and log-on
    // data come from the caller.
    e.frame_size = 1006;
    e.net_protocols = 4;
    e.framing_protocol = 1;
    e.dial_mode = 2;
    e.type = 1;
    e.links.push_back(modem_link(device, phone));
    e.user_name = user;
    e.password = password;
    e.save_password = true;
    log_printf(0, "Writing new RAS entry \"%S\".\n", name.c_str());
    rc = ras_entry_write(e);
    // Only the entry's own copy is cleared. The caller's string is a const reference and stays the
    // caller's to clear.
    e.password.assign(e.password.size(), L'\0');
    if (rc)
        log_printf(0, "Error %u setting RAS entry.\n", static_cast<unsigned>(rc));
    return static_cast<int>(rc);
}

int dun_change_entry(const std::wstring &old_name, const std::wstring &new_name, const std::wstring &device,
                     const std::wstring &phone, const std::wstring &user, const std::wstring &password)
{
    if (!ras_load_api())
        return -1;
    if (old_name.empty() || new_name.empty())
        return 87;
    // Names that differ only in case count as the same entry: "Provider" to "provider" is a change
    // in place. The check for a taken new name is skipped then, as it would find the entry itself.
    const bool renamed = !ras_same_name(old_name, new_name);
    if (renamed)
        log_printf(0, "Copying and changing dial entry %S to %S.\n", old_name.c_str(), new_name.c_str());
    else
        log_printf(0, "Changing dial entry %S.\n", old_name.c_str());
    // Here the entry has to exist, so every other answer ends in -2, an unreadable phonebook
    // included.
    if (ras_ValidateEntryName(nullptr, old_name.c_str()) != ERROR_ALREADY_EXISTS) {
        log_printf(0, "Dial entry %S does not exist.\n", old_name.c_str());
        return -2;
    }
    if (renamed && ras_ValidateEntryName(nullptr, new_name.c_str()) == ERROR_ALREADY_EXISTS) {
        log_printf(0, "Dial entry %S already exists.\n", new_name.c_str());
        return ERROR_ALREADY_EXISTS;
    }
    ras_entry old_entry;
    DWORD rc = ras_phonebook_find_entry(old_name, old_entry, nullptr);
    if (rc) {
        log_printf(0, "Error %u getting RAS entry \"%S\".\n", static_cast<unsigned>(rc), old_name.c_str());
        return static_cast<int>(rc);
    }
    ras_entry copy = old_entry;
    copy.name = new_name;
    // All links of the old entry give way to a single one. The number is trimmed before modem_link
    // tests it for empty, so a field with only blanks also becomes "0".
    copy.links.assign(1, modem_link(device, str_trim_copy(phone)));
    copy.user_name = user;
    // An empty password field keeps the password stored with the entry:
    // confirming an entry must not wipe what the user saved before.
    if (!password.empty())
        copy.password = password;
    log_printf(0, "Writing RAS entry \"%S\".\n", new_name.c_str());
    rc = ras_entry_write(copy);
    copy.password.assign(copy.password.size(), L'\0');
    // The old entry is still needed below, but only for its section, so its password can go now.
    old_entry.password.assign(old_entry.password.size(), L'\0');
    if (rc) {
        log_printf(0, "Error %u setting RAS entry.\n", static_cast<unsigned>(rc));
        return static_cast<int>(rc);
    }
    // The entry is read back to get what the write produced: its own identity, device blocks and
    // preferred device and port.
    rc = ras_phonebook_find_entry(new_name, copy, nullptr);
    copy.password.assign(copy.password.size(), L'\0');
    if (rc) {
        log_printf(0, "Error %u getting RAS entry %S.\n", static_cast<unsigned>(rc), new_name.c_str());
        return static_cast<int>(rc);
    }
    std::wstring port, preferred;
    // Both values must be taken out before adopt_section, which brings in the old entry's lines;
    // they are set again after it. Otherwise the copy would prefer the old modem's port, say COM1.
    const bool has_port = copy.has_setting(L"PreferredPort", port);
    const bool has_device = copy.has_setting(L"PreferredDevice", preferred);
    // The device blocks are those of the link just written: the old ones
    // would put the copy back on the old device and number.
    std::vector<pbk_device> devices = std::move(copy.section.devices);
    copy.adopt_section(old_entry);
    copy.section.devices = std::move(devices);
    if (has_port)
        copy.set_setting(L"PreferredPort", port);
    if (has_device)
        copy.set_setting(L"PreferredDevice", preferred);
    // Before Windows 2000 the merged section stays in memory and the properties write above is the
    // whole change.
    if (os_info.is_2000_or_later) {
        rc = ras_entry_write_section(copy);
        if (rc) {
            log_printf(0, "Error %u setting RAS entry phonebook.\n", static_cast<unsigned>(rc));
            return static_cast<int>(rc);
        }
    }
    return 0;
}

void dun_entry_set_device(pbk_section &section, const std::wstring &old_device, const std::wstring &new_device,
                          const std::wstring &port)
{
    if (!os_info.is_nt4_or_later)
        return;
    set_device_lines(section.main, L"PreferredDevice", L"PreferredPort", old_device, new_device, port);
    // Each block is handled by itself, so two links on the same modem both get the new name and
    // port.
    for (pbk_device &block : section.devices)
        set_device_lines(block.media_lines, L"Device", L"Port", old_device, new_device, port);
}

void dun_adjust_entries(const std::vector<ras_entry> &before, const modem_queue &old_modems,
                        const modem_queue &new_modems, const modem_queue &removed, const modem_queue &package)
{
    log_printf(0, "Adjusting RAS entries.\n");
    std::vector<ras_entry> entries;
    DWORD rc = ras_phonebook_parse(entries, nullptr);
    if (rc) {
        log_printf(0, "Error %u getting RAS entries.\n", static_cast<unsigned>(rc));
        return;
    }
    // These point into entries, which must not grow or shrink from here on.
    std::vector<ras_entry *> chosen;
    for (ras_entry &e : entries)
        for (const ras_entry &b : before)
            if (ras_same_name(e.name, b.name)) {
                chosen.push_back(&e);
                // The break keeps an entry from being chosen twice. Entries whose names are not in
                // the snapshot are left as they are.
                break;
            }

    for (ras_entry *e : chosen) {
        bool changed = false;
        std::vector<device_change> moves;
        // Modems correspond by index, so surplus ones in the longer list have no partner: with
        // three old and two new, the third old one is not renamed here.
        const size_t pairs = std::min(old_modems.size(), new_modems.size());
        for (size_t i = 0; i < pairs; ++i) {
            const modem_record &from = old_modems[i], &to = new_modems[i];
            for (ras_link &link : e->links)
                if (device_name_matches(link.device_name, from.description)) {
                    log_printf(0, "Renaming device \"%S\" to \"%S\" in DialUp Network entry \"%S\".\n",
                               from.description.c_str(), to.description.c_str(), e->name.c_str());
                    link.device_name = to.description;
                    changed = true;
                    moves.push_back({from.description, to.description, to.port});
                    dun_entry_set_device(e->section, from.description, to.description, to.port);
                }
        }
        // A package modem may keep its description and still move to another port. The entry
        // counts as changed although the link's name stays, so that the port gets written.
        for (const modem_record &m : package)
            for (const ras_link &link : e->links)
                if (device_name_matches(link.device_name, m.description)) {
                    log_printf(0, "DialUp Network entry \"%S\" contains Zorv device \"%S\".\n", e->name.c_str(),
                               m.description.c_str());
                    changed = true;
                    moves.push_back({m.description, m.description, m.port});
                    dun_entry_set_device(e->section, m.description, m.description, m.port);
                }
        if (changed) {
            log_printf(0, "Adjusting DialUp Network entry \"%S\".\n", e->name.c_str());
            rc = ras_entry_write(*e);
            if (rc)
                log_printf(0, "Error %u writing RAS entry \"%S\".\n", static_cast<unsigned>(rc), e->name.c_str());
            // Writing the properties rewrites the section's device lines:
            // the new device's port goes into the section as written now.
            ras_entry fresh;
            if (!rc && os_info.is_2000_or_later && ras_phonebook_find_entry(e->name, fresh, nullptr) == 0) {
                // The section read back already names the new device, so that name is the one to
                // look for and only its port is still to be set.
                for (const device_change &c : moves)
                    dun_entry_set_device(fresh.section, c.new_device, c.new_device, c.port);
                // The removal step below may write this entry again and must start from the
                // section as it is now, not as first parsed.
                e->section = fresh.section;
                rc = ras_entry_write_section(fresh);
                fresh.password.assign(fresh.password.size(), L'\0');
                if (rc)
                    log_printf(0, "Error %u writing phonebook of RAS entry \"%S\".\n", static_cast<unsigned>(rc),
                               e->name.c_str());
            }
        } else if (os_info.is_2000_or_later) {
            // None of this entry's links matched, so its section goes back as it was parsed and
            // the properties are not written.
            rc = ras_entry_write_section(*e);
            if (rc)
                log_printf(0, "Error %u writing phonebook of RAS entry \"%S\".\n", static_cast<unsigned>(rc),
                           e->name.c_str());
        }
    }

    if (!removed.empty())
        for (ras_entry *e : chosen) {
            bool changed = false;
            // Block i belongs to link i only if there are as many of one as of the other. This is
            // settled before anything is erased; after that both lists shrink together.
            const bool blocks_follow_links = e->section.devices.size() == e->links.size();
            for (const modem_record &m : removed)
                for (size_t i = 0; i < e->links.size();) {
                    // The name must be equal here apart from case: removing "Gone Modem" does not
                    // touch a link on "Gone Modem, #2".
                    if (!ras_same_name(e->links[i].device_name, m.description)) {
                        ++i;
                        continue;
                    }
                    log_printf(0, "Warning: modem \"%S\" in DialUp Network entry \"%S\" has been removed.\n",
                               m.description.c_str(), e->name.c_str());
                    // An entry keeps its last link even if that modem is gone. With two links on
                    // the same removed modem, the first is erased and the second only gets the
                    // warning.
                    if (e->links.size() >= 2) {
                        // The index stays put after erasing, because the next link has moved into
                        // this place.
                        e->links.erase(e->links.begin() + static_cast<std::ptrdiff_t>(i));
                        if (blocks_follow_links)
                            e->section.devices.erase(e->section.devices.begin() + static_cast<std::ptrdiff_t>(i));
                        changed = true;
                    } else {
                        ++i;
                    }
                }
            // The entry is made anew once, after all removed modems have been taken out of it.
            if (changed)
                write_with_fewer_links(*e);
        }
    // This covers all parsed entries, not just the chosen ones.
    for (ras_entry &e : entries)
        e.password.assign(e.password.size(), L'\0');
}

bool dun_find_own_entries(int kind)
{
    std::vector<ras_entry> entries;
    DWORD rc = ras_phonebook_parse(entries, nullptr);
    // A phonebook that cannot be read gives the same answer as one without an own entry; only the
    // log tells them apart.
    if (rc) {
        log_printf(0, "Error %u getting RAS entries.\n", static_cast<unsigned>(rc));
        return false;
    }
    bool found = false;
    for (ras_entry &e : entries) {
        // The search does not stop at the first hit, because each entry's password still has to be
        // cleared. Any kind other than dun_kind_dsl is searched as ISDN.
        for (const ras_link &link : e.links)
            if (kind == dun_kind_dsl ? contains_all(link.device_name, {L"Zorv", L"Internet", L"DSL"})
                                     : contains_all(link.device_name, {L"ISDN", L"HDLC", L"PPP"}))
                found = true;
        e.password.assign(e.password.size(), L'\0');
    }
    return found;
}
