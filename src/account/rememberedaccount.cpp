/*
 * Reads and writes the remembered sign-in in an INI file through QSettings. The password is kept
 * encrypted with one shared AES codec in CTR mode with PKCS7 padding. Cipher bytes are stored as
 * Latin-1 text, one character per byte, so they fit in a text INI value and come back unchanged.
 */
#include "rememberedaccount.h"

#include "aescodec.h"
#include "helpers.h"
#include "kavrelo_config.h"

#include <QFile>
#include <QSettings>

namespace {

const QString accountFile = QStringLiteral("account.ini");
const QString keyUser = QStringLiteral("account/user");
const QString keyPassword = QStringLiteral("account/password");
const QString keyAuto = QStringLiteral("account/auto");

// The codec is built on first use and shared by read and write, so both use the same key, IV and
// 256-bit size.
const vorn::AesCodec &codec()
{
    static const vorn::AesCodec instance(QByteArrayLiteral(KAVRELO_CIPHER_KEY_PHRASE),
                                         QByteArrayLiteral(KAVRELO_CIPHER_IV_PHRASE), 256);
    return instance;
}

// One character per byte, zero bytes included (the QByteArray overload stops at the first).
QString latin1Text(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.constData(), bytes.size());
}

} // namespace

RememberedAccount RememberedAccount::read()
{
    QSettings settings(accountFile, QSettings::IniFormat);
    settings.setIniCodec("UTF-8");
    RememberedAccount account;
    // A missing auto entry reads as false, and a missing user reads as an empty string.
    account.autoLogin = settings.value(keyAuto, false).toBool();
    account.user = settings.value(keyUser).toString();
    QByteArray plain;
    // toLatin1 turns the stored text back into its bytes, the inverse of latin1Text in write. For
    // example, byte 0xE9 was stored as U+00E9 and returns as 0xE9.
    codec().decode(settings.value(keyPassword).toString().toLatin1(), plain, vorn::AesCodec::CTR,
                   vorn::AesCodec::Pkcs7);
    account.password = latin1Text(plain);
    return account;
}

bool RememberedAccount::canRemember(const QString &password)
{
    // A password fits when its Latin-1 round trip equals it. "abc" passes, but any character above
    // U+00FF becomes '?' in toLatin1, so the comparison fails.
    return latin1Text(password.toLatin1()) == password;
}

bool RememberedAccount::write() const
{
    const bool storable = canRemember(password);
    QByteArray cipher;
    // Encryption happens only when the password will be kept. Otherwise nothing is encrypted, and
    // the value written replaces any password stored before.
    if (autoLogin && storable)
        codec().encode(password.toLatin1(), cipher, vorn::AesCodec::CTR, vorn::AesCodec::Pkcs7);
    {
        vorn::makeOwnerOnlyFile(accountFile); // created narrow: never readable by others
        // The settings object lives in its own scope so that its destructor writes the values to
        // disk before the permissions below are set.
        QSettings settings(accountFile, QSettings::IniFormat);
        settings.setIniCodec("UTF-8");
        settings.setValue(keyUser, user);
        settings.setValue(keyPassword, latin1Text(cipher));
        // The auto flag is stored on only together with a stored password, so read never finds
        // automatic sign-in on without one.
        settings.setValue(keyAuto, autoLogin && storable);
    }
    // The file holds the encrypted password: its owner alone may read it.
    QFile::setPermissions(accountFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Returns false only when automatic sign-in was asked for and the password could not be
    // stored. Saving without automatic sign-in always returns true.
    return storable || !autoLogin;
}
