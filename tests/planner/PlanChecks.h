#pragma once

#include "DesignEdit.h"
#include "TestDb.h"
#include "model/Compare.h"
#include "model/planner/Diff.h"
#include "model/Introspect.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QTest>

#include <algorithm>
#include <functional>

// Reading plans and editing designs in the words of a test: objects named by their names.
namespace planchecks {

inline QStringList described(const quarn::model::Plan& plan, bool withSql)
{
    QStringList out;
    for (const quarn::model::Step& s : plan.steps)
        out << (s.partOfNext ? "(part of the next) " : "") + (withSql ? s.say + " => " + s.sql : s.say);
    return out;
}

inline QStringList warningTexts(const quarn::model::Plan& plan)
{
    QStringList out;
    for (const QJsonValue& w : plan.warnings)
        out << w["level"].toString() + ": " + w["text"].toString();
    return out;
}

// Runs every step in one transaction, as applying does.
inline bool apply(QSqlDatabase db, const quarn::model::Plan& plan, QString* error)
{
    db.transaction();
    QSqlQuery q(db);
    for (const quarn::model::Step& s : plan.steps) {
        if (!q.exec(s.sql)) {
            *error = s.sql + "\n" + q.lastError().text();
            q.finish();
            db.rollback();
            return false;
        }
    }
    q.finish();
    return db.commit();
}

// "tables/items/columns/qty/unique" becomes "tables/2/columns/1/unique": a segment that is
// not a number nor "+" names the element of that array whose "name" it is.
inline QString byNames(const QJsonObject& document, const QString& path)
{
    QJsonValue node = document;
    QStringList out;
    for (const QString& key : path.split('/')) {
        bool number = false;
        key.toInt(&number);
        QString step = key;
        if (node.isArray() && !number && key != "+") {
            const QJsonArray list = node.toArray();
            for (int i = 0; i < list.size(); ++i)
                if (list.at(i)["name"].toString() == key)
                    step = QString::number(i);
        }
        out << step;
        node = node.isArray() ? node.toArray().at(step.toInt()) : node.toObject().value(step);
    }
    return out.join('/');
}

// The id of "table" or "table.column" in the document.
inline QString idOf(const QJsonObject& document, const QString& name)
{
    const QString table = byNames(document, "tables/" + name.section('.', 0, 0));
    if (!name.contains('.'))
        return designedit::at(document, table + "/id").toString();
    return designedit::at(document, byNames(document, table + "/columns/" + name.section('.', 1)) + "/id").toString();
}

// One edit "path=json" with names in the path and $(table) or $(table.column) in the value
// standing for ids, all looked up in `original`; an empty value removes the object.
// Removals go last in a list of edits, since later paths are counted in the original.
inline QJsonObject edit(const QJsonObject& original, const QJsonObject& document, const QString& change)
{
    const int eq = change.indexOf('=');
    QString value = change.mid(eq + 1);
    static const QRegularExpression ref(QStringLiteral("\\$\\(([^)]*)\\)"));
    for (auto m = ref.match(value); m.hasMatch(); m = ref.match(value))
        value.replace(m.capturedStart(), m.capturedLength(), idOf(original, m.captured(1)));
    const QJsonValue parsed = value.isEmpty() ? QJsonValue(QJsonValue::Undefined)
                                              : QJsonDocument::fromJson(("[" + value + "]").toUtf8()).array().at(0);
    return designedit::set(document, byNames(original, change.left(eq)), parsed);
}

inline QJsonObject edited(const QJsonObject& original, const QStringList& changes)
{
    QJsonObject document = original;
    for (const QString& change : changes)
        document = edit(original, document, change);
    return document;
}

// The columns of a round-trip table: the SQL that makes the database, the edits of its design
// (as `edit` takes them), the steps ("say", or "say => sql" where the SQL matters), the warnings
// ("level: text") and SQL that must answer true once applied (or empty).
inline void roundTripColumns()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("edits");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("warnings");
    QTest::addColumn<QString>("after");
}

using Editing = std::function<QJsonObject(const QJsonObject& original, const QStringList& edits)>;

// One row of a round-trip table, in a fresh database of that name: plans the design edited by
// `editing` against the database and compares steps and warnings. Unless a "stop" warning blocks the
// plan, applies it, checks `after`, and plans again from the database read anew: nothing may
// be left to do.
inline void roundTripRow(const QString& database, const Editing& editing = edited)
{
    QFETCH(QString, setup);
    QFETCH(QStringList, edits);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, warnings);
    QFETCH(QString, after);

    QSqlDatabase db = testdb::fresh(database);
    QVERIFY(testdb::run(db, setup));
    QString error;
    const QJsonObject current = quarn::model::introspect(db, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QJsonObject draft = editing(current, edits);

    const quarn::model::Plan plan = quarn::model::plan(db, current, draft);
    QCOMPARE(plan.error, QString());
    QStringList got = described(plan, true);
    for (int i = 0; i < got.size() && i < steps.size(); ++i)
        if (!steps.at(i).contains(" => "))
            got[i] = got[i].section(" => ", 0, 0);
    QCOMPARE(got, steps);
    QCOMPARE(warningTexts(plan), warnings);
    QCOMPARE(plan.blocked(), std::any_of(warnings.cbegin(), warnings.cend(), [](const QString& w) { return w.startsWith("stop:"); }));
    if (plan.blocked())
        return;  // the database would refuse it, as the warning says

    QVERIFY2(apply(db, plan, &error), qPrintable(error));
    if (!after.isEmpty()) {
        QSqlQuery check(db);
        QVERIFY2(check.exec(after) && check.next(), qPrintable(check.lastError().text()));
        QVERIFY2(check.value(0).toBool(), qPrintable(after));
    }
    const QJsonObject fresh = quarn::model::introspect(db, &error);
    const quarn::model::Plan again = quarn::model::plan(db, fresh, quarn::model::mapOnto(draft, fresh));
    QCOMPARE(again.error, QString());
    QCOMPARE(described(again, true), QStringList());
    QCOMPARE(warningTexts(again), QStringList());
}

} // namespace planchecks
