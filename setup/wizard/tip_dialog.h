// The tip-of-the-day dialog (template 6): one tip with a heading, a check box
// "no more tips", Next and OK. Main thread only.
#pragma once

#include "setup/wizard/tip_of_day.h"

#include <windows.h>

// The owner of the dialog (setup's hidden window; null for the desktop).
extern HWND tip_dialog_owner;

// Shows the tip: totd_next for Next, totd_ok for OK, totd_ok_no_more for OK
// with the box checked.
totd_answer tip_dialog(const totd_texts &texts);
