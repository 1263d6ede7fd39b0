#include "aesauthentication.h"
#include "termination.h"

#include <QMessageAuthenticationCode>
#include <QPasswordDigestor>

#include <memory>

namespace vorn::tool {

namespace {

constexpr int verifierBytes = 2;
constexpr int codeBytes = 10;
constexpr int keyIterations = 1000;

int keyBytes(zip_uint16_t method)
{
    switch (method) {
    case ZIP_EM_AES_128:
        return 16;
    case ZIP_EM_AES_192:
        return 24;
    case ZIP_EM_AES_256:
        return 32;
    default:
        return 0;
    }
}

struct FileCloser
{
    void operator()(zip_file_t *file) const { zip_fclose(file); }
};

} // namespace

bool isAes(const zip_stat_t &stat)
{
    return (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && keyBytes(stat.encryption_method) > 0;
}

bool checkedByAuthenticationOnly(const zip_stat_t &stat)
{
    return isAes(stat) && (stat.valid & ZIP_STAT_CRC) && stat.crc == 0;
}

// The data is salt, password verifier, encrypted data, then the first bytes of its HMAC-SHA1
// under a key derived from the password and the salt.
Authentication authenticate(zip_t *archive, zip_uint64_t index, const zip_stat_t &stat,
                            const QByteArray &password)
{
    const int key = keyBytes(stat.encryption_method);
    const int saltBytes = key / 2;
    std::unique_ptr<zip_file_t, FileCloser> raw(zip_fopen_index(archive, index, ZIP_FL_ENCRYPTED));
    if (!raw)
        return Authentication::Unreadable;
    QByteArray head;
    QByteArray held; // the last bytes read, which may be the code
    std::unique_ptr<QMessageAuthenticationCode> code;
    quint64 total = 0;
    char buffer[65536];
    for (;;) {
        if (terminationRequested())
            return Authentication::Cancelled;
        const zip_int64_t count = zip_fread(raw.get(), buffer, sizeof buffer);
        // Read whole, a stored entry's data ends in a checksum or size error: the raw bytes have
        // no checksum and are longer than the entry. The code below is what checks them.
        if (count < 0) {
            const int error = zip_error_code_zip(zip_file_get_error(raw.get()));
            if (!((error == ZIP_ER_CRC || error == ZIP_ER_INCONS) && total == stat.comp_size))
                return Authentication::Unreadable;
        }
        if (count <= 0)
            break;
        total += quint64(count);
        QByteArray piece = QByteArray::fromRawData(buffer, int(count));
        if (!code) {
            head += piece;
            if (head.size() < saltBytes + verifierBytes)
                continue;
            const QByteArray keys = QPasswordDigestor::deriveKeyPbkdf2(
                QCryptographicHash::Sha1, password, head.left(saltBytes), keyIterations,
                quint64(2 * key + verifierBytes));
            code = std::make_unique<QMessageAuthenticationCode>(QCryptographicHash::Sha1,
                                                                keys.mid(key, key));
            piece = head.mid(saltBytes + verifierBytes);
        }
        held += piece;
        if (held.size() > codeBytes) {
            code->addData(held.constData(), held.size() - codeBytes);
            held = held.right(codeBytes);
        }
    }
    if (!code || held.size() < codeBytes)
        return Authentication::Forged;
    return code->result().left(codeBytes) == held ? Authentication::Authentic
                                                  : Authentication::Forged;
}

} // namespace vorn::tool
