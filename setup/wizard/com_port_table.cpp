/*
 * Sorts COM1 to COM9 into ports setup may offer and ports held by others, and works out which
 * ports a changed list adds and removes. com_port_status rebuilds com_ports and foreign_ports from
 * the answers of com_probe, so the probe must be filled first; foreign_port_label then reads the
 * result. com_ports_diff is independent of that and replaces ports_to_add and ports_to_remove.
 */
#include "setup/wizard/com_port_table.h"

#include "setup/lib/setup_log.h"

#include <cwctype>

unsigned char com_ports[com_port_last + 1];
std::vector<foreign_port> foreign_ports;
std::vector<unsigned> ports_to_add;
std::vector<unsigned> ports_to_remove;
com_port_probe com_probe;

namespace {

bool in(const std::vector<unsigned> &list, unsigned value)
{
    return int_in_list(value, list.size(), list.data());
}

void add_foreign(unsigned com)
{
    if (foreign_ports.size() >= com_list_max)
        return;
    const bool hog = com_probe.foreign_hog && com_probe.foreign_hog(com);
    foreign_ports.push_back({com, hog ? 1 : -1});
}

bool is_teles_maker(const std::wstring &maker)
{
    static const wchar_t prefix[] = L"teles";
    for (size_t i = 0; prefix[i]; ++i)
        if (i >= maker.size() || std::towlower(wint_t(maker[i])) != wint_t(prefix[i]))
            return false;
    return true;
}

} // namespace

bool int_in_list(unsigned value, size_t count, const unsigned *list)
{
    // An empty vector may hand over a null data pointer.
    if (!list)
        return false;
    for (size_t i = 0; i < count; ++i)
        if (list[i] == value)
            return true;
    return false;
}

void com_port_status(const std::vector<unsigned> &own, bool no_com_check)
{
    foreign_ports.clear();
    for (unsigned com = 1; com <= com_port_last; ++com)
        com_ports[com] = 0;
    std::vector<unsigned> in_use = com_probe.in_use ? com_probe.in_use() : std::vector<unsigned>();
    if (in_use.size() > com_port_last)
        in_use.resize(com_port_last);

    for (unsigned com = 1; com <= com_port_last; ++com) {
        // The order decides: an own port is offered even when marked in use, and the free test is
        // asked just for ports that are neither. Own ports are entered as foreign too.
        if (in(own, com)) {
            com_ports[com] |= com_port_offered;
            log_printf(1, "COM%u is free (known Zorv port)\n", com);
            add_foreign(com);
        } else if (in(in_use, com)) {
            log_printf(1, "COM%u is in use (marked in registry)\n", com);
            add_foreign(com);
        } else if (no_com_check || (com_probe.is_free && com_probe.is_free(com))) {
            com_ports[com] |= com_port_offered;
        } else {
            add_foreign(com);
        }
    }

    // Overrides the driver's answer: a port of kind 1 whose maker starts with teles becomes kind
    // 0.
    if (com_probe.maker_of)
        for (foreign_port &port : foreign_ports)
            if (is_teles_maker(com_probe.maker_of(port.com)))
                port.kind = 0;

    log_printf(1, "Third-party ports:");
    for (const foreign_port &port : foreign_ports)
        log_printf(0, " %u=%d", port.com, port.kind);
    log_printf(0, "\n");

    // As unsigned, kind -1 becomes the largest value and fails the test, so kinds 0 and 1 gain the
    // bit, even on a port marked in use.
    for (const foreign_port &port : foreign_ports)
        if (unsigned(port.kind) < 2 && port.com <= com_port_last)
            com_ports[port.com] |= com_port_offered;
}

std::wstring foreign_port_label(unsigned com)
{
    for (const foreign_port &port : foreign_ports)
        if (port.com == com)
            return port.kind == 0 ? L"  (TELES.VCOMM)" : port.kind == 1 ? L"  (RVS-COM)" : L"";
    return L"";
}

void com_ports_diff(const std::vector<unsigned> &old_list, const std::vector<unsigned> &new_list)
{
    std::vector<unsigned> work(old_list.begin(),
                               old_list.begin() + (old_list.size() < com_list_max ? old_list.size() : com_list_max));
    ports_to_add.clear();
    ports_to_remove.clear();
    for (unsigned com : new_list) {
        // Every entry of a number listed twice goes: a port the new list
        // keeps is never removed.
        bool matched = false;
        // The test reads old_list, not work, whose matched entries are already 0, so a number
        // repeated in the new list matches again. work is no longer than old_list, which keeps i
        // in range.
        for (size_t i = 0; i < work.size(); ++i)
            if (old_list[i] == com) {
                matched = true;
                work[i] = 0;
            }
        if (!matched && ports_to_add.size() < com_list_max)
            ports_to_add.push_back(com);
    }
    // A 0 is a matched or empty entry: old {3, 0, 4} against new {4, 5} leaves just 3 to remove.
    for (unsigned com : work)
        if (com != 0)
            ports_to_remove.push_back(com);
}
