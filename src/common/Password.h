#pragma once

#include <QString>

// Sign-in passwords, stored as "pbkdf2-sha256$<iterations>$<salt>$<key>" (Base64 fields).
namespace quarn::password {

QString hash(const QString& password);
bool verify(const QString& password, const QString& stored);

// PBKDF2-HMAC-SHA-256; exposed for the tests and the benchmark that compare derivations.
QByteArray derive(const QByteArray& password, const QByteArray& salt, int iterations, int length);

} // namespace quarn::password
