// Fills com_probe (the COM-port table's view of the system) from the device
// registration and the system: the COM numbers marked in use, whether a
// port number is free for the driver, the other port driver's ports and the
// maker of a port's device. Main thread only.
#pragma once

void com_probe_from_system();
