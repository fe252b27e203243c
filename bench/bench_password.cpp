// Times sign-in password verification against OpenSSL's PBKDF2 called directly in the same
// run, and against Qt's password digestor, which must give the same bytes.
#include "common/Password.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QPasswordDigestor>
#include <QStringList>

#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kIterations = 310000;
constexpr int kKeyBytes = 32;

double milliseconds(const std::function<void()>& work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const int digestorRuns = std::max(1, runs / 3);

    const QString password = QStringLiteral("correct horse battery staple");
    const QString stored = quarn::password::hash(password);
    const QStringList parts = stored.split(QLatin1Char('$'));
    const QByteArray utf8 = password.toUtf8();
    const QByteArray salt = QByteArray::fromBase64(parts[2].toLatin1());
    const QByteArray expected = QByteArray::fromBase64(parts[3].toLatin1());

    bool verified = true;
    QByteArray openssl(kKeyBytes, '\0');
    std::vector<double> verifyTimes, opensslTimes, digestorTimes;
    // Alternate the two so that a busy moment of the machine falls on both alike.
    for (int i = 0; i < runs; ++i) {
        verifyTimes.push_back(milliseconds([&] { verified = quarn::password::verify(password, stored) && verified; }));
        opensslTimes.push_back(milliseconds([&] {
            PKCS5_PBKDF2_HMAC(utf8.constData(), int(utf8.size()),
                              reinterpret_cast<const unsigned char*>(salt.constData()), int(salt.size()),
                              kIterations, EVP_sha256(), kKeyBytes,
                              reinterpret_cast<unsigned char*>(openssl.data()));
        }));
    }
    QByteArray digested;
    for (int i = 0; i < digestorRuns; ++i)
        digestorTimes.push_back(milliseconds([&] {
            digested = QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, utf8, salt,
                                                          kIterations, kKeyBytes);
        }));

    const double verifyMs = median(verifyTimes);
    const double opensslMs = median(opensslTimes);
    const double digestorMs = median(digestorTimes);
    // The fastest run shows the cost with the least interference from other work on the machine.
    const double verifyMin = *std::min_element(verifyTimes.begin(), verifyTimes.end());
    const double opensslMin = *std::min_element(opensslTimes.begin(), opensslTimes.end());
    const double digestorMin = *std::min_element(digestorTimes.begin(), digestorTimes.end());
    const bool sameBytes = openssl == expected && digested == expected;
    std::printf("password verification, PBKDF2-HMAC-SHA-256, %d iterations\n", kIterations);
    std::printf("  %-28s %10s %10s %5s %14s %14s\n", "", "median", "fastest", "runs", "median ratio",
                "fastest ratio");
    const auto row = [&](const char* name, double med, double min, int count) {
        std::printf("  %-28s %7.1f ms %7.1f ms %5d %14.3f %14.3f\n", name, med, min, count,
                    med / opensslMs, min / opensslMin);
    };
    row("quarn::password::verify", verifyMs, verifyMin, runs);
    row("OpenSSL PKCS5_PBKDF2_HMAC", opensslMs, opensslMin, runs);
    row("Qt QPasswordDigestor", digestorMs, digestorMin, digestorRuns);
    std::printf("  verify / OpenSSL median ratio %.3f: goal <= 1.1 %s\n", verifyMs / opensslMs,
                verifyMs / opensslMs <= 1.1 ? "met" : "MISSED");
    std::printf("  same derived bytes from all three: %s; verify accepted: %s\n", sameBytes ? "yes" : "NO",
                verified ? "yes" : "NO");
    return sameBytes && verified ? 0 : 1;
}
