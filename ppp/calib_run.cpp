// One run of the line calibration (see ppp/calib_run.h).
#include "ppp/calib_run.h"

#include "ppp/calib_phases.h"

#include <algorithm>

namespace {

// Takes one run from the checks and the user's first answer to the stored settings. calib_run puts
// the port into calibration, measures, releases the port and only then shows the results. Failures
// of the checks and phases are thrown as calib_code or calib_err, code 0 being the quiet end, and
// each handler releases the port before it reports.
constexpr int id_yes = 6, id_no = 7, id_cancel = 2;
// A port whose statistics request keeps failing has lost its shaping
// state, and with it the flag: the release gives up after 5 s.
constexpr int release_tries = 100;

// The handlers also come here for runs that ended before calib_start_port, so this must stay
// harmless on a port that was never started.
void release(calib &c)
{
    c.host->set_text(std::wstring());
    for (int i = 0; i < release_tries && !calib_stop_port(c); ++i)
        c.host->sleep_us(50000);
}

// Shows the offline report itself when it returns false, so the caller must not add a box of its
// own.
bool calib_online(calib &c)
{
    if (c.host->online())
        return true;
    const std::wstring report = calib_error_report(*c.host, calib_err{0, 23, nullptr, {}});
    calib_log(c, "%ls\n", report.c_str());
    c.host->box(report, calib_host::box_stop);
    return false;
}

// A whole of 0 gives 0 instead of a division by zero; 64 bits keep a 32-bit count times 1000 from
// overflowing.
unsigned share(uint64_t part, uint64_t whole, unsigned scale)
{
    return whole ? unsigned(part * scale / whole) : 0;
}

} // namespace

calib_results calib_run(calib_host &h, uint32_t mode)
{
    calib c;
    calib_init(c, &h);
    calib_results results;
    try {
        std::wstring user, section;
        if (!h.port_text(3, user))
            throw calib_code{1148};
        // Nothing goes into a nameless section.
        if (!h.port_text(9, section) || section.empty())
            throw calib_code{1150};
        if (mode == 7) {
            const int answer = h.ask_start(h.text("cal_starttext"));
            if (answer == id_cancel)
                throw calib_code{0};
            if (answer == id_no) {
                // The same version value that calib_stored_values writes, but without any
                // measurement; the throw then ends the run with no box.
                h.store(section, {{"Version", false, 2}});
                throw calib_code{0};
            }
            if (answer == id_yes)
                mode = 3;
        }
        if (!c.target)
            throw calib_code{1166};
        if (!calib_start_port(c)) {
            h.box(L"Worker thread does not start!", calib_host::box_stop);
            release(c);
            return results;
        }
        // Any other mode starts and releases the port unmeasured: the results stay -1, their text
        // is empty and no box appears.
        if (mode == 3) {
            calib_log(c, "calibration start\n");
            const uint64_t start = h.now_us();
            calib_measure_all(c);
            results = calib_results_of(c);
            calib_log(c, "calibration done; %d sec\n", int((h.now_us() - start) / 1000000));
            // The counts are unsigned: without the test, more received than sent would wrap to a
            // huge loss.
            const uint32_t lost = c.sent > c.received ? c.sent - c.received : 0;
            // In tenths of a percent: 5 of 400 gives 12, printed as 1.2%.
            const unsigned pm = share(c.unsolicited, c.received, 1000);
            calib_log(c, "packets sent=%u, received=%u (%u%% loss), unsolicited=%u (%u.%u%%)\n", c.sent, c.received,
                      share(lost, c.sent, 100), c.unsolicited, pm / 10, pm % 10);
        }
        release(c);
        const std::wstring text = calib_result_text(h, results);
        if (!text.empty()) {
            const bool ask = calib_any_result(results);
            const int answer = h.box(text, ask ? calib_host::box_ask : calib_host::box_info);
            // A failed store skips the reload and the check; a failed reload only adds a box,
            // since the values are already stored.
            if (ask && answer == id_yes && h.store(section, calib_stored_values(results))) {
                if (!h.reload_all())
                    h.box(L"Error rereading settings!", calib_host::box_stop);
                h.tcpip_check(uint32_t(std::max(results.up_rate, results.down_rate)), int32_t(results.ping_delay));
            }
        }
        return results;
    } catch (const calib_code &e) {
        release(c);
        if (!e.code)
            return calib_results{}; // ended quietly
        const std::wstring text = L"Worker thread failed, code " + calib_num(e.code);
        calib_log(c, "%ls\n", text.c_str());
        if (calib_online(c))
            h.box(text, calib_host::box_stop);
    } catch (const calib_err &e) {
        release(c);
        const std::wstring report = calib_error_report(h, e);
        calib_log(c, "%ls\n", report.c_str());
        h.box(report, calib_host::box_stop);
    }
    return calib_results{};
}
