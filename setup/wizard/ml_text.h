// An ML text formatted with checked values (ml_format): a translation whose
// conversions do not fit the values is logged and comes back with the
// values appended. Main thread only (the setup log).
#pragma once

#include "setup/wizard/ml_format.h"

#include <string>
#include <vector>

std::wstring ml_text_checked(const char *key, const std::vector<ml_value> &values);
