// The process-wide caller list of an offered call: the [callerid] section
// of "zorv.ini", read afresh for each call, so that the evaluation of the
// call itself reads no settings file.
//
// Threads: the receive thread, under win_mutex.
#pragma once

#include <string>

// Include=/Exclude= lines, the last matching one decides; a caller that no
// line names is allowed (also when the section is missing).
bool callerid_list_allows(const std::string &caller);
