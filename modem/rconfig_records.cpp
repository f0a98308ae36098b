// The image of "RCONFIG" (see rconfig_records.h).
#include "modem/rconfig_records.h"

#include "modem/typed_records.h"

// Turns the password record into a file image and back: the writer frames it behind signature and
// version, the reader checks only the signature and ignores the version.
std::string rconfig_image_of(const std::string &password_record)
{
    std::string image;
    record_write_signature(image, rconfig_file_signature);
    settings_version v;
    v.clear();
    v.set('W', "5.24", 11);
    record_write(image, rec_version, v.bytes, sizeof v.bytes);
    record_write(image, rec_password, password_record.data(), static_cast<uint16_t>(password_record.size()));
    record_write_end(image);
    return image;
}

bool rconfig_read_image(const uint8_t *data, size_t len, std::string &password_record)
{
    if (!typed_signature_matches(data, len, rconfig_file_signature))
        return false;
    // Cleared only once the signature matched, so a refused image leaves the caller's password in
    // force.
    password_record.clear();
    typed_record_reader reader(data + typed_signature_size, len - typed_signature_size);
    typed_record rec;
    // A record cut short, say 20 of 40 bytes available, is skipped and cannot replace an earlier
    // whole one.
    while (reader.next(rec))
        if (rec.type == rec_password && rec.available == rec.length)
            password_record.assign(reinterpret_cast<const char *>(rec.data), rec.available);
    return true;
}
