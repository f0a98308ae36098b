// The line calibration's phases: the hop distance of the first router that
// answers, the upstream rate and delay, the largest packet the path
// carries, the downstream rate (ppp/calib_measure.h) and the ATM cell
// boundary with the best MTU. Each throws calib_err or calib_code.
#pragma once

#include "ppp/calib_measure.h"

void calib_phase_hops(calib &c);
void calib_phase_upstream(calib &c);
void calib_phase_mtu(calib &c);
void calib_phase_boundary(calib &c);
// Every phase in order, with its progress.
void calib_measure_all(calib &c);
