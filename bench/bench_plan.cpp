// Times planning against one introspection of the same database:
// bench_plan HOST PORT USER DATABASE RUNS. Prints, on one line, the median seconds of one
// introspection, of one plan of the introspected design against itself (reading both documents
// included), the median processor seconds of that plan in this process (the machine may be busy
// with other work), the median seconds of a preview of one new field and of its application as
// the server does them (introspection, plan, and for the application the steps run in a
// transaction, here rolled back so that every run starts alike), and the number of tables.
#include "BenchDb.h"
#include "model/planner/Diff.h"
#include "model/Introspect.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QSqlQuery>
#include <QTextStream>

#include <ctime>

namespace {

// The design with one new optional field in its first table.
QJsonObject withNewField(QJsonObject design)
{
    QJsonArray tables = design.value(QStringLiteral("tables")).toArray();
    QJsonObject table = tables.at(0).toObject();
    QJsonArray columns = table.value(QStringLiteral("columns")).toArray();
    columns.append(QJsonObject{{"id", "new-bench"}, {"name", "bench_note"}, {"type", "text"}});
    table.insert(QStringLiteral("columns"), columns);
    tables.replace(0, table);
    design.insert(QStringLiteral("tables"), tables);
    return design;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QSqlDatabase db;
    if (const int failed = benchdb::open(args, QStringLiteral("bench_plan"), &db))
        return failed;
    QList<double> introspection, planning, planningCpu, preview, apply;
    qsizetype tables = 0;
    QString error;
    auto introspect = [&] {
        const QJsonObject design = quarn::model::introspect(db, &error);
        if (design.isEmpty())
            QTextStream(stderr) << "introspect: " << error << "\n";
        return design;
    };
    for (int run = 0; run < qMax(1, args[5].toInt()); ++run) {
        QElapsedTimer timer;
        timer.start();
        const QJsonObject design = introspect();
        introspection.append(timer.nsecsElapsed() / 1e9);
        if (design.isEmpty())
            return 1;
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

        const QJsonObject wanted = withNewField(design);
        timer.restart();
        const quarn::model::Plan reviewed = quarn::model::plan(db, introspect(), wanted);
        preview.append(timer.nsecsElapsed() / 1e9);
        if (!reviewed.error.isEmpty() || reviewed.steps.size() != 1) {
            QTextStream(stderr) << "preview: expected one step, got " << reviewed.steps.size() << " " << reviewed.error << "\n";
            return 1;
        }

        timer.restart();
        const quarn::model::Plan applied = quarn::model::plan(db, introspect(), wanted);
        if (applied.hash() != reviewed.hash() || !db.transaction()) {
            QTextStream(stderr) << "apply: the plan changed or no transaction\n";
            return 1;
        }
        for (const quarn::model::Step& step : applied.steps) {
            QSqlQuery run(db);
            if (!run.exec(step.sql)) {
                QTextStream(stderr) << "apply: " << run.lastError().text() << "\n";
                return 1;
            }
        }
        apply.append(timer.nsecsElapsed() / 1e9);
        db.rollback();
    }
    QTextStream(stdout) << benchdb::median(introspection) << " " << benchdb::median(planning) << " "
                        << benchdb::median(planningCpu) << " " << benchdb::median(preview) << " "
                        << benchdb::median(apply) << " " << tables << "\n";
    return 0;
}
