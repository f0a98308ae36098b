// The CAPI controller of the fuzz worlds that send messages (incall_world,
// bchannel_world): it offers what the ports ask for; nothing is bound.
#include "capi/capi_binding.h"
#include "capi/capi_codec.h"

namespace {
capi_profile_raw the_profile;
uint32_t listens;
} // namespace

const capi_profile_raw &capi_profile() { return the_profile; }
uint32_t capi_profile_b_mask(int kind) { return kind == 3 ? 0x30 : 0; }
uint32_t capi_supported_services() { return 0; }
void capi_set_supported_services(uint32_t) {}
uint32_t &capi_listen_outstanding() { return listens; }
