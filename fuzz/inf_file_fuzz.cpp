// An INF file as zvreg16's device installer reads it: the lines of every
// section, the drivers of [Manufacturer], and the registry work of each
// install section that a model names. Input: the file's text.
#include "setup/zvreg16/inf_file.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    inf_file inf = inf_parse(std::string_view(reinterpret_cast<const char *>(data), size));
    (void)inf_value(inf, "Version", "Class");
    std::vector<std::string> refused;
    if (const auto *makers = inf_find_section(inf, "Manufacturer"))
        for (const inf_line &maker : *makers)
            if (const auto *models = inf_find_section(inf, maker.fields.empty() ? maker.key : maker.fields[0]))
                for (const inf_line &model : *models)
                    if (!model.fields.empty())
                        (void)inf_registry_ops(inf, model.fields[0], refused);
    // Any section as an install section, too.
    for (const inf_section &s : inf.sections)
        (void)inf_registry_ops(inf, s.name, refused);
    return 0;
}
