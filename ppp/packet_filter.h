// The stateless packet filter of an inspected connection: the rule sets of
// the inspection levels (S89 1 to 4), the header checks and the address
// checks (exceptions by S90), deciding for every network-layer frame
// whether it passes, is dropped silently, or is dropped and answered.
//
// Line input, no Win32 call; the only state read is the link's settings
// and, for resets of the application, the TCP tracking.
//
// Threads: under win_mutex; the rule lists are constant.
#pragma once

#include "ppp/ppp_frame.h"

#include <cstdint>

// One rule: kind 0 allows from..to, 1 refuses it, 2 ends the list.
struct fw_rule {
    uint32_t kind, from, to;
};
// The last entry whose range holds the value decides; none: refused.
bool fw_rule_match(uint32_t value, const fw_rule *list);

// Verdicts: 0 pass; bit 2 counts the frame as refused; the rest 1 (answer
// with a reset or a destination unreachable) or 2 (drop silently).
enum : uint8_t {
    fw_pass = 0,
    fw_answer = 1,
    fw_drop = 2,
    fw_count = 4,
};

uint8_t firewall_check(ppp_link *l, ppp_frame *f);

// " (SYN)", " (FIN, ACK)", ...; empty for a lone ACK.
const char *fw_tcp_flags_text(uint8_t flags, char out[24]);

// The header checks: a text naming the fault, or null.
const char *fw_check_ip_header(const uint8_t *ip, uint32_t length);
const char *fw_check_tcp_header(const uint8_t *ip, uint32_t length);
const char *fw_check_udp_header(const uint8_t *ip, uint32_t length);
const char *fw_check_icmp_header(const uint8_t *ip, uint32_t length);
