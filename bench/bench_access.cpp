// Times copyAccessRows on the 300,000-row Measurements table of big.mdb against the floor
// measured in the same run: mdb-export of the table to a file, then psql's \copy of that
// file. Prints medians, their ratio and the peak memory of this process while copying.
// Usage: bench_access <socket dir> <port> <database> [runs, default 5]
#include "common/Db.h"
#include "model/access/AccessImport.h"
#include "model/access/AccessTools.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

using namespace quarn::model;

namespace {

const QString kFile = QStringLiteral(QUARN_FIXTURES_DIR "/access/big.mdb");
// The shapes the import gives the two tables: the reader's types, NOT NULL and key.
const QString kCreateStations = QStringLiteral(
    "CREATE TABLE public.\"Stations\" (\"Code\" character varying(20), \"Name\" character varying(60), "
    "PRIMARY KEY (\"Code\"))");
const QString kCreate = QStringLiteral(
    "CREATE TABLE public.%1 (\"ID\" integer NOT NULL, \"Station\" character varying(20), "
    "\"TakenAt\" timestamp without time zone, \"Value\" double precision, \"Flag\" boolean NOT NULL DEFAULT false, "
    "\"Note\" character varying(100), \"Amount\" numeric(19,4), PRIMARY KEY (\"ID\"))");

double seconds(const std::function<bool()>& work)
{
    QElapsedTimer timer;
    timer.start();
    if (!work())
        std::exit(1);
    return double(timer.nsecsElapsed()) / 1e9;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The process's peak resident memory since the last resetPeak (Linux: VmHWM).
double peakMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

// Lets the next peakMiB tell the peak of what runs in between.
void resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

bool exec(QSqlDatabase db, const QString& sql)
{
    QSqlQuery q(db);
    if (q.exec(sql))
        return true;
    std::fprintf(stderr, "sql: %s\n", qPrintable(q.lastError().text()));
    return false;
}

bool runProgram(const QString& program, const QStringList& args, const QString& outputFile = QString())
{
    QProcess p;
    if (!outputFile.isEmpty())
        p.setStandardOutputFile(outputFile);
    p.start(program, args);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), p.readAllStandardError().constData());
        return false;
    }
    return true;
}

QJsonObject tableNamed(const QJsonObject& doc, const QString& name)
{
    for (const QJsonValue& v : doc.value("tables").toArray()) {
        if (v.toObject().value("name").toString() == name)
            return v.toObject();
    }
    return {};
}

// One copy as the import makes it: the table is created in the transaction that receives
// the rows, and the rollback takes both away so that every run starts alike. Progress is
// reported as the server does it, letting the event loop run every 30 ms.
bool copyOnce(QSqlDatabase db, const QJsonObject& table, const QString& create, qint64 expected)
{
    qint64 copied = 0;
    qint64 reported = 0;
    QElapsedTimer sinceEvents;
    sinceEvents.start();
    const auto progress = [&](qint64 rows) {
        reported = rows;
        if (sinceEvents.elapsed() >= 30) {
            QCoreApplication::processEvents();
            sinceEvents.restart();
        }
        return true;
    };
    QString error;
    const bool ok = db.transaction() && exec(db, create)
        && copyAccessRows(AccessTools(), kFile, db, "public", table, &copied, nullptr, &error, progress);
    db.rollback();
    if (!ok || copied != expected || reported > copied)
        std::fprintf(stderr, "copy failed (%lld rows, %lld reported): %s\n", copied, reported, qPrintable(error));
    return ok && copied == expected && reported <= copied;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench_access <socket dir> <port> <database> [runs]\n");
        return 2;
    }
    const QString host = QString::fromLocal8Bit(argv[1]);
    const QString port = QString::fromLocal8Bit(argv[2]);
    const QString name = QString::fromLocal8Bit(argv[3]);
    const int runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;

    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"));
    db.setHostName(host);
    db.setPort(port.toInt());
    db.setDatabaseName(name);
    db.setUserName(QStringLiteral("postgres"));
    if (!db.open()) {
        std::fprintf(stderr, "database: %s\n", qPrintable(db.lastError().text()));
        return 1;
    }
    exec(db, QStringLiteral("SET client_min_messages = warning"));
    const double startMiB = peakMiB();

    QString error;
    const QJsonObject doc = readAccess(AccessTools(), kFile, "public", nullptr, &error);
    const QJsonObject measurements = tableNamed(doc, "Measurements");
    const QJsonObject stations = tableNamed(doc, "Stations");
    const qint64 rows = measurements.value("rows").toInteger();
    if (rows == 0 || stations.isEmpty()) {
        std::fprintf(stderr, "big.mdb could not be read: %s\n", qPrintable(error));
        return 1;
    }
    // The peak while copying a 100-row table, to tell what the table size adds.
    resetPeak();
    if (!copyOnce(db, stations, kCreateStations, stations.value("rows").toInteger()))
        return 1;
    const double smallMiB = peakMiB();

    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("measurements.csv"));
    if (!exec(db, QStringLiteral("DROP TABLE IF EXISTS public.floor")) || !exec(db, kCreate.arg(QStringLiteral("floor"))))
        return 1;
    const QStringList psql{"-X", "-q", "-h", host, "-p", port, "-U", "postgres", "-d", name, "-c",
                           "\\copy public.floor FROM '" + csv + "' WITH (FORMAT csv, HEADER, NULL '\\N')"};

    const QStringList exportArgs{"-D", "%Y-%m-%d %H:%M:%S", "-T", "%Y-%m-%d %H:%M:%S", "-b", "hex", "-0", "\\N",
                                 kFile, "Measurements"};
    // The peak of a copy of the whole table, taken before the runs below: the export read
    // through its pipe holds all its output, and the heap keeps that room afterwards.
    resetPeak();
    if (!copyOnce(db, measurements, kCreate.arg(QStringLiteral("\"Measurements\"")), rows))
        return 1;
    const double copyPeak = peakMiB();

    std::vector<double> copyTimes, copyCpuTimes, pipeTimes, exportTimes, loadTimes, floorTimes;
    // Alternate the two so that a busy moment of the machine falls on both alike.
    for (int i = 0; i < runs; ++i) {
        const double cpuBefore = cpuSeconds();
        copyTimes.push_back(seconds([&] { return copyOnce(db, measurements, kCreate.arg(QStringLiteral("\"Measurements\"")), rows); }));
        copyCpuTimes.push_back(cpuSeconds() - cpuBefore);
        pipeTimes.push_back(seconds([&] {
            return !run(AccessTools(), QStringLiteral("mdb-export"), exportArgs, nullptr, 300000).isEmpty();
        }));
        const double exportTime = seconds([&] { return runProgram(QStringLiteral("/usr/bin/mdb-export"), exportArgs, csv); });
        const double loadTime = seconds([&] { return runProgram(QStringLiteral("psql"), psql); });
        if (!exec(db, QStringLiteral("TRUNCATE public.floor")))
            return 1;
        exportTimes.push_back(exportTime);
        loadTimes.push_back(loadTime);
        floorTimes.push_back(exportTime + loadTime);
    }

    exec(db, QStringLiteral("DROP TABLE public.floor"));

    const double copyS = median(copyTimes);
    const double floorS = median(floorTimes);
    std::printf("Access row copy, big.mdb Measurements, %lld rows (medians of %d runs)\n", rows, runs);
    std::printf("  %-44s %7.2f s  %9.0f rows/s  ratio %.2f (goal <= 1.5)%s\n", "copyAccessRows (export, parse, INSERTs)",
                copyS, double(rows) / copyS, copyS / floorS, copyS / floorS <= 1.5 ? "" : "  GOAL MISSED");
    std::printf("  %-44s %7.2f s\n", "  of which CPU of this process (parse, values)", median(copyCpuTimes));
    std::printf("  %-44s %7.2f s\n", "  mdb-export alone, read through its pipe", median(pipeTimes));
    std::printf("  %-44s %7.2f s  %9.0f rows/s  ratio 1.00\n", "floor: mdb-export to a file + psql \\copy", floorS,
                double(rows) / floorS);
    std::printf("  %-44s %7.2f s\n", "  of which mdb-export", median(exportTimes));
    std::printf("  %-44s %7.2f s\n", "  of which psql \\copy", median(loadTimes));
    std::printf("  peak memory of the process: %.1f MiB at start, %.1f MiB copying a 100-row table, %.1f MiB copying "
                "%lld rows (%.0f bytes per row more)\n",
                startMiB, smallMiB, copyPeak, rows, (copyPeak - smallMiB) * 1024.0 * 1024.0 / double(rows));
    return 0;
}
