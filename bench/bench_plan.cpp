// Times planning against one introspection of the same database:
// bench_plan HOST PORT USER DATABASE RUNS. Prints, on one line, the median seconds of one
// introspection, of one plan of the introspected design against itself (reading both documents
// included), the median processor seconds of that plan in this process (the machine may be busy
// with other work), the median seconds of a preview of one new field and of its application as
// the server does them (introspection, plan, and for the application the steps run in a
// transaction, here rolled back so that every run starts alike), the number of tables, the
// median seconds and processor seconds of a plan that changes the type of 200 columns, and the
// median seconds of a plan that changes 200 rules (half of them in words only) with the median
// seconds of asking the server what those rules mean, which that plan includes.
#include "BenchDb.h"
#include "model/planner/Diff.h"
#include "model/planner/DiffModel.h"
#include "model/Introspect.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>

#include <ctime>
#include <functional>

namespace {

constexpr int kChangedColumns = 200;

// The design with one field changed in each of the first tables, up to 200: the first field of
// a table for which `change` says it changed it (`changed` is how many were changed before).
QJsonObject oneFieldPerTable(QJsonObject design,
                             const std::function<bool(const QJsonObject& table, QJsonObject& column, int changed)>& change)
{
    QJsonArray tables = design.value(QStringLiteral("tables")).toArray();
    int changed = 0;
    for (qsizetype t = 0; t < tables.size() && changed < kChangedColumns; ++t) {
        QJsonObject table = tables.at(t).toObject();
        QJsonArray columns = table.value(QStringLiteral("columns")).toArray();
        for (qsizetype c = 0; c < columns.size(); ++c) {
            QJsonObject column = columns.at(c).toObject();
            if (!change(table, column, changed))
                continue;
            columns.replace(c, column);
            ++changed;
            break;
        }
        table.insert(QStringLiteral("columns"), columns);
        tables.replace(t, table);
    }
    design.insert(QStringLiteral("tables"), tables);
    return design;
}

// The first whole-number field of each table widened to bigint, so that every change asks for
// its type and checks its data.
QJsonObject widened(const QJsonObject& design)
{
    return oneFieldPerTable(design, [](const QJsonObject&, QJsonObject& column, int) {
        if (column.value(QStringLiteral("type")).toString() != QStringLiteral("integer")
            || column.value(QStringLiteral("autoNumber")).toBool())
            return false;
        column.insert(QStringLiteral("type"), QStringLiteral("bigint"));
        return true;
    });
}

// The rule of each table's qty rewritten: every other one in other words of the same meaning,
// the rest to a rule of its own. The pairs are what the planner asks.
QJsonObject reworded(const QJsonObject& design, QList<quarn::model::planner::RulePair>* pairs)
{
    return oneFieldPerTable(design, [pairs](const QJsonObject& table, QJsonObject& column, int changed) {
        QJsonObject check = column.value(QStringLiteral("check")).toObject();
        const QString was = check.value(QStringLiteral("expression")).toString();
        if (was.isEmpty())
            return false;
        const QString now = changed % 2 ? QStringLiteral("qty >= 1") : QStringLiteral("(%1)").arg(was);
        check.insert(QStringLiteral("expression"), now);
        column.insert(QStringLiteral("check"), check);
        pairs->append({table.value(QStringLiteral("id")).toString(),
                       quarn::model::planner::qualified(table.value(QStringLiteral("schema")).toString(),
                                                        table.value(QStringLiteral("name")).toString()),
                       was, now});
        return true;
    });
}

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
    QList<double> introspection, planning, planningCpu, preview, apply, changing, changingCpu, rules, meaning;
    qsizetype tables = 0;
    QString error;
    // As the server reads a design: the document and the same design as records.
    quarn::model::Design records;
    auto introspect = [&] {
        const QJsonObject design = quarn::model::introspect(db, &error, &records);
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

        // The draft as the server gets it from the browser: the same design, another document.
        const QJsonObject unchanged = QJsonDocument::fromJson(QJsonDocument(design).toJson(QJsonDocument::Compact)).object();
        timer.restart();
        const std::clock_t cpu = std::clock();
        const quarn::model::Plan plan = quarn::model::plan(db, design, unchanged, &records);
        planning.append(timer.nsecsElapsed() / 1e9);
        planningCpu.append(double(std::clock() - cpu) / CLOCKS_PER_SEC);
        if (!plan.error.isEmpty() || !plan.steps.isEmpty()) {
            QTextStream(stderr) << "plan: expected no steps, got " << plan.steps.size() << " " << plan.error << "\n";
            return 1;
        }

        const QJsonObject wanted = withNewField(design);
        timer.restart();
        const QJsonObject previewed = introspect();
        const quarn::model::Plan reviewed = quarn::model::plan(db, previewed, wanted, &records);
        preview.append(timer.nsecsElapsed() / 1e9);
        if (!reviewed.error.isEmpty() || reviewed.steps.size() != 1) {
            QTextStream(stderr) << "preview: expected one step, got " << reviewed.steps.size() << " " << reviewed.error << "\n";
            return 1;
        }

        timer.restart();
        const QJsonObject applying = introspect();
        const quarn::model::Plan applied = quarn::model::plan(db, applying, wanted, &records);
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

        const QJsonObject draft = widened(design);
        timer.restart();
        const std::clock_t changeCpu = std::clock();
        const quarn::model::Plan changes = quarn::model::plan(db, design, draft);
        changing.append(timer.nsecsElapsed() / 1e9);
        changingCpu.append(double(std::clock() - changeCpu) / CLOCKS_PER_SEC);
        if (!changes.error.isEmpty() || changes.steps.size() < kChangedColumns) {
            QTextStream(stderr) << "plan: expected a step per changed column, got " << changes.steps.size() << " "
                                << changes.error << "\n";
            return 1;
        }

        QList<quarn::model::planner::RulePair> pairs;
        const QJsonObject rewritten = reworded(design, &pairs);
        timer.restart();
        const quarn::model::Plan ruled = quarn::model::plan(db, design, rewritten);
        rules.append(timer.nsecsElapsed() / 1e9);
        if (!ruled.error.isEmpty() || ruled.steps.size() != pairs.size()) {
            QTextStream(stderr) << "plan: expected two steps per rule changed in meaning, got " << ruled.steps.size() << " "
                                << ruled.error << "\n";
            return 1;
        }
        timer.restart();
        const QSet<QString> same = quarn::model::planner::sameRules(db, pairs);
        meaning.append(timer.nsecsElapsed() / 1e9);
        if (same.size() != (pairs.size() + 1) / 2) {
            QTextStream(stderr) << "rules: expected half the rules to mean the same, got " << same.size() << "\n";
            return 1;
        }
    }
    QTextStream(stdout) << benchdb::median(introspection) << " " << benchdb::median(planning) << " "
                        << benchdb::median(planningCpu) << " " << benchdb::median(preview) << " "
                        << benchdb::median(apply) << " " << tables << " " << benchdb::median(changing) << " "
                        << benchdb::median(changingCpu) << " " << benchdb::median(rules) << " "
                        << benchdb::median(meaning) << "\n";
    return 0;
}
