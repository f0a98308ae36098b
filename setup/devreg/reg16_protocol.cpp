// The request and reply blocks of the registration program.
#include "setup/devreg/reg16_protocol.h"

#include <cstring>

// A request is its 256-byte fields plus the four-byte tail, so reg16_list gives 3 * 256 + 4 = 772.
// Reply types fall to the default and give 0.
size_t reg16_request_size(uint32_t type)
{
    switch (type) {
    case reg16_register: return sizeof(reg16_register_request);
    case reg16_unregister: return sizeof(reg16_unregister_request);
    case reg16_list: return sizeof(reg16_list_request);
    case reg16_inf_list: return sizeof(reg16_inf_list_request);
    default: return 0;
    }
}

size_t reg16_reply_size(uint32_t type)
{
    switch (type) {
    case reg16_register_reply: return sizeof(reg16_register_reply_block);
    // The unregister reply is a bare result code with no struct of its own.
    case reg16_unregister_reply: return sizeof(uint32_t);
    case reg16_list_reply:
    case reg16_inf_list_reply: return sizeof(reg16_list_reply_block);
    default: return 0;
    }
}

void reg16_set_text(reg16_text &field, const char *text)
{
    // Clearing all 256 bytes first supplies both the NUL and the zero bytes after it that
    // reg16_request_breach insists on.
    std::memset(field, 0, reg16_field);
    if (text)
        std::memcpy(field, text, strnlen(text, reg16_field - 1));
}

void reg16_get_text(const reg16_text &field, reg16_text &out)
{
    // The limit is 255, not 256, so a field that lacks a NUL loses its last byte and the memset
    // below still has at least one byte to zero.
    size_t n = strnlen(field, reg16_field - 1);
    std::memcpy(out, field, n);
    std::memset(out + n, 0, reg16_field - n);
}

namespace {

// A template because the request structs share member names but no base type.
template <typename R> void fill_reply_window(R &r)
{
    reg16_set_text(r.reply_class, reg16_reply_class);
    reg16_set_text(r.reply_title, reg16_reply_title);
}

// The fields of each request type in block order; the tail follows them.
struct layout {
    uint32_t type;
    int count;
    // Entry i names the member that receives the text at byte offset i * 256 of the block.
    reg16_text reg16_request_fields::*fields[6];
};
// The order here must match the member order of the request structs: for reg16_inf_list, inf is
// the third entry and so is read from offset 512. A field added or moved there has to be changed
// here too.
constexpr layout layouts[] = {
    {reg16_register, 6,
     {&reg16_request_fields::class_name, &reg16_request_fields::mfg, &reg16_request_fields::description,
      &reg16_request_fields::inf, &reg16_request_fields::reply_class, &reg16_request_fields::reply_title}},
    {reg16_unregister, 4,
     {&reg16_request_fields::class_name, &reg16_request_fields::description, &reg16_request_fields::reply_class,
      &reg16_request_fields::reply_title}},
    {reg16_list, 3,
     {&reg16_request_fields::class_name, &reg16_request_fields::reply_class, &reg16_request_fields::reply_title}},
    {reg16_inf_list, 5,
     {&reg16_request_fields::class_name, &reg16_request_fields::mfg, &reg16_request_fields::inf,
      &reg16_request_fields::reply_class, &reg16_request_fields::reply_title}},
};

const layout *layout_of(uint32_t type)
{
    for (const layout &l : layouts)
        if (l.type == type)
            return &l;
    return nullptr;
}

} // namespace

void reg16_fill(reg16_register_request &r, const char *class_name, const char *mfg, const char *description,
                const char *inf)
{
    // Clears the tail as well, which no later line sets.
    std::memset(&r, 0, sizeof r);
    reg16_set_text(r.class_name, class_name);
    reg16_set_text(r.mfg, mfg);
    reg16_set_text(r.description, description);
    reg16_set_text(r.inf, inf);
    fill_reply_window(r);
}

void reg16_fill(reg16_unregister_request &r, const char *class_name, const char *description)
{
    std::memset(&r, 0, sizeof r);
    reg16_set_text(r.class_name, class_name);
    reg16_set_text(r.description, description);
    fill_reply_window(r);
}

void reg16_fill(reg16_list_request &r, const char *class_name)
{
    std::memset(&r, 0, sizeof r);
    reg16_set_text(r.class_name, class_name);
    fill_reply_window(r);
}

void reg16_fill(reg16_inf_list_request &r, const char *class_name, const char *mfg, const char *inf)
{
    std::memset(&r, 0, sizeof r);
    reg16_set_text(r.class_name, class_name);
    reg16_set_text(r.mfg, mfg);
    reg16_set_text(r.inf, inf);
    fill_reply_window(r);
}

// The checks run in the order type, size, pointer, so null data with size 0 is reported as too
// small. On failure fields is left all zero, its type included.
const char *reg16_read_request(uint32_t type, const void *data, size_t size, reg16_request_fields &fields)
{
    std::memset(&fields, 0, sizeof fields);
    const layout *l = layout_of(type);
    if (!l)
        return "Unknown copy data type.";
    // A larger block passes, and neither the extra bytes nor the tail are looked at;
    // reg16_request_breach demands the exact size.
    if (size < reg16_request_size(type))
        return "Copy data block too small.";
    if (!data)
        return "No copy data present.";
    fields.type = type;
    const char *p = static_cast<const char *>(data);
    // The size check above keeps each read inside the block, as count * 256 is less than the
    // request size.
    for (int i = 0; i < l->count; ++i)
        reg16_get_text(*reinterpret_cast<const reg16_text *>(p + i * reg16_field), fields.*(l->fields[i]));
    return "";
}

// Success is nullptr here but an empty string in reg16_read_request, so the two results cannot be
// tested the same way.
const char *reg16_request_breach(uint32_t type, const void *data, size_t size)
{
    const layout *l = layout_of(type);
    if (!l)
        return "not a request type";
    if (!data)
        return "no data";
    if (size != reg16_request_size(type))
        return "wrong size";
    const char *p = static_cast<const char *>(data);
    for (int i = 0; i < l->count; ++i) {
        const char *f = p + i * reg16_field;
        // Searches all 256 bytes, unlike reg16_get_text, so that a result of 256 means no NUL was
        // found.
        size_t n = strnlen(f, reg16_field);
        if (n == reg16_field)
            return "a field without NUL";
        for (size_t j = n; j < reg16_field; ++j)
            if (f[j])
                return "bytes after a field's NUL";
    }
    // The tail begins right after the last field: bytes 768 to 771 for reg16_list.
    for (size_t j = l->count * reg16_field; j < size; ++j)
        if (p[j])
            return "tail not zero";
    return nullptr;
}

const char *reg16_code_text(uint32_t code)
{
    // Indexed by code, so the order must follow reg16_code.
    static const char *const texts[] = {
        "No error.\n",
        "Error registering Reg16 window class.\n",
        "Error creating Reg16 window.\n",
        "The given class name was not found in the class list.\n",
        "The given description was not found in the class driver list.\n",
        "No more data enumerating device list.\n",
    };
    // Codes of 6 and above have no entry and get the fallback text.
    return code < sizeof texts / sizeof texts[0] ? texts[code] : "Unknown return code.\n";
}
