// The line calibration's texts and stored values: the error report of a
// failed run, the result text of a successful one, and the shaping
// settings it stores.
#pragma once

#include "ppp/calib_measure.h"

#include <initializer_list>

// A text of the multilingual table with its number placeholders filled in:
// %d, %u, %i, %ld, %lu with flags and width, and %%. The texts come from a
// file: any other conversion is shown as written and takes no number.
std::wstring calib_format(const std::wstring &format, std::initializer_list<int64_t> numbers);

// The description of an error: its fixed text and "b_try_later", or the
// text of its code.
std::wstring calib_error_description(calib_host &h, const calib_err &e);
std::wstring calib_error_report(calib_host &h, const calib_err &e);

// What a run found (each -1 until measured).
struct calib_results {
    int64_t up_rate = -1, down_rate = -1, delay = -1, ping_delay = -1;
    int32_t metric = -1, mtu = -1, best_mtu = -1, speedup_ppm = 0;
    int32_t hops = -1, pppoe = -1;
};
calib_results calib_results_of(const calib &c);
bool calib_any_result(const calib_results &r);

// The result lines, and "cal_ask" when anything was measured.
std::wstring calib_result_text(calib_host &h, const calib_results &r);
// The values stored on the user's Yes.
std::vector<calib_setting> calib_stored_values(const calib_results &r);
