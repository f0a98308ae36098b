// The package's virtual modems and COM port devices.
#include "setup/devreg/package_devices.h"

#include "setup/devreg/device_registration.h"
#include "setup/lib/os_version.h"

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <initializer_list>

// Installs, restores and removes the package's modems and COM port devices on the ports it is
// given. Modems are matched by maker, description or hardware ID against the installed ones and
// the INF's entries; choose_modem_port then finds each a port, and the list of installed modems is
// updated after each registration so that the next choice sees it. Modems that an update removes
// travel as modem_record queues: remove_package_modems fills one, and install_package_modems uses
// it up. The functions that change modems switch binding review off for the work and on again
// before they return.
const wchar_t package_maker[] = L"Zorv Software Ralm";
const wchar_t modem_inf[] = L"mdmzorv.inf";
const wchar_t port_inf[] = L"ZorvPort.inf";

namespace {

// A null on either side matches nothing, not even another null. choose_modem_port relies on this:
// a null excluded port excludes none.
bool same(const wchar_t *a, const wchar_t *b) { return a && b && _wcsicmp(a, b) == 0; }

// Searches without regard to case by trying the part at each position. Null text contains nothing,
// while an empty part is found in every non-null text.
bool contains(const wchar_t *text, const wchar_t *part)
{
    if (!text)
        return false;
    size_t n = std::wcslen(part);
    for (; *text; ++text)
        if (_wcsnicmp(text, part, n) == 0)
            return true;
    return n == 0;
}

bool contains_all(const wchar_t *text, std::initializer_list<const wchar_t *> parts)
{
    for (const wchar_t *p : parts)
        if (!contains(text, p))
            return false;
    return true;
}

bool second_word(const wchar_t *text)
{
    return contains(text, L"add.") || contains(text, L"additional") || contains(text, L"2nd");
}

// The COM number of a port name longer than three characters beginning with
// "COM" (a negative reading counts as 0); -1 otherwise.
long com_number(const wchar_t *name)
{
    // "COM" alone gives -1, "COM5:" gives 5, and "COMx" gives 0 because wcstol finds no digits.
    if (!name || std::wcslen(name) <= 3 || _wcsnicmp(name, L"COM", 3) != 0)
        return -1;
    long n = std::wcstol(name + 3, nullptr, 10);
    return n < 0 ? 0 : n;
}

bool in_ports(long n, const uint32_t *ports, int count)
{
    // The test for n >= 0 keeps the -1 of com_number from being cast to 4294967295 and compared as
    // a port.
    for (int i = 0; i < count; ++i)
        if (n >= 0 && ports[i] == static_cast<uint32_t>(n))
            return true;
    return false;
}

// A version that could not be read counts as not 9x, so the stricter rule of one modem per port
// applies.
bool on_9x() { return devreg_os->ok && devreg_os->info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS; }

// Counts by port name without regard to case. A port may carry several modems, since 9x lets them
// share one.
int modems_on(const MultiStringW &modem_ports, const wchar_t *port)
{
    int n = 0;
    for (int i = 0; modem_ports.getAt(i); ++i)
        n += same(modem_ports.getAt(i), port);
    return n;
}

// The installed modems of step 1, kept up to date as modems are added.
struct installed {
    // Four parallel lists: index i means the same modem in each, so they must grow together, which
    // add() sees to.
    MultiStringW mfgs, descriptions, ports, hardware_ids;
    void add(const wchar_t *mfg, const wchar_t *description, const wchar_t *port, const wchar_t *hwid)
    {
        mfgs.append(mfg);
        descriptions.append(description);
        ports.append(port);
        hardware_ids.append(hwid);
    }
    // The port of the first package modem whose description passes.
    template <typename Test> bool find_own(Test test, std::wstring &port) const
    {
        // Only makers with "Zorv" in the name count here, fewer than is_own_manufacturer accepts.
        // The port is set on a match only, so a caller's empty string stays empty when nothing is
        // found.
        for (int i = 0; mfgs.getAt(i); ++i)
            if (contains(mfgs.getAt(i), L"Zorv") && test(descriptions.getAt(i))) {
                port = ports.getAt(i) ? ports.getAt(i) : L"";
                // A port name is cut to 11 characters before it is handed on.
                if (port.size() > 11)
                    port.resize(11);
                return true;
            }
        return false;
    }
    bool own_with_description(const wchar_t *description, std::wstring &port) const
    {
        return find_own([description](const wchar_t *d) { return same(d, description); }, port);
    }
};

// The old record of an own manufacturer with this non-empty hardware ID.
modem_queue::iterator old_with_id(modem_queue &old, const wchar_t *hwid)
{
    // A null or empty ID matches no record, so modems without an ID never take over one another's
    // settings. The iterator holds only until the queue is changed.
    for (auto it = old.begin(); it != old.end(); ++it)
        if (hwid && *hwid && is_own_manufacturer(it->mfg) && same(it->hardware_id.c_str(), hwid))
            return it;
    return old.end();
}

// Picks by the first test that any INF description passes; -1 when none.
template <typename... Tests> int pick_from(const MultiStringW &descriptions, Tests... tests)
{
    // The tests run from left to right, and each goes through the whole list before the next gets
    // a turn, so a strict test beats a loose one whatever the INF's order. With "DSL Internet
    // (auto)" at 0 and "DSL Internet" at 1, the first DSL test picks 1; without the second entry,
    // the next test picks 0.
    int found = -1;
    auto try_one = [&](auto test) {
        if (found >= 0)
            return;
        for (int i = 0; descriptions.getAt(i); ++i)
            if (test(descriptions.getAt(i))) {
                found = i;
                return;
            }
    };
    (try_one(tests), ...);
    return found;
}

// The working state of one install_package_modems call. The ports and both queues belong to the
// caller and must outlive it; what is changed in the queues shows there at once.
struct installer {
    const uint32_t *ports;
    int count;
    modem_queue &old;
    modem_queue &fresh;
    installed now;
    MultiStringW inf_descriptions, inf_ids;
    int inf_state = 0; // 0 unread, 1 read, -1 unreadable
    bool changed = false;
    unsigned bits = 0;

    bool read_inf()
    {
        // The INF is read on first need only. A failure is remembered as well, so later calls
        // return false without another try.
        if (inf_state == 0)
            inf_state = GetModemList(package_maker, inf_descriptions, inf_ids, modem_inf) == 0 ? 1 : -1;
        return inf_state == 1;
    }

    // Steps c and d of a modem kind; the port found or given is returned.
    void place(int pick, const wchar_t *preferred, const wchar_t *excluded, std::wstring &port_out)
    {
        const wchar_t *description = inf_descriptions.getAt(pick);
        const wchar_t *hwid = inf_ids.getAt(pick) ? inf_ids.getAt(pick) : L"";
        // A package modem with this very description is already there: its port is reported and
        // nothing is registered. On the failing ways out below, port_out keeps the caller's value,
        // so an empty one still means no modem.
        if (now.own_with_description(description, port_out))
            return;
        wchar_t port[16];
        // No port to be had is not reported as a failure: no result bit is set.
        if (!choose_modem_port(ports, count, now.ports, preferred, excluded, port))
            return;
        // The UserInit string of a removed modem with the same hardware ID is carried over to the
        // new one. It is copied, because the record is erased further down.
        auto rec = old_with_id(old, hwid);
        std::wstring user_init = rec != old.end() ? rec->user_init : L"";
        if (RegisterModem(package_maker, description, port, user_init.empty() ? nullptr : user_init.c_str(), modem_inf,
                          0) != 0) {
            bits |= modems_failed;
            return;
        }
        // The old record goes only after the registration has worked; after a failure it stays in
        // the caller's queue.
        rec = old_with_id(old, hwid);
        if (rec != old.end())
            old.erase(rec);
        port_out = port;
        // Counting the new modem at once is what makes the next choose_modem_port see this port as
        // taken.
        now.add(package_maker, description, port, hwid);
        fresh.push_back({package_maker, description, port, hwid, user_init});
        changed = true;
    }
};

} // namespace

bool is_own_manufacturer(const std::wstring &mfg)
{
    return contains(mfg.c_str(), L"Tavrell/Mostrup") || contains(mfg.c_str(), L"Zorv") ||
           same(mfg.c_str(), package_maker);
}

// The preferred port wins if it is one of the ports, is not excluded and has no modem yet; on 9x
// it may have some. Otherwise the port with the fewest modems is taken, the earliest among equals.
// With ports 5, 6, 7 carrying 2, 1, 1 modems, 9x gets COM6, while other systems get false and an
// empty out_port.
bool choose_modem_port(const uint32_t *ports, int count, const MultiStringW &modem_ports, const wchar_t *preferred,
                       const wchar_t *excluded, wchar_t *out_port)
{
    out_port[0] = 0;
    bool nine_x = on_9x();
    if (preferred && in_ports(com_number(preferred), ports, count) && !same(preferred, excluded)) {
        if (modems_on(modem_ports, preferred) == 0 || nine_x) {
            // The name is built anew from the number, so "com5" comes out as "COM5". The explicit
            // NUL is needed because _snwprintf leaves none when the text fills the buffer.
            _snwprintf(out_port, 16, L"COM%u", static_cast<unsigned>(com_number(preferred)));
            out_port[15] = 0;
            return true;
        }
    }
    int best = -1, best_count = 0;
    for (int i = 0; i < count; ++i) {
        wchar_t name[16];
        _snwprintf(name, 16, L"COM%u", ports[i]);
        name[15] = 0;
        if (same(name, excluded))
            continue;
        int n = modems_on(modem_ports, name);
        if (best < 0 || n < best_count) {
            best = i;
            best_count = n;
        }
    }
    if (best < 0 || (best_count > 0 && !nine_x))
        return false;
    _snwprintf(out_port, 16, L"COM%u", ports[best]);
    out_port[15] = 0;
    return true;
}

// Works in a fixed order: drop old records whose modem is still installed, restore the rest, then
// see to the DSL modem, the first ISDN modem and the second one. Each step counts the modems
// placed before it. Calling without ports gives modems_failed; the other bits add up, and a failed
// step does not stop the later ones. Old records that could not be restored or used stay in
// old_records.
unsigned install_package_modems(bool isdn, bool dsl, const uint32_t *ports, int count, bool &reboot,
                                modem_queue &old_records, modem_queue *redescribed_before,
                                modem_queue *redescribed_after, modem_queue &new_records)
{
    if (!ports || count <= 0)
        return modems_failed;
    // The values go by position, so the order of the fields in installer must match this line.
    installer in{ports, count, old_records, new_records, {}, {}, {}, 0, false, 0};
    if (GetInstalledModems(in.now.mfgs, in.now.descriptions, in.now.ports, in.now.hardware_ids) != 0) {
        // An unreadable list is taken as no modems at all, so every port then looks free; clearing
        // drops whatever a failed read may have left in the lists.
        in.now.mfgs.clear();
        in.now.descriptions.clear();
        in.now.ports.clear();
        in.now.hardware_ids.clear();
    }
    // Each installed modem cancels one old record with its hardware ID, so two modems with one ID
    // cancel two records. The break is needed because the erase makes the iterator invalid.
    for (int i = 0; in.now.mfgs.getAt(i); ++i) {
        const wchar_t *id = in.now.hardware_ids.getAt(i);
        for (auto it = old_records.begin(); it != old_records.end(); ++it)
            if (id && same(it->hardware_id.c_str(), id)) {
                old_records.erase(it);
                break;
            }
    }
    // Starting from a cleared flag makes the later reboot answer depend on this run alone. With
    // review off, the bindings are reviewed once after all changes instead of for each modem.
    ResetRasConfigChanged();
    SetRasBindingReview(false);

    // Old modems back, each under the INF's entry with its hardware ID.
    if (!old_records.empty() && in.read_inf()) {
        for (auto it = old_records.begin(); it != old_records.end();) {
            // done means that the record has been dealt with and the iterator already moved on, by
            // the erase or by the ++it of a failure. Only otherwise does the end of the loop step
            // on, so no record is skipped.
            bool done = false;
            for (int k = 0; !done && in.inf_descriptions.getAt(k); ++k) {
                const wchar_t *id = in.inf_ids.getAt(k);
                if (it->hardware_id.empty() || !same(id, it->hardware_id.c_str()) || !is_own_manufacturer(it->mfg))
                    continue;
                wchar_t port[16];
                // The modem goes back to its old port if that is still allowed, else to another.
                // Without a port, the next INF entry with the same ID is tried, and at last the
                // record stays in the queue with no bit set.
                if (!choose_modem_port(ports, count, in.now.ports, it->port.c_str(), nullptr, port))
                    continue;
                done = true;
                const wchar_t *description = in.inf_descriptions.getAt(k);
                if (RegisterModem(package_maker, description, port,
                                  it->user_init.empty() ? nullptr : it->user_init.c_str(), modem_inf, 0) != 0) {
                    in.bits |= modems_failed;
                    ++it;
                    break;
                }
                modem_record now{package_maker, description, port, id, it->user_init};
                new_records.push_back(now);
                // The two lists are filled in pairs: entry i of one is the old form of entry i of
                // the other. Both are needed, so one null pointer turns this off.
                if (redescribed_before && redescribed_after && !same(it->description.c_str(), description)) {
                    redescribed_before->push_back(*it);
                    redescribed_after->push_back(now);
                }
                // The old record is copied from above this line, since the erase destroys it.
                it = old_records.erase(it);
                in.now.add(package_maker, description, port, id);
                in.changed = true;
            }
            if (!done)
                ++it;
        }
    }

    std::wstring dsl_port, isdn_port;
    bool have_dsl = false;
    if (dsl) {
        if (in.now.find_own([](const wchar_t *d) { return contains_all(d, {L"DSL", L"Internet"}); }, dsl_port)) {
            have_dsl = true;
        } else if (!in.read_inf()) {
            in.bits |= modems_no_inf;
        } else {
            // From strict to loose: the exact kind without "(auto)", the exact kind, a DSL entry
            // with a "1" in it, then any DSL entry.
            int pick = pick_from(
                in.inf_descriptions,
                [](const wchar_t *d) { return contains_all(d, {L"DSL", L"Internet"}) && !contains(d, L"(auto)"); },
                [](const wchar_t *d) { return contains_all(d, {L"DSL", L"Internet"}); },
                [](const wchar_t *d) { return contains_all(d, {L"DSL", L"1"}); },
                [](const wchar_t *d) { return contains(d, L"DSL"); });
            if (pick < 0) {
                in.bits |= modems_no_first;
            } else {
                in.place(pick, nullptr, nullptr, dsl_port);
                // The port stays empty when place() found none or the registration failed, so only
                // a modem that is really there counts.
                have_dsl = !dsl_port.empty();
            }
        }
    }
    if (isdn) {
        auto first = [](const wchar_t *d) { return contains_all(d, {L"ISDN", L"Internet", L"HDLC", L"PPP"}); };
        if (in.now.find_own(first, isdn_port)) {
        } else if (!in.read_inf()) {
            in.bits |= modems_no_inf;
        } else {
            int pick = pick_from(
                in.inf_descriptions, [&](const wchar_t *d) { return first(d) && !contains(d, L"(auto)"); }, first,
                [](const wchar_t *d) { return contains_all(d, {L"ISDN", L"Internet"}); },
                [](const wchar_t *d) { return contains(d, L"ISDN"); });
            if (pick < 0) {
                in.bits |= modems_no_first;
            } else {
                // With two ports, sharing the DSL modem's port leaves the other for the second
                // ISDN modem. Take ports 5 and 6 with DSL on COM5: on 9x the first ISDN modem
                // joins it on COM5 and the second gets COM6. Elsewhere COM5 is taken, so the first
                // gets COM6 and the second finds no port.
                const wchar_t *preferred = have_dsl && count == 2 ? dsl_port.c_str() : nullptr;
                in.place(pick, preferred, nullptr, isdn_port);
            }
        }
        auto second = [&](const wchar_t *d) { return first(d) && second_word(d); };
        std::wstring second_port;
        if (in.now.find_own(second, second_port)) {
        } else if (!in.read_inf()) {
            in.bits |= modems_no_inf;
        } else {
            // The first ISDN modem's port is passed as excluded, so even on 9x the two never share
            // one. If that port is unknown, nothing is excluded.
            int pick = pick_from(
                in.inf_descriptions, [&](const wchar_t *d) { return second(d) && !contains(d, L"(auto)"); }, second,
                [](const wchar_t *d) { return contains_all(d, {L"ISDN", L"Internet"}) && second_word(d); },
                [](const wchar_t *d) { return contains(d, L"ISDN") && second_word(d); });
            if (pick < 0)
                in.bits |= modems_no_second;
            else
                in.place(pick, nullptr, isdn_port.empty() ? nullptr : isdn_port.c_str(), second_port);
        }
    }
    // The review comes before the question whether the configuration changed, so that changes made
    // by it can count towards the reboot.
    if (in.changed)
        ReviewRasBindings();
    if (IsRasConfigChanged())
        reboot = true;
    SetRasBindingReview(true);
    return in.bits;
}

// Takes away every modem on the given ports, whoever made it. Returns 0, 1 when some modem could
// not be removed (the others still are), or 2 when the list could not be read. reboot is only ever
// raised, never cleared.
int remove_package_modems(const uint32_t *ports, int count, bool &reboot, modem_queue *old_records)
{
    if (!ports || count <= 0)
        return 0;
    ResetRasConfigChanged();
    SetRasBindingReview(false);
    MultiStringW m, d, p, h, u;
    if (GetInstalledModems(m, d, p, h, u) != 0) {
        // Each way out after the switch-off must turn binding review on again.
        SetRasBindingReview(true);
        return 2;
    }
    int rc = 0;
    bool removed = false;
    for (int i = 0; m.getAt(i); ++i) {
        if (!in_ports(com_number(p.getAt(i)), ports, count))
            continue;
        if (UnregisterModem(m.getAt(i), d.getAt(i)) != 0) {
            rc = 1;
            continue;
        }
        removed = true;
        // Only modems really removed are recorded, so a later install does not bring back one that
        // never left.
        if (old_records)
            old_records->push_back({m.getAt(i), d.getAt(i), p.getAt(i), h.getAt(i) ? h.getAt(i) : L"",
                                    u.getAt(i) ? u.getAt(i) : L""});
    }
    if (removed)
        ReviewRasBindings();
    if (IsRasConfigChanged())
        reboot = true;
    SetRasBindingReview(true);
    return rc;
}

// Goes by the maker's name instead of the port, so it also finds package modems on ports no longer
// known. An unreadable list counts as empty and gives 0; 1 means that some removal failed.
int remove_all_package_modems(bool &reboot)
{
    MultiStringW m, d;
    if (GetInstalledModems2(m, d) != 0) {
        m.clear();
        d.clear();
    }
    ResetRasConfigChanged();
    SetRasBindingReview(false);
    int rc = 0;
    bool removed = false;
    for (int i = 0; m.getAt(i); ++i) {
        if (!contains(m.getAt(i), L"Zorv"))
            continue;
        if (UnregisterModem(m.getAt(i), d.getAt(i)) != 0)
            rc = 1;
        else
            removed = true;
    }
    if (removed)
        ReviewRasBindings();
    if (IsRasConfigChanged())
        reboot = true;
    SetRasBindingReview(true);
    return rc;
}

namespace {

// The description also serves to find the device when it is unregistered, so both ways must build
// it here. Port 7 gives "Zorv COM Port (COM7)" and "COM7".
void port_names(uint32_t n, wchar_t (&description)[256], wchar_t (&name)[16])
{
    _snwprintf(description, 255, L"Zorv COM Port (COM%d)", static_cast<int>(n));
    description[255] = 0;
    _snwprintf(name, 15, L"COM%d", static_cast<int>(n));
    name[15] = 0;
}

// Puts into out[k] the index of the first table prefix that the maker of a device on ports[k]
// begins with. With ports 5 and 6 and a device on COM6 whose maker fits table[1], out[1] becomes 1
// and out[0] is left alone. If several devices on one port fit, the last one listed decides.
template <typename Lists>
int match_makers(const uint32_t *ports, int count, const wchar_t *const *table, int *out, Lists read)
{
    if (!ports || count <= 0)
        return 0;
    MultiStringW m, d, p;
    if (read(m, d, p) != 0)
        return 1;
    for (int i = 0; m.getAt(i); ++i) {
        const wchar_t *name = p.getAt(i);
        if (!name || std::wcslen(name) < 4 || _wcsnicmp(name, L"COM", 3) != 0)
            continue;
        long n = std::wcstol(name + 3, nullptr, 10);
        for (int k = 0; k < count; ++k) {
            if (n < 0 || ports[k] != static_cast<uint32_t>(n))
                continue;
            // The first fitting prefix wins, so a longer prefix must stand before a shorter one
            // that it begins with.
            for (int t = 0; table[t]; ++t)
                if (_wcsnicmp(m.getAt(i), table[t], std::wcslen(table[t])) == 0) {
                    out[k] = t;
                    break;
                }
        }
    }
    return 0;
}

} // namespace

// Goes on after a failure, so the other ports still get their devices; 1 means that at least one
// failed.
int register_package_ports(const uint32_t *ports, int count)
{
    if (!ports || count <= 0)
        return 0;
    int rc = 0;
    for (int i = 0; i < count; ++i) {
        wchar_t description[256], name[16];
        port_names(ports[i], description, name);
        if (RegisterPort(package_maker, description, name, port_inf) != 0)
            rc = 1;
    }
    return rc;
}

// Finds each device by maker and description; the port name is built but not needed for this.
int unregister_package_ports(const uint32_t *ports, int count)
{
    if (!ports || count <= 0)
        return 0;
    int rc = 0;
    for (int i = 0; i < count; ++i) {
        wchar_t description[256], name[16];
        port_names(ports[i], description, name);
        if (UnregisterPort(package_maker, description) != 0)
            rc = 1;
    }
    return rc;
}

// Registers a device only for those ports that no installed port device names, whoever made it.
// The result tells only whether the list could be read.
int refresh_package_ports(const uint32_t *ports, int count)
{
    if (!ports || count <= 0)
        return 0;
    MultiStringW m, d, p;
    if (GetInstalledPorts(m, d, p) != 0)
        return 1;
    for (int i = 0; i < count; ++i) {
        bool used = false;
        for (int k = 0; p.getAt(k) && !used; ++k)
            used = com_number(p.getAt(k)) == static_cast<long>(ports[i]);
        if (!used)
            register_package_ports(&ports[i], 1);
    }
    return 0;
}

int match_port_modem_makers(const uint32_t *ports, int count, const wchar_t *const *table, int *out)
{
    return match_makers(ports, count, table, out, [](MultiStringW &m, MultiStringW &d, MultiStringW &p) {
        return GetInstalledModems(m, d, p);
    });
}

int match_port_device_makers(const uint32_t *ports, int count, const wchar_t *const *table, int *out)
{
    return match_makers(ports, count, table, out, [](MultiStringW &m, MultiStringW &d, MultiStringW &p) {
        return GetInstalledPorts(m, d, p);
    });
}
