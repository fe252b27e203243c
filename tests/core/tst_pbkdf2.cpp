/*
 * Checks that quarn::password::derive gives the same PBKDF2-HMAC-SHA-256 keys as Qt's password
 * digestor, and that verify and hash work with the stored form "pbkdf2-sha256$count$salt$key".
 * derivationsAgree_data supplies rows of password, salt, iteration count, key length and an
 * optional expected hex key. derivationsAgree compares the two derivations on each row.
 * hashesFromEitherDerivationVerify has verify read stored forms built with the digestor, then
 * recomputes the key inside a form written by hash.
 */
#include "common/Password.h"

#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QStringList>
#include <QTest>

namespace {

// The reference derivation, fixed to SHA-256; the key length is widened to quint64 because the Qt
// call takes it in that type.
QByteArray digestor(const QByteArray& password, const QByteArray& salt, int iterations, int length)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password, salt, iterations,
                                              quint64(length));
}

QByteArray randomBytes(int size)
{
    // Zero-filled first so that the buffer already has its final size before the system generator
    // overwrites every byte.
    QByteArray bytes(size, '\0');
    // Salts differ on every run, so rows that use a random salt can only check that the two
    // derivations agree, never a fixed hex answer.
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return bytes;
}

} // namespace

// The server derives keys with OpenSSL; stored hashes must stay interchangeable with the
// derivation of Qt's password digestor and with published PBKDF2-HMAC-SHA-256 answers.
class TestPbkdf2 : public QObject {
    Q_OBJECT
private slots:
    void derivationsAgree_data();
    void derivationsAgree();
    void hashesFromEitherDerivationVerify();
};

void TestPbkdf2::derivationsAgree_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("salt");
    QTest::addColumn<int>("iterations");
    QTest::addColumn<int>("length");
    QTest::addColumn<QByteArray>("knownHex");  // empty: no published answer, the two must agree

    // Both published rows ask for 64 bytes, two SHA-256 blocks, so derive must compute and join
    // more than one block.
    QTest::newRow("RFC 7914 passwd/salt, 1 iteration")
        << QByteArray("passwd") << QByteArray("salt") << 1 << 64
        << QByteArray("55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
                      "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
    // 80,000 rounds check the iterated inner loop at a realistic cost rather than only its first
    // step.
    QTest::newRow("RFC 7914 Password/NaCl, 80000 iterations")
        << QByteArray("Password") << QByteArray("NaCl") << 80000 << 64
        << QByteArray("4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
                      "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d");
    // derive takes bytes, so the multi-byte UTF-8 characters, including the four-byte one, reach
    // it as raw UTF-8.
    QTest::newRow("UTF-8 password, random salt")
        << QString::fromUtf8("pässwörd € 🔑").toUtf8() << randomBytes(16) << 1000 << 32 << QByteArray();
    // A null QByteArray makes the HMAC key zero bytes long.
    QTest::newRow("empty password") << QByteArray() << randomBytes(16) << 1000 << 32 << QByteArray();
    // The explicit size 4 keeps the embedded NUL bytes; without it the constructor would stop at
    // the first NUL and give an empty salt.
    QTest::newRow("salt with NUL bytes")
        << QByteArray("secret") << QByteArray("\0a\0b", 4) << 2 << 32 << QByteArray();
}

void TestPbkdf2::derivationsAgree()
{
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, salt);
    QFETCH(int, iterations);
    QFETCH(int, length);
    QFETCH(QByteArray, knownHex);
    const QByteArray ours = quarn::password::derive(password, salt, iterations, length);
    // The size is checked before the bytes, so a short key fails on its length instead of on a hex
    // difference.
    QCOMPARE(ours.size(), length);
    // Compared as hex so that a mismatch prints readable text.
    QCOMPARE(ours.toHex(), digestor(password, salt, iterations, length).toHex());
    if (!knownHex.isEmpty())
        QCOMPARE(ours.toHex(), knownHex);
}

void TestPbkdf2::hashesFromEitherDerivationVerify()
{
    // verify takes a QString while the digestor below is given toUtf8(), so verify must encode the
    // non-ASCII password as UTF-8 for the keys to match.
    const QString password = QString::fromUtf8("Grüße aus Köln 12");

    // Stored forms written with the digestor at counts other than the server's: verify uses the stored one.
    for (int iterations : {1000, 1}) {
        const QByteArray salt = randomBytes(16);
        // Builds the four '$'-separated fields, for example "pbkdf2-sha256$1000$<base64
        // salt>$<base64 32-byte key>"; with a count of 1, verify only passes if it uses the stored
        // count.
        const QString stored = QStringLiteral("pbkdf2-sha256$%1$%2$%3")
                                   .arg(iterations)
                                   .arg(QString::fromLatin1(salt.toBase64()),
                                        QString::fromLatin1(digestor(password.toUtf8(), salt, iterations, 32).toBase64()));
        // On failure the stored form is printed as the message.
        QVERIFY2(quarn::password::verify(password, stored), qPrintable(stored));
        // One trailing space must make the check fail, so a verify that always returned true would
        // not pass.
        QVERIFY(!quarn::password::verify(password + QLatin1Char(' '), stored));
    }

    // A stored form written by the server holds the digestor's key.
    const QStringList parts = quarn::password::hash(password).split(QLatin1Char('$'));
    // Base64 never contains '$', so splitting a well-formed hash gives exactly four parts.
    QCOMPARE(parts.size(), 4);
    QCOMPARE(parts[1], QString("310000"));
    const QByteArray salt = QByteArray::fromBase64(parts[2].toLatin1());
    QCOMPARE(salt.size(), 16);
    // The server's key is recomputed with the digestor at its count of 310,000 and a 32-byte
    // length from the decoded salt.
    QCOMPARE(QByteArray::fromBase64(parts[3].toLatin1()), digestor(password.toUtf8(), salt, 310000, 32));
}

QTEST_GUILESS_MAIN(TestPbkdf2)
#include "tst_pbkdf2.moc"
