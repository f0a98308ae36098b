// The image of the remote-configuration password file "RCONFIG": the
// signature of the typed-record format (modem/typed_records.h), the version
// buffer (record 4) and the stored password record (record 5: the protected
// form, or 11 bytes of clear text in files of earlier versions).
//
// Only byte images here (no file access, no Windows calls): the reader takes
// outside input and is also built natively for fuzzing. Stateless: any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The image holding the password record (empty: none).
std::string rconfig_image_of(const std::string &password_record);
// Reads an image: false for a short header or another signature (the record
// is left as it is); else the record gets the last whole record 5 (empty:
// none).
bool rconfig_read_image(const uint8_t *data, size_t len, std::string &password_record);
