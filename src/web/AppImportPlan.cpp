/*
 * Plans and applies the import of chosen tables from an uploaded Access file into the public
 * schema of a live database. importDraft adds the chosen tables, and the relationships among them,
 * to the live design, and model::plan turns the difference into steps. preview shows those steps
 * with the row copies in place, under a hash that ends in "+data" when rows are copied. On apply
 * the hash must match. runImport then runs the steps in one transaction, copying rows before the
 * first relationship. A relationship the rows break is undone to its savepoint and reported; any
 * other failure rolls everything back. On success the upload's folder and token are discarded, so
 * a token serves one import.
 */
#include "web/App.h"

#include "common/Db.h"
#include "model/access/AccessImport.h"
#include "model/SingleStatement.h"
#include "model/planner/Diff.h"
#include "web/OpenDatabase.h"

#include <QDir>
#include <QJsonArray>
#include <QLocale>
#include <QSet>
#include <QSqlError>

namespace quarn {

namespace {

const QString kSchema = QStringLiteral("public");

bool isRelationship(const model::Step& step)
{
    // A step counts as a relationship when its SQL contains " FOREIGN KEY ("; runImport and
    // preview both rely on this test.
    return step.sql.contains(QLatin1String(" FOREIGN KEY ("));
}

QString grouped(qint64 number)
{
    // A fixed locale gives "1,234,567" for 1234567 whatever the server's locale.
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(number);
}

QString qualified(const QJsonObject& table)
{
    return db::ident(kSchema) + QLatin1Char('.') + db::ident(table.value("name").toString());
}

// The live design with the chosen tables of the file added, and the relationships among them.
struct Draft {
    QJsonObject design;
    QJsonArray imported;  // the table objects from the file, in file order
    QString refusal;      // why nothing can be planned
};

Draft importDraft(const QJsonObject& current, const QJsonObject& file, const QJsonArray& chosenNames,
                  const QString& database)
{
    QSet<QString> chosen;
    for (const QJsonValue& name : chosenNames)
        chosen.insert(name.toString());
    // Only names in the public schema can clash, since imports go there.
    QSet<QString> existing;
    for (const QJsonValue& value : current.value("tables").toArray()) {
        const QJsonObject table = value.toObject();
        if (table.value("schema").toString() == kSchema)
            existing.insert(table.value("name").toString());
    }

    Draft draft;
    QJsonArray tables = current.value("tables").toArray();
    // The ids of imported tables select the relationships whose ends were both imported; one that
    // reaches a table left out of the choice is dropped.
    QSet<QString> importedIds;
    for (const QJsonValue& value : file.value("tables").toArray()) {
        const QJsonObject table = value.toObject();
        const QString name = table.value("name").toString();
        if (!chosen.contains(name))
            continue;
        // The first chosen name that already exists refuses the whole draft.
        if (existing.contains(name)) {
            draft.refusal = QStringLiteral("%1 already has a table called %2. Leave that one out, or rename the "
                                           "existing table first.")
                                .arg(database, name);
            return draft;
        }
        tables.append(table);
        draft.imported.append(table);
        importedIds.insert(table.value("id").toString());
    }
    if (draft.imported.isEmpty()) {
        draft.refusal = QStringLiteral("Choose at least one table to import.");
        return draft;
    }

    QJsonArray relationships = current.value("relationships").toArray();
    for (const QJsonValue& value : file.value("relationships").toArray()) {
        const QJsonObject relationship = value.toObject();
        if (importedIds.contains(relationship.value("from").toObject().value("table").toString())
            && importedIds.contains(relationship.value("to").toObject().value("table").toString()))
            relationships.append(relationship);
    }
    // The draft is the live design with its tables and relationships lists replaced by the
    // extended ones.
    draft.design = current;
    draft.design.insert("tables", tables);
    draft.design.insert("relationships", relationships);
    return draft;
}

// The plan as the user reviews it: the copy steps stand where the rows are copied on apply,
// just before the first relationship, which is the first thing the old rows can break.
QJsonObject preview(const model::Plan& plan, const QByteArray& hash, const QJsonArray& imported, bool data,
                    const QStringList& notes)
{
    QJsonArray copies;
    if (data) {
        for (const QJsonValue& value : imported) {
            const QJsonObject table = value.toObject();
            const qint64 rows = table.value("rows").toInteger();
            // Tables with zero or missing rows get no copy step.
            if (rows > 0)
                copies.append(QJsonObject{
                    {"say", QStringLiteral("Copy %1 rows into %2").arg(grouped(rows), table.value("name").toString())},
                    {"sql", ""}});
        }
    }
    QJsonArray steps;
    bool copiesPlaced = false;
    for (const model::Step& step : plan.steps) {
        QString say = step.say;
        // For example, the steps create A, create B and A's foreign key to B are shown as create
        // A, create B, the copies, then the foreign key.
        if (isRelationship(step)) {
            say += QStringLiteral(" (left out if the old rows break it)");
            if (!copiesPlaced) {
                for (const QJsonValue& copy : copies)
                    steps.append(copy);
                copiesPlaced = true;
            }
        }
        steps.append(QJsonObject{{"say", say}, {"sql", step.sql}});
    }
    // Without any relationship the copies go last, as runImport copies after all steps.
    if (!copiesPlaced)
        for (const QJsonValue& copy : copies)
            steps.append(copy);

    QJsonArray warnings;
    for (const QString& note : notes)
        warnings.append(QJsonObject{{"level", "info"}, {"text", note}});
    for (const QJsonValue& warning : plan.warnings)
        warnings.append(warning);

    // The rest of the plan's JSON is kept, and steps, hash and warnings are replaced; the upload's
    // notes come first as info warnings.
    QJsonObject answer = plan.toJson();
    answer.insert("steps", steps);
    answer.insert("hash", QString::fromLatin1(hash));
    answer.insert("warnings", warnings);
    return answer;
}

// What one apply did inside its transaction; `stop` set means it must be rolled back.
struct Outcome {
    // Rows copied across all tables.
    qint64 rows = 0;
    // One text per relationship the copied rows broke.
    QStringList leftOut;
    // Filled by copyAccessRows.
    QStringList emptied;
    QString stop;
    QString stopSql;  // the statement that failed, when one did
};

// Copies every imported table's rows, then moves each AutoNumber's sequence above the
// largest copied value so that new rows do not collide with old ones.
bool copyRows(const model::AccessTools& tools, const QString& file, QSqlDatabase db, const QJsonArray& tables,
              Outcome* out)
{
    for (const QJsonValue& value : tables) {
        const QJsonObject table = value.toObject();
        qint64 copied = 0;
        // copyAccessRows may fill out->stop itself; the fallback below covers a failure that left
        // it empty.
        if (!model::copyAccessRows(tools, file, db, kSchema, table, &copied, &out->emptied, &out->stop)) {
            if (out->stop.isEmpty())  // a failure must stop the import even when it came without words
                out->stop = QStringLiteral("Copying the rows of %1 stopped.").arg(table.value("name").toString());
            return false;
        }
        out->rows += copied;
        for (const QJsonValue& column : table.value("columns").toArray()) {
            const QJsonObject col = column.toObject();
            if (!col.value("autoNumber").toBool())
                continue;
            const QString name = col.value("name").toString();
            // setval with false makes the next value exactly the one given: a largest copied value
            // of 41 gives 42 next, and an empty table gives 1.
            const QString sql = QStringLiteral("SELECT setval(pg_get_serial_sequence(%1, %2), coalesce(max(%3), 0) + 1, "
                                               "false) FROM %4")
                                    .arg(db::literal(qualified(table)), db::literal(name), db::ident(name),
                                         qualified(table));
            if (!model::runStatement(db, sql, nullptr, &out->stop)) {
                out->stopSql = sql;
                return false;
            }
        }
    }
    return true;
}

// Runs the plan with the rows copied before the first relationship. A relationship that the
// rows break is rolled back to its own savepoint and reported; anything else stops the import.
Outcome runImport(const model::AccessTools& tools, const QString& file, QSqlDatabase db, const model::Plan& plan,
                  const QJsonArray& tables, bool data)
{
    Outcome out;
    // With no data there is nothing to copy, so copied starts true.
    bool copied = !data;
    int savepoints = 0;
    for (const model::Step& step : plan.steps) {
        QString message;
        const auto stop = [&] {
            out.stop = QStringLiteral("PostgreSQL stopped at \u201c%1\u201d: %2").arg(step.say, message);
            out.stopSql = step.sql;
        };
        if (!isRelationship(step)) {
            if (!model::runStatement(db, step.sql, nullptr, &message)) {
                stop();
                return out;
            }
            continue;
        }
        if (!copied) {
            copied = true;
            if (!copyRows(tools, file, db, tables, &out))
                return out;
        }
        // Each relationship gets its own numbered savepoint, so undoing one keeps the earlier
        // steps and copies.
        const QString savepoint = QStringLiteral("quarn_rel_%1").arg(++savepoints);
        if (!model::runStatement(db, "SAVEPOINT " + savepoint, nullptr, &message)) {
            stop();
            return out;
        }
        if (model::runStatement(db, step.sql, nullptr, &message))
            continue;
        // The transaction goes on after a relationship is rolled back to its savepoint; only the
        // report remains.
        out.leftOut.append(step.say + QStringLiteral(": ") + message);
        if (!model::runStatement(db, "ROLLBACK TO SAVEPOINT " + savepoint, nullptr, &message)) {
            stop();
            return out;
        }
    }
    // With no relationship in the plan, the rows are copied after all steps; a failure is carried
    // in out.stop, which importPlan checks.
    if (!copied)
        copyRows(tools, file, db, tables, &out);
    return out;
}

} // namespace

http::Response App::importPlan(const User& user, const QJsonObject& body, bool apply)
{
    forgetOldUploads();
    const QString token = body.value("token").toString();
    const auto upload = m_uploads.constFind(token);
    // A token of another user is answered as if it were gone.
    if (upload == m_uploads.constEnd() || upload->userId != user.id)
        return error("The uploaded file is no longer here. Choose it again.", 404);
    QString why;
    const OpenDesign open = openDesign(target(user, body.value("connection").toInt(), &why), why);
    if (open.failure)
        return *open.failure;
    QSqlDatabase db = open.db;
    const QJsonObject& current = open.design;

    const Draft draft = importDraft(current, upload->model, body.value("tables").toArray(), db.databaseName());
    if (!draft.refusal.isEmpty())
        return error(draft.refusal, 400);
    const QString lostWhile = apply ? QStringLiteral("importing; nothing was imported")
                                    : QStringLiteral("planning the import; nothing was changed");
    // The draft differs from the live design only by the imported tables and their relationships,
    // so those are what the plan creates.
    const model::Plan plan = model::plan(db, current, draft.design);
    if (const auto lost = lostConnection(db, lostWhile))
        return *lost;
    if (!plan.error.isEmpty())
        return error(plan.error, 400);
    // data defaults to true when the body leaves it out.
    const bool data = body.value("data").toBool(true);
    // Appending "+data" makes a preview with copies and one without give different hashes, so
    // switching data between preview and apply gets the 409 below.
    const QByteArray hash = plan.hash() + (data ? "+data" : "");
    if (!apply)
        return http::Response::json(preview(plan, hash, draft.imported, data, upload->notes));

    if (body.value("hash").toString() != QString::fromLatin1(hash))
        return error("The database changed since the preview. Look at the import again before applying.", 409);
    if (plan.blocked())
        return error("Some changes cannot be applied. See the warnings.", 400);
    const model::AccessTools tools{m_mdbBin, m_mdbLib};
    // The tools are needed only when rows are copied.
    const QString missing = data ? model::missingTools(tools) : QString();
    if (!missing.isEmpty())
        return error(missing, 500);
    if (!beginChanges(db))
        return lostConnection(db, lostWhile).value_or(error(shortError(db.lastError().text()), 500));
    const Outcome out = runImport(tools, upload->file, db, plan, draft.imported, data);
    if (!out.stop.isEmpty()) {
        // Any stop undoes every step and copy.
        db.rollback();
        if (const auto lost = lostConnection(db, lostWhile))
            return *lost;
        QJsonObject answer{{"ok", false}, {"error", QStringLiteral("Nothing was imported. ") + out.stop}};
        if (!out.stopSql.isEmpty())
            answer.insert("sql", out.stopSql);
        return http::Response::json(answer, 400);
    }
    if (!db.commit()) {
        return lostConnection(db, QStringLiteral("committing; look at the database to see whether the import was made"))
            .value_or(error("Nothing was imported: " + shortError(db.lastError().text()), 500));
    }

    qInfo("user %s imported %lld tables and %lld rows from %s into %s", qPrintable(user.name),
          qlonglong(draft.imported.size()), qlonglong(out.rows), qPrintable(upload->name),
          qPrintable(db.databaseName()));
    // The upload is discarded only after a commit; on failure it stays so the import can be tried
    // again.
    QDir(upload->dir).removeRecursively();
    m_uploads.remove(token);
    return http::Response::json({{"ok", true},
                                 {"tables", draft.imported.size()},
                                 {"rows", out.rows},
                                 {"leftOut", QJsonArray::fromStringList(out.leftOut)},
                                 {"emptied", QJsonArray::fromStringList(out.emptied)}});
}

} // namespace quarn
