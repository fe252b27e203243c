// Times planning with no changes against one introspection of the same database:
// bench_plan HOST PORT USER DATABASE RUNS. Prints, on one line, the median seconds of one
// introspection, the median seconds of one plan of the introspected design against itself
// (reading both documents included), the median processor seconds of that plan in this
// process (the machine may be busy with other work), and the number of tables.
#include "BenchDb.h"
#include "model/planner/Diff.h"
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
    if (const int failed = benchdb::open(args, QStringLiteral("bench_plan"), &db))
        return failed;
    QList<double> introspection, planning, planningCpu;
    qsizetype tables = 0;
    for (int run = 0; run < qMax(1, args[5].toInt()); ++run) {
        QElapsedTimer timer;
        timer.start();
        QString error;
        const QJsonObject design = quarn::model::introspect(db, &error);
        introspection.append(timer.nsecsElapsed() / 1e9);
        if (design.isEmpty()) {
            QTextStream(stderr) << "introspect: " << error << "\n";
            return 1;
        }
        tables = design.value(QStringLiteral("tables")).toArray().size();

        timer.restart();
        const std::clock_t cpu = std::clock();
        const quarn::model::Plan plan = quarn::model::plan(db, design, design);
        planning.append(timer.nsecsElapsed() / 1e9);
        planningCpu.append(double(std::clock() - cpu) / CLOCKS_PER_SEC);
        if (!plan.error.isEmpty() || !plan.steps.isEmpty()) {
            QTextStream(stderr) << "plan: expected no steps, got " << plan.steps.size() << " " << plan.error << "\n";
            return 1;
        }
    }
    QTextStream(stdout) << benchdb::median(introspection) << " " << benchdb::median(planning) << " " << benchdb::median(planningCpu) << " " << tables << "\n";
    return 0;
}
