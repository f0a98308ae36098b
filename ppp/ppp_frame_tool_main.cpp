// ppp_frame_tool SCRIPT RESULTS: runs the PPP entry points on a port fixture
// as a script says and writes what came out, for tests whose frames are made
// and judged by other programs (scapy, tshark).
//
// Script lines (numbers decimal or 0x hex, data in hex):
//   case NAME           a fresh link (mode 1, inspection level 1); ends the
//                       case before it
//   reg N V             S-register N
//   str N HEX           string register N
//   ether 0|1, pppoa 0|1, mode M, level CP TRACE, hts 0|1
//   defaults            ppp_reset and ppp_link_defaults again (after ether)
//   set mtu|mss|local V a field of the link
//   app HEX             bytes from the application (ppp_deframe)
//   line HEX            one frame from the line (ppp_from_line)
//   ping SIZE TTL DST SEQ
//   keepalive           one keep-alive step
//   release             the end of the call (ppp_release)
// Results, per case: "case NAME", then for each step with output "at N"
// (its script line) followed by "app HEX" (the bytes
// the application got, async framed) and "line HEX" (one per frame toward
// the line), and at its end "log TEXT" (a trace line each, tabs for
// newlines inside), "cause N", "disco TAG" and "count NAME N".
#include "ppp/ppp_keepalive.h"
#include "ppp/ppp_send.h"
#include "ppp/ppp_test_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

using namespace ppp_testing;

namespace {

bytes unhex(const std::string &s)
{
    bytes out;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        out.push_back(uint8_t(strtoul(s.substr(i, 2).c_str(), nullptr, 16)));
    return out;
}

std::string hex(const bytes &b)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

uint32_t number(std::istream &in)
{
    std::string t;
    in >> t;
    return uint32_t(strtoul(t.c_str(), nullptr, 0));
}

struct runner {
    std::ofstream &out;
    std::unique_ptr<link_fixture> fx;

    int line_no = 0;

    void flush_step()
    {
        if (!fx)
            return;
        test_host &h = fx->host;
        if (!h.app.empty() || !h.line.empty())
            out << "at " << line_no << "\n";
        if (!h.app.empty())
            out << "app " << hex(h.app) << "\n";
        h.app.clear();
        for (const bytes &f : h.line)
            out << "line " << hex(f) << "\n";
        h.line.clear();
    }
    void end_case()
    {
        if (!fx)
            return;
        test_host &h = fx->host;
        std::istringstream log(h.log);
        for (std::string line; std::getline(log, line);)
            out << "log " << line << "\n";
        out << "cause " << unsigned(h.cause) << "\n";
        if (!h.disconnected.empty())
            out << "disco " << h.disconnected << "\n";
        const ppp_link *l = fx->l;
        const struct {
            const char *name;
            uint32_t value;
        } counts[] = {{"fcs_errors", l->fcs_errors},       {"bad_frames", l->bad_frames},
                      {"empty_frames", l->empty_frames},   {"app_overflows", l->app_overflows},
                      {"line_overflows", l->line_overflows}, {"tx_failures", l->tx_failures},
                      {"mtu", l->mtu},                     {"mss", l->mss},
                      {"lcp_state", l->lcp_state},         {"ipcp_state", l->ipcp_state}};
        for (const auto &c : counts)
            out << "count " << c.name << " " << c.value << "\n";
        fx.reset();
    }
    bool step(const std::string &line)
    {
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        if (cmd.empty() || cmd[0] == '#')
            return true;
        if (cmd == "case") {
            end_case();
            std::string name;
            in >> name;
            out << "case " << name << "\n";
            fx = std::make_unique<link_fixture>();
            return true;
        }
        if (!fx)
            return false;
        test_host &h = fx->host;
        ppp_link *l = fx->l;
        if (cmd == "reg") {
            uint32_t n = number(in);
            h.regs[n & 0xFF] = number(in);
        } else if (cmd == "str") {
            uint32_t n = number(in);
            std::string t;
            in >> t;
            bytes b = unhex(t);
            h.strings[n] = std::string(b.begin(), b.end());
        } else if (cmd == "ether") {
            h.is_ether = number(in) != 0;
        } else if (cmd == "pppoa") {
            h.is_pppoa = number(in) != 0;
        } else if (cmd == "mode") {
            l->mode = number(in);
        } else if (cmd == "level") {
            h.cp_level = number(in);
            h.level = number(in);
        } else if (cmd == "hts") {
            ppp_handle_ts_opt = number(in) != 0;
        } else if (cmd == "defaults") {
            uint32_t mode = l->mode;
            fx->defaults();
            l->mode = mode;
        } else if (cmd == "set") {
            std::string field;
            in >> field;
            uint32_t v = number(in);
            if (field == "mtu")
                l->mtu = v;
            else if (field == "mss")
                l->mss = v;
            else if (field == "local")
                l->local_addr = v;
            else
                return false;
        } else if (cmd == "app" || cmd == "line") {
            std::string t;
            in >> t;
            bytes b = unhex(t);
            if (cmd == "app")
                ppp_deframe(l, b.data(), uint32_t(b.size()));
            else
                ppp_from_line(l, b.data(), uint32_t(b.size()), false);
        } else if (cmd == "ping") {
            uint32_t size = number(in), ttl = number(in), dst = number(in), seq = number(in);
            ppp_ping(l, size, uint8_t(ttl), dst, uint16_t(seq));
        } else if (cmd == "keepalive") {
            ppp_echo_keepalive(l);
        } else if (cmd == "release") {
            ppp_release(l);
        } else {
            return false;
        }
        flush_step();
        return true;
    }
};

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: ppp_frame_tool SCRIPT RESULTS\n");
        return 2;
    }
    std::ifstream script(argv[1]);
    std::ofstream out(argv[2], std::ios::binary);
    if (!script || !out) {
        fprintf(stderr, "ppp_frame_tool: cannot open the files\n");
        return 2;
    }
    runner r{out, nullptr};
    for (std::string line; std::getline(script, line);) {
        ++r.line_no;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!r.step(line)) {
            fprintf(stderr, "ppp_frame_tool: line %d not understood: %s\n", r.line_no, line.c_str());
            return 2;
        }
    }
    r.end_case();
    return 0;
}
