#pragma once

#include <QByteArray>

#include <zip.h>

namespace vorn::tool {

// Every AES entry is checked by its authentication code before it is unpacked: the zip library
// compares the code only when the entry's data is read to its end, which inflating does not do,
// and a changed byte of the data changes the same byte unpacked, whose checksum can be mended
// without the password.
bool isAes(const zip_stat_t &stat);

// An AES entry whose checksum field is 0, as entries of the second AES kind are written, is
// checked by its authentication code alone; the zip library checks the checksum all the same.
bool checkedByAuthenticationOnly(const zip_stat_t &stat);

enum class Authentication { Authentic, Forged, Unreadable, Cancelled };

// Reads the entry's encrypted data and checks its authentication code with `password`.
Authentication authenticate(zip_t *archive, zip_uint64_t index, const zip_stat_t &stat,
                            const QByteArray &password);

} // namespace vorn::tool
