/*
 * Fetches the text for a key and has ml_format fill it; a misfit is logged under that key.
 */
#include "setup/wizard/ml_text.h"

#include "setup/lib/ml_lookup.h"
#include "setup/lib/setup_log.h"

std::wstring ml_text_checked(const char *key, const std::vector<ml_value> &values)
{
    bool fits = true;
    std::wstring text = ml_format(ml_get_text_a(key), values, &fits);
    if (!fits)
        log_printf(1, "ML text '%s' does not fit its values; shown unformatted.\n", key);
    return text;
}
