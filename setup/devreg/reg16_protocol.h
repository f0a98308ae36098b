// The blocks that setup and the registration program zvreg16 exchange by
// WM_COPYDATA on Windows 95/98/Me: dwData carries the type, cbData the size.
// Requests go from setup to the program's window, replies from the program to
// setup's hidden reply window. Every text field is 256 bytes, zero-filled,
// with at most 255 characters and a NUL; a request is zero-filled as a whole
// and its last four bytes stay zero. The layouts are fixed to the byte on
// both targets because the blocks cross between two programs.
//
// Pure code: no Windows call, no state; safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t reg16_field = 256;
using reg16_text = char[reg16_field];

enum reg16_type : uint32_t {
    reg16_register = 1,
    reg16_register_reply = 2,
    reg16_log_reply = 3,
    reg16_unregister = 4,
    reg16_unregister_reply = 5,
    reg16_list = 6,
    reg16_list_reply = 7,
    reg16_inf_list = 8,
    reg16_inf_list_reply = 9,
};

// Result and exit codes of the program (one number space).
enum reg16_code : uint32_t {
    reg16_ok = 0,
    reg16_no_window_class = 1,
    reg16_no_window = 2,
    reg16_class_not_found = 3,
    reg16_driver_not_found = 4,
    reg16_end_of_list = 5,
};

// The windows both sides find with FindWindow by class and title.
constexpr const char reg16_reply_class[] = "ZorvReg98CpyDtaCls";
constexpr const char reg16_reply_title[] = "ZorvReg98CpyDtaWnd";
constexpr const char reg16_program_class[] = "ZorvReg16CpyDtaCls";
constexpr const char reg16_program_title[] = "ZorvReg16CpyDtaWnd";

struct reg16_register_request {
    reg16_text class_name, mfg, description, inf, reply_class, reply_title;
    uint32_t tail;
};
struct reg16_unregister_request {
    reg16_text class_name, description, reply_class, reply_title;
    uint32_t tail;
};
struct reg16_list_request {
    reg16_text class_name, reply_class, reply_title;
    uint32_t tail;
};
struct reg16_inf_list_request {
    reg16_text class_name, mfg, inf, reply_class, reply_title;
    uint32_t tail;
};
struct reg16_register_reply_block {
    uint32_t code;
    reg16_text subkey;
};
struct reg16_list_reply_block {  // types 7 and 9
    uint32_t code;
    reg16_text description, second;  // subkey (7) or hardware ID (9)
};

static_assert(sizeof(reg16_register_request) == 1540);
static_assert(sizeof(reg16_unregister_request) == 1028);
static_assert(sizeof(reg16_list_request) == 772);
static_assert(sizeof(reg16_inf_list_request) == 1284);
static_assert(sizeof(reg16_register_reply_block) == 260);
static_assert(sizeof(reg16_list_reply_block) == 516);
static_assert(offsetof(reg16_register_request, reply_class) == 1024);
static_assert(offsetof(reg16_inf_list_request, inf) == 512);
static_assert(offsetof(reg16_list_reply_block, second) == 260);

// The size of a request block of the type; 0 for a type that is no request.
size_t reg16_request_size(uint32_t type);
// The exact size of a reply of the type; 0 for the log reply (any size above
// 0) and for a type that is no reply.
size_t reg16_reply_size(uint32_t type);

// Copies at most 255 characters of text (null: nothing) into a field and
// zero-fills the rest.
void reg16_set_text(reg16_text &field, const char *text);
// The text of a field that came from the other side: at most 255 characters,
// always NUL-terminated in out.
void reg16_get_text(const reg16_text &field, reg16_text &out);

// Requests filled the way setup sends them: zero-filled, the reply window
// named; a null INF leaves its field all zero.
void reg16_fill(reg16_register_request &r, const char *class_name, const char *mfg, const char *description,
                const char *inf);
void reg16_fill(reg16_unregister_request &r, const char *class_name, const char *description);
void reg16_fill(reg16_list_request &r, const char *class_name);
void reg16_fill(reg16_inf_list_request &r, const char *class_name, const char *mfg, const char *inf);

// A request as the program reads it, every text copied and terminated; the
// fields a type lacks stay empty.
struct reg16_request_fields {
    uint32_t type;
    reg16_text class_name, mfg, description, inf, reply_class, reply_title;
};
// The program's own check: "" when the block can be read (then fields is
// filled), else its log text ("Copy data block too small.", "No copy data
// present.", "Unknown copy data type.").
const char *reg16_read_request(uint32_t type, const void *data, size_t size, reg16_request_fields &fields);
// The strict check of a block setup sent: nullptr when it keeps the layout to
// the byte (exact size, zero tail, a NUL in each field, nothing after a
// field's NUL), else what is wrong.
const char *reg16_request_breach(uint32_t type, const void *data, size_t size);

// The text of a result or exit code, ending with a line feed.
const char *reg16_code_text(uint32_t code);
