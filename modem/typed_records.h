// The typed-record file format of the old profile file "PROFILE" and of the
// remote-configuration password file "RCONFIG": a 16-byte signature, then
// records of an unsigned 16-bit type, an unsigned 16-bit length (both low
// byte first) and `length` data bytes; type 0 (with any length) ends them.
//
// Only byte images here (no file access, no Windows calls): the readers take
// outside input and are also built natively for fuzzing. Stateless: any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t typed_signature_size = 16;
// "Zorv Profile", 0x1A, "02", NUL: a slot of the old profile file.
extern const uint8_t profile_file_signature[typed_signature_size];
// "Zorv Profile", 0x1A, "01", NUL: the remote-configuration file.
extern const uint8_t rconfig_file_signature[typed_signature_size];

enum : uint16_t {
    rec_end = 0,
    rec_at_settings = 1, // the AT settings area (at most 1368 bytes used)
    rec_sregs = 2,       // S0-S129, 16 bits each (at most 260)
    rec_version = 4,     // the version buffer (at most 10)
    rec_password = 5,    // the remote-configuration password (protected form, or 11 bytes clear)
    rec_xsregs = 7,      // *S0-*S15, 32 bits each (at most 64)
};

// The 10-byte version buffer: byte 0 the platform letter, bytes 1-6 the
// version text (terminated; at most 5 digits and "."), byte 7 the value 2,
// bytes 8-9 the profile format number (low byte first).
struct settings_version {
    uint8_t bytes[10];

    void clear();
    char platform() const { return char(bytes[0]); }
    std::string text() const;
    uint8_t marker() const { return bytes[7]; }
    uint16_t format() const { return uint16_t(bytes[8] | bytes[9] << 8); }
    // "W", the version text, 2 and the format number.
    void set(char platform, const char *version, uint16_t format);
};
static_assert(sizeof(settings_version) == 10, "the version buffer is 10 bytes");

// One record of an image. `data` holds `available` bytes: the record's
// length, or less when the image ends inside the record.
struct typed_record {
    uint16_t type = 0;
    uint16_t length = 0;
    const uint8_t *data = nullptr;
    size_t available = 0;
};

// Walks the records that follow a signature.
class typed_record_reader {
public:
    // data/len: the bytes after the signature.
    typed_record_reader(const uint8_t *data, size_t len) : data_(data), len_(len) {}
    // The next record; false at the end record, at the end of the image or
    // after a record cut by it.
    bool next(typed_record &rec);

private:
    const uint8_t *data_;
    size_t len_;
    size_t pos_ = 0;
    bool done_ = false;
};

// True when the image starts with the signature.
bool typed_signature_matches(const uint8_t *data, size_t len, const uint8_t *signature);

// Appends the signature, a record, or the end mark (a 16-bit 0) to an image.
void record_write_signature(std::string &image, const uint8_t *signature);
void record_write(std::string &image, uint16_t type, const void *data, uint16_t length);
void record_write_end(std::string &image);
