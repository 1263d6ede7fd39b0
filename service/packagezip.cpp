/*
 * Builds an AES-256 encrypted zip archive wholly in memory: libzip writes into a growable buffer
 * source, and after the archive closes that buffer is read back into a string. Each failure
 * discards the archive and frees the buffer before throwing runtime_error.
 */
#include "packagezip.h"

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace kservice {

std::string zipArchive(const std::vector<std::pair<std::string, std::string>> &entries,
                       const std::string &password)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!buffer)
        throw std::runtime_error("zip buffer");
    // Keeps the buffer alive past zip_close, which would otherwise free the source it wrote to, so
    // its bytes can still be read.
    zip_source_keep(buffer);
    zip_t *archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (!archive) {
        zip_source_free(buffer);
        throw std::runtime_error("zip open");
    }
    for (const auto &[name, data] : entries) {
        // The entry's bytes are not copied, so the caller's strings must live until zip_close
        // reads them.
        zip_source_t *source = zip_source_buffer(archive, data.data(), data.size(), 0);
        const zip_int64_t index =
            source ? zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0 || zip_file_set_encryption(archive, static_cast<zip_uint64_t>(index),
                                                 ZIP_EM_AES_256, password.c_str()) != 0) {
            // Once zip_file_add succeeds the archive owns the source; only a source that was never
            // added is freed here.
            if (source && index < 0)
                zip_source_free(source);
            zip_discard(archive);
            zip_source_free(buffer);
            throw std::runtime_error("zip add");
        }
    }
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        zip_source_free(buffer);
        throw std::runtime_error("zip close");
    }
    std::string bytes;
    if (zip_source_open(buffer) == 0) {
        zip_source_seek(buffer, 0, SEEK_END);
        const zip_int64_t size = zip_source_tell(buffer);
        zip_source_seek(buffer, 0, SEEK_SET);
        bytes.resize(static_cast<std::size_t>(std::max<zip_int64_t>(size, 0)));
        if (size > 0)
            zip_source_read(buffer, bytes.data(), static_cast<zip_uint64_t>(size));
        zip_source_close(buffer);
    }
    zip_source_free(buffer);
    return bytes;
}

} // namespace kservice
