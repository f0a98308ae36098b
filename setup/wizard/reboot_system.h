// Restarting Windows at the end of a run. A test names a file in
// ZV_REBOOT_RECORDER: the request is then appended there ("reboot <pid>")
// and Windows is left running. Main thread only.
#pragma once

void reboot_system();
