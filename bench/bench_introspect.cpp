// Times introspection of one database: bench_introspect HOST PORT USER DATABASE RUNS.
// After one call that is not timed (the server keeps its connections open, so their catalog
// caches are warm), prints on one line the median wall-clock seconds of RUNS calls, the
// median seconds of this process's own processor time per call (reading rows and
// assembling, without the server's work) and the number of tables read.
#include "BenchDb.h"
#include "model/Introspect.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QTextStream>
#include <ctime>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QSqlDatabase db;
    if (const int failed = benchdb::open(args, QStringLiteral("bench_introspect"), &db))
        return failed;
    quarn::model::introspect(db);
    QList<double> seconds, cpu;
    qsizetype tables = 0;
    for (int run = 0; run < qMax(1, args[5].toInt()); ++run) {
        QElapsedTimer timer;
        timer.start();
        const std::clock_t cpuStart = std::clock();
        QString error;
        const QJsonObject design = quarn::model::introspect(db, &error);
        seconds.append(timer.nsecsElapsed() / 1e9);
        cpu.append(double(std::clock() - cpuStart) / CLOCKS_PER_SEC);
        if (design.isEmpty()) {
            QTextStream(stderr) << "introspect: " << error << "\n";
            return 1;
        }
        tables = design.value("tables").toArray().size();
    }
    QTextStream(stdout) << benchdb::median(seconds) << " " << benchdb::median(cpu) << " " << tables << "\n";
    return 0;
}
