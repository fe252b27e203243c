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
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <vector>

namespace {

// The OpenSSL and Qt derivations are compared with the key inside the string from
// quarn::password::hash. These two values must match the iteration count and key length that hash
// uses, or the bytes differ and the program exits with 1.
constexpr int kIterations = 310000;
constexpr int kKeyBytes = 32;

struct Times {
    std::vector<double> wall;  // milliseconds
    std::vector<double> cpu;   // milliseconds of this thread's processor time

    // Runs the work once on the calling thread. It adds that run's wall milliseconds and this
    // thread's processor milliseconds to the two lists.
    void measure(const std::function<void()>& work)
    {
        timespec cpuStart{}, cpuEnd{};
        QElapsedTimer timer;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuStart);
        timer.start();
        work();
        wall.push_back(double(timer.nsecsElapsed()) / 1e6);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuEnd);
        // The nanosecond difference may be negative, and the seconds term makes up for it. For
        // example, a start at 1.9 s and an end at 2.1 s gives 1000 + (-800) = 200 ms.
        cpu.push_back(double(cpuEnd.tv_sec - cpuStart.tv_sec) * 1e3
                      + double(cpuEnd.tv_nsec - cpuStart.tv_nsec) / 1e6);
    }
};

// An even count averages the two middle values. For example, {3, 1, 4, 2} sorts to 1, 2, 3, 4 and
// gives 2.5. The runs count is at least 1, so the list is never empty here.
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
    // A missing, zero or non-numeric argument still gives at least one run. The slower Qt digestor
    // gets a third as many runs: 15 gives 5, and 2 gives 1.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const int digestorRuns = std::max(1, runs / 3);

    const QString password = QStringLiteral("correct horse battery staple");
    const QString stored = quarn::password::hash(password);
    // The salt and the expected key are Base64 in the third and fourth '$'-separated fields of the
    // stored string.
    const QStringList parts = stored.split(QLatin1Char('$'));
    const QByteArray utf8 = password.toUtf8();
    const QByteArray salt = QByteArray::fromBase64(parts[2].toLatin1());
    const QByteArray expected = QByteArray::fromBase64(parts[3].toLatin1());

    bool verified = true;
    QByteArray openssl(kKeyBytes, '\0');
    Times verify, direct, digestor;
    // Alternate the two so that a busy moment of the machine falls on both alike.
    for (int i = 0; i < runs; ++i) {
        // The && keeps the flag false once any run rejects the password.
        verify.measure([&] { verified = quarn::password::verify(password, stored) && verified; });
        direct.measure([&] {
            // Each run overwrites the same buffer, so only the last result is compared below.
            PKCS5_PBKDF2_HMAC(utf8.constData(), int(utf8.size()),
                              reinterpret_cast<const unsigned char*>(salt.constData()), int(salt.size()),
                              kIterations, EVP_sha256(), kKeyBytes,
                              reinterpret_cast<unsigned char*>(openssl.data()));
        });
    }
    QByteArray digested;
    for (int i = 0; i < digestorRuns; ++i)
        digestor.measure([&] {
            digested = QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, utf8, salt,
                                                          kIterations, kKeyBytes);
        });

    const double directWall = median(direct.wall);
    const double directCpu = median(direct.cpu);
    std::printf("password verification, PBKDF2-HMAC-SHA-256, %d iterations (medians; processor time "
                "is what other work on the machine disturbs least)\n", kIterations);
    std::printf("  %-28s %5s %10s %8s %10s %8s\n", "", "runs", "wall", "ratio", "processor", "ratio");
    // Every ratio divides by the OpenSSL medians, so the OpenSSL row always shows 1.000.
    const auto row = [&](const char* name, const Times& times) {
        const double wall = median(times.wall);
        const double cpu = median(times.cpu);
        std::printf("  %-28s %5zu %7.1f ms %8.3f %7.1f ms %8.3f\n", name, times.wall.size(), wall,
                    wall / directWall, cpu, cpu / directCpu);
    };
    row("quarn::password::verify", verify);
    row("OpenSSL PKCS5_PBKDF2_HMAC", direct);
    row("Qt QPasswordDigestor", digestor);

    const double wallRatio = median(verify.wall) / directWall;
    const double cpuRatio = median(verify.cpu) / directCpu;
    std::printf("  verify / OpenSSL: wall %.3f, processor %.3f; goal <= 1.1 on processor time %s\n",
                wallRatio, cpuRatio, cpuRatio <= 1.1 ? "met" : "MISSED");
    // Exits with 0 only when both derivations equal the stored key and every verify call accepted.
    const bool sameBytes = openssl == expected && digested == expected;
    std::printf("  same derived bytes from all three: %s; verify accepted: %s\n", sameBytes ? "yes" : "NO",
                verified ? "yes" : "NO");
    return sameBytes && verified ? 0 : 1;
}
