// Restarting Windows at the end of a run. Under the test layer the request
// is recorded instead and Windows is left running. Main thread only.
#pragma once

void reboot_system();
