// The typed-record file format (see modem/typed_records.h). No Windows calls.
#include "modem/typed_records.h"

#include <cstring>

const uint8_t profile_file_signature[typed_signature_size] = {
    'Z', 'o', 'r', 'v', ' ', 'P', 'r', 'o', 'f', 'i', 'l', 'e', 0x1A, '0', '2', 0,
};
const uint8_t rconfig_file_signature[typed_signature_size] = {
    'Z', 'o', 'r', 'v', ' ', 'P', 'r', 'o', 'f', 'i', 'l', 'e', 0x1A, '0', '1', 0,
};

void settings_version::clear()
{
    memset(bytes, 0, sizeof bytes);
}

std::string settings_version::text() const
{
    std::string t;
    for (int i = 1; i <= 6 && bytes[i]; i++)
        t += char(bytes[i]);
    return t;
}

void settings_version::set(char platform, const char *version, uint16_t format)
{
    clear();
    bytes[0] = uint8_t(platform);
    for (int i = 0; i < 5 && version[i]; i++)
        bytes[1 + i] = uint8_t(version[i]);
    bytes[7] = 2;
    bytes[8] = uint8_t(format);
    bytes[9] = uint8_t(format >> 8);
}

bool typed_record_reader::next(typed_record &rec)
{
    if (done_ || len_ - pos_ < 2) {
        done_ = true;
        return false;
    }
    rec.type = uint16_t(data_[pos_] | data_[pos_ + 1] << 8);
    if (rec.type == rec_end || len_ - pos_ < 4) {
        done_ = true;
        return false;
    }
    rec.length = uint16_t(data_[pos_ + 2] | data_[pos_ + 3] << 8);
    pos_ += 4;
    rec.data = data_ + pos_;
    rec.available = rec.length <= len_ - pos_ ? rec.length : len_ - pos_;
    pos_ += rec.available;
    if (rec.available < rec.length)
        done_ = true; // the image ends inside this record
    return true;
}

bool typed_signature_matches(const uint8_t *data, size_t len, const uint8_t *signature)
{
    return len >= typed_signature_size && memcmp(data, signature, typed_signature_size) == 0;
}

void record_write_signature(std::string &image, const uint8_t *signature)
{
    image.append(reinterpret_cast<const char *>(signature), typed_signature_size);
}

void record_write(std::string &image, uint16_t type, const void *data, uint16_t length)
{
    const char head[4] = {char(type & 0xFF), char(type >> 8), char(length & 0xFF), char(length >> 8)};
    image.append(head, 4);
    if (length)
        image.append(static_cast<const char *>(data), length);
}

void record_write_end(std::string &image)
{
    image.append(2, '\0');
}
