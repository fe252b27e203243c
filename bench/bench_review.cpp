// Times the review of a 200-step plan with and without the words on what each step locks and
// does: bench_review HOST PORT USER DATABASE RUNS. A review is what "/api/plan" does: read the
// live design, plan the draft (200 fields of the generated tables made longer), write the plan
// document. Prints, on one line, the median seconds without and with the annotations, their
// ratio and the number of steps. The two kinds of run alternate, so both see the same load.
#include "BenchDb.h"
#include "model/Introspect.h"
#include "model/planner/Diff.h"
#include "model/planner/StepEffects.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTextStream>

namespace {

constexpr int kChanged = 200;

// Every tenth table's "name" becomes longer: one step each.
QJsonObject draftOf(QJsonObject design)
{
    QJsonArray tables = design.value(QStringLiteral("tables")).toArray();
    int changed = 0;
    for (int i = 0; i < tables.size() && changed < kChanged; i += qMax<qsizetype>(1, tables.size() / kChanged)) {
        QJsonObject t = tables[i].toObject();
        QJsonArray columns = t.value(QStringLiteral("columns")).toArray();
        for (int c = 0; c < columns.size(); ++c) {
            QJsonObject col = columns[c].toObject();
            if (col.value(QStringLiteral("name")).toString() != QLatin1String("name"))
                continue;
            col.insert(QStringLiteral("type"), QStringLiteral("character varying(80)"));
            columns[c] = col;
            ++changed;
        }
        t.insert(QStringLiteral("columns"), columns);
        tables[i] = t;
    }
    design.insert(QStringLiteral("tables"), tables);
    return design;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QSqlDatabase db;
    if (const int failed = benchdb::open(args, QStringLiteral("bench_review"), &db))
        return failed;
    QList<double> without, with;
    qsizetype steps = 0;
    for (int run = 0; run < qMax(1, args[5].toInt()); ++run) {
        for (const bool annotate : {false, true}) {
            QElapsedTimer timer;
            timer.start();
            QString error;
            const QJsonObject design = quarn::model::introspect(db, &error);
            quarn::model::Plan plan = quarn::model::plan(db, design, draftOf(design));
            if (annotate && !quarn::model::annotateEffects(db, plan, quarn::model::kLockWarningBytes, &error)) {
                QTextStream(stderr) << error << "\n";
                return 1;
            }
            const QByteArray answer = QJsonDocument(plan.toJson()).toJson(QJsonDocument::Compact);
            (annotate ? with : without).append(timer.nsecsElapsed() / 1e9);
            if (!plan.error.isEmpty() || answer.isEmpty()) {
                QTextStream(stderr) << "plan: " << plan.error << "\n";
                return 1;
            }
            steps = plan.steps.size();
        }
    }
    const QString a = benchdb::median(without);
    const QString b = benchdb::median(with);
    QTextStream(stdout) << a << " " << b << " " << QString::number(b.toDouble() / a.toDouble(), 'f', 3) << " " << steps << "\n";
    return 0;
}
