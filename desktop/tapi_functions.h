// TAPI, SetupAPI and RAS functions bound at run time.
//
// Until they land TAPI gives no answer. (Filled by the run-time bound
// functions.)
#pragma once

#include <string>

// The country code of the current telephony location; false when TAPI gives
// no answer.
bool tapi_country_code(std::wstring &code);
