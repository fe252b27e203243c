/*
 * Hashes sign-in passwords with PBKDF2-HMAC-SHA-256 under a fresh random salt, and checks a
 * password against a stored string. hash joins the scheme, the iteration count and the Base64 salt
 * and key with '$'. verify splits that string, runs derive again with the stored salt and count,
 * and compares the keys. Each stored string carries its own iteration count, so kIterations can
 * change while older hashes still verify.
 */
#include "common/Password.h"

#include <QRandomGenerator>
#include <QStringList>

#include <openssl/evp.h>

namespace quarn::password {

namespace {

constexpr int kIterations = 310000;
constexpr int kSaltBytes = 16;
constexpr int kKeyBytes = 32;
const QString kScheme = QStringLiteral("pbkdf2-sha256");

} // namespace

// OpenSSL rather than Qt's digestor: the same bytes in about a sixth of the time, and every
// sign-in blocks the one server thread while this runs.
QByteArray derive(const QByteArray& password, const QByteArray& salt, int iterations, int length)
{
    QByteArray key(length, '\0');
    if (!PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                           reinterpret_cast<const unsigned char*>(salt.constData()), int(salt.size()),
                           iterations, EVP_sha256(), length,
                           reinterpret_cast<unsigned char*>(key.data())))
        return {};
    return key;
}

QString hash(const QString& password)
{
    QByteArray salt(kSaltBytes, '\0');
    QRandomGenerator::system()->generate(salt.begin(), salt.end());
    const QByteArray key = derive(password.toUtf8(), salt, kIterations, kKeyBytes);
    return QStringLiteral("pbkdf2-sha256$%1$%2$%3")
        .arg(kIterations)
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(key.toBase64()));
}

bool verify(const QString& password, const QString& stored)
{
    const QStringList parts = stored.split(QLatin1Char('$'));
    if (parts.size() != 4 || parts[0] != kScheme)
        return false;
    bool ok = false;
    // Only a base-10 count of at least 1 is accepted; anything else is refused before a derivation
    // starts.
    const int iterations = parts[1].toInt(&ok, 10);
    if (!ok || iterations < 1)
        return false;
    const QByteArray salt = QByteArray::fromBase64(parts[2].toLatin1());
    const QByteArray expected = QByteArray::fromBase64(parts[3].toLatin1());
    const QByteArray key = derive(password.toUtf8(), salt, iterations, kKeyBytes);
    if (key.size() != expected.size())
        return false;
    // Every byte is compared whatever the earlier ones held, so the time taken does not reveal how
    // many leading bytes matched.
    unsigned char diff = 0;
    for (qsizetype i = 0; i < key.size(); ++i)
        diff |= static_cast<unsigned char>(key[i] ^ expected[i]);
    return diff == 0;
}

} // namespace quarn::password
