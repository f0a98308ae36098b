// The COM-port table of a setup run: which of the driver's virtual ports
// COM1-COM9 setup may offer, which are selected, which ones something else
// holds, and the ports to add and remove when an installation's port list
// changes. The COM page and the configuration pages edit the selection; the
// install, configure and removal flows read it.
//
// The table lives for the whole run. Main thread only: nothing is locked.
#pragma once

#include <string>
#include <vector>

constexpr unsigned com_port_last = 9;
constexpr unsigned com_port_offered = 1;  // bit 0: the port may be offered
constexpr unsigned com_port_selected = 2; // bit 1: the port is selected
constexpr size_t com_list_max = 32;

// Indexed by COM number; index 0 has no port.
extern unsigned char com_ports[com_port_last + 1];

// A port something else holds or that is not free, in the order found.
// Kind 0: a port device of a "TELES" maker; 1: a port the other vendor's
// port driver holds; -1: any other holder (not offered).
struct foreign_port {
    unsigned com;
    int kind;
};
extern std::vector<foreign_port> foreign_ports; // at most com_list_max

extern std::vector<unsigned> ports_to_add;    // at most com_list_max
extern std::vector<unsigned> ports_to_remove; // at most com_list_max

// What com_port_status asks of the system. The registration, driver and
// device-list code fills these in; a null entry answers "none": no port
// marked in use, no port free, no other driver holding one, no maker known.
struct com_port_probe {
    std::vector<unsigned> (*in_use)() = nullptr;  // COM numbers marked in use
    bool (*is_free)(unsigned com) = nullptr;      // the port can be opened
    bool (*foreign_hog)(unsigned com) = nullptr;  // the other port driver holds it
    std::wstring (*maker_of)(unsigned com) = nullptr; // manufacturer of its port device
};
extern com_port_probe com_probe;

// Fills com_ports (bit 0 only; the selection is cleared) and foreign_ports.
// `own` are the COM numbers of the installed driver; with `no_com_check`
// every port neither own nor marked in use is offered untested.
void com_port_status(const std::vector<unsigned> &own, bool no_com_check);

// The suffix the COM page shows behind a foreign port's name: "  (TELES.VCOMM)"
// for kind 0, "  (RVS-COM)" for kind 1, else empty.
std::wstring foreign_port_label(unsigned com);

// Sets ports_to_add (new numbers not in the old list) and ports_to_remove
// (old numbers not in the new list, never 0), each in list order.
void com_ports_diff(const std::vector<unsigned> &old_list, const std::vector<unsigned> &new_list);

// True when the value is one of the first `count` entries of the list; a
// null list gives false.
bool int_in_list(unsigned value, size_t count, const unsigned *list);
