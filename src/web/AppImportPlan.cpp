#include "web/App.h"

#include "common/Db.h"
#include "model/access/AccessImport.h"
#include "model/SingleStatement.h"
#include "model/access/ImportKeys.h"
#include "model/access/SqlNames.h"
#include "model/planner/Diff.h"
#include "web/OpenDatabase.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QLocale>
#include <QSet>
#include <QSqlError>

namespace quarn {

namespace {

const QString kSchema = QStringLiteral("public");
constexpr qint64 kEventsMs = 20; // the longest a copy keeps other requests waiting

bool isRelationship(const model::Step& step)
{
    return step.kind == model::StepKind::AddRelationship;
}

QString grouped(qint64 number)
{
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

// `sqlNames`: the file's names made into names PostgreSQL takes without quotes. The tables are
// chosen by the names the upload listed.
Draft importDraft(const QJsonObject& current, const QJsonObject& file, const QJsonArray& chosenNames,
                  const QString& database, bool sqlNames)
{
    QSet<QString> chosen;
    for (const QJsonValue& name : chosenNames)
        chosen.insert(name.toString());
    QSet<QString> existing;
    for (const QJsonValue& value : current.value("tables").toArray()) {
        const QJsonObject table = value.toObject();
        if (table.value("schema").toString() == kSchema)
            existing.insert(table.value("name").toString());
    }

    Draft draft;
    QJsonArray tables = current.value("tables").toArray();
    QSet<QString> importedIds;
    const QJsonObject source = sqlNames ? model::withSqlNames(file) : file;
    const QJsonArray listed = file.value("tables").toArray();
    const QJsonArray named = source.value("tables").toArray();
    for (qsizetype i = 0; i < listed.size(); ++i) {
        const QJsonObject table = named.at(i).toObject();
        const QString name = table.value("name").toString();
        if (!chosen.contains(listed.at(i).toObject().value("name").toString()))
            continue;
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
    for (const QJsonValue& value : source.value("relationships").toArray()) {
        const QJsonObject relationship = value.toObject();
        if (importedIds.contains(relationship.value("from").toObject().value("table").toString())
            && importedIds.contains(relationship.value("to").toObject().value("table").toString()))
            relationships.append(relationship);
    }
    draft.design = current;
    draft.design.insert("tables", tables);
    draft.design.insert("relationships", relationships);
    return draft;
}

// The import in the order it runs: the tables without their keys, the rows, then each key
// and each relationship on its own, so that one the rows break is left out alone.
struct ImportSteps {
    model::Plan plan;  // every statement in that order, with the warnings of the whole design
    QList<model::Step> tables;
    QList<model::KeyStep> keys;
    QList<model::Step> relationships;
};

ImportSteps importSteps(const QSqlDatabase& db, const QJsonObject& current, const Draft& draft)
{
    ImportSteps out;
    const model::Plan whole = model::plan(db, current, draft.design);
    if (!whole.error.isEmpty()) {
        out.plan.error = whole.error;
        return out;
    }
    QJsonObject bare = draft.design;
    QJsonArray tables = current.value("tables").toArray();
    for (const QJsonValue& value : draft.imported) {
        tables.append(model::withoutKeys(value.toObject()));
        out.keys += model::keySteps(kSchema, value.toObject());
    }
    bare.insert("tables", tables);
    bare.insert("relationships", current.value("relationships"));
    const model::Plan first = model::plan(db, current, bare);
    if (!first.error.isEmpty()) {
        out.plan.error = first.error;
        return out;
    }
    out.tables = first.steps;
    for (const model::Step& step : whole.steps)
        if (isRelationship(step))
            out.relationships.append(step);

    out.plan.steps = out.tables;
    for (const model::KeyStep& key : out.keys)
        out.plan.steps.append(key.step);
    out.plan.steps += out.relationships;
    out.plan.warnings = whole.warnings;
    return out;
}

// The plan as the user reviews it, with the copy steps where the rows are copied on apply.
// `review` is steps.plan with what each step locks and does: the tables' steps, then the keys',
// then the relationships'.
QJsonObject preview(const ImportSteps& steps, const model::Plan& review, const QByteArray& hash,
                    const QJsonArray& imported, bool data, const QStringList& notes)
{
    QJsonArray list;
    qsizetype next = 0;
    const auto add = [&](const QString& tail) {
        QJsonObject shown = model::stepJson(review.steps.value(next++));
        if (!tail.isEmpty())
            shown.insert("say", shown.value("say").toString() + tail);
        list.append(shown);
    };
    for (qsizetype i = 0; i < steps.tables.size(); ++i)
        add(QString());
    if (data) {
        for (const QJsonValue& value : imported) {
            const QJsonObject table = value.toObject();
            const qint64 rows = table.value("rows").toInteger();
            if (rows > 0)
                list.append(QJsonObject{
                    {"say", QStringLiteral("Copy %1 rows into %2").arg(grouped(rows), table.value("name").toString())},
                    {"sql", ""},
                    {"locks", "blocks nothing else"},
                    {"work", "writes rows into a table new in this change"}});
        }
    }
    for (qsizetype i = 0; i < steps.keys.size(); ++i)
        add(QStringLiteral(" (left out if the file's rows break it)"));
    for (qsizetype i = 0; i < steps.relationships.size(); ++i)
        add(QStringLiteral(" (left out if the old rows break it)"));

    QJsonArray warnings;
    for (const QString& note : notes)
        warnings.append(model::warning(model::WarningLevel::Info, note));
    for (const QJsonValue& warning : review.warnings)
        warnings.append(warning);

    QJsonObject answer = review.toJson();
    answer.insert("steps", list);
    answer.insert("hash", QString::fromLatin1(hash));
    answer.insert("warnings", warnings);
    return answer;
}

// What one apply did inside its transaction; `stop` set means it must be rolled back.
struct Outcome {
    qint64 rows = 0;
    QStringList leftOut;
    QStringList emptied;
    QString stop;
    QString stopSql;  // the statement that failed, when one did
};

// Hears the table being copied and its rows so far; false stops the import.
using Progress = std::function<bool(const QString& table, qint64 rows)>;

// Copies every imported table's rows, then moves each AutoNumber's sequence above the
// largest copied value so that new rows do not collide with old ones.

bool copyRows(const model::AccessTools& tools, const QString& file, QSqlDatabase db, const QJsonArray& tables,
              const Progress& progress, Outcome* out)
{
    for (const QJsonValue& value : tables) {
        const QJsonObject table = value.toObject();
        const QString name = table.value("name").toString();
        qint64 copied = 0;
        const auto rows = [&](qint64 done) { return progress(name, done); };
        if (!model::copyAccessRows(tools, file, db, kSchema, table, &copied, &out->emptied, &out->stop, rows)) {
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

// Runs the import's steps. A key or relationship that the rows break is rolled back to its
// own savepoint and reported; anything else stops the import.
Outcome runImport(const model::AccessTools& tools, const QString& file, QSqlDatabase db, const ImportSteps& steps,
                  const QJsonArray& tables, bool data, const Progress& progress)
{
    Outcome out;
    QString message;
    const auto stop = [&](const model::Step& step) {
        out.stop = QStringLiteral("PostgreSQL stopped at \u201c%1\u201d: %2").arg(step.say, message);
        out.stopSql = step.sql;
    };
    // True when the step ran; false with `reason` set when the rows break it and it was rolled
    // back; false with out.stop set when the import cannot go on.
    int savepoints = 0;
    const auto tryStep = [&](const model::Step& step, QString* reason) {
        const QString savepoint = QStringLiteral("quarn_step_%1").arg(++savepoints);
        if (!model::runStatement(db, "SAVEPOINT " + savepoint, nullptr, &message)) {
            stop(step);
            return false;
        }
        if (model::runStatement(db, step.sql, nullptr, reason))
            return true;
        if (!model::runStatement(db, "ROLLBACK TO SAVEPOINT " + savepoint, nullptr, &message))
            stop(step);
        return false;
    };

    for (const model::Step& step : steps.tables) {
        if (!model::runStatement(db, step.sql, nullptr, &message)) {
            stop(step);
            return out;
        }
    }
    if (data && !copyRows(tools, file, db, tables, progress, &out))
        return out;
    for (const model::KeyStep& key : steps.keys) {
        QString reason;
        if (!tryStep(key.step, &reason)) {
            if (!out.stop.isEmpty())
                return out;
            out.leftOut.append(model::leftOutNote(key, reason));
        }
    }
    for (const model::Step& step : steps.relationships) {
        QString reason;
        if (!tryStep(step, &reason)) {
            if (!out.stop.isEmpty())
                return out;
            out.leftOut.append(step.say + QStringLiteral(": ") + reason);
        }
    }
    return out;
}

} // namespace

http::Response App::importPlan(const User& user, const QJsonObject& body, bool apply)
{
    forgetOldUploads();
    const QString token = body.value("token").toString();
    const auto upload = m_uploads.constFind(token);
    if (upload == m_uploads.constEnd() || upload->userId != user.id)
        return error("The uploaded file is no longer here. Choose it again.", 404);
    QString why;
    const OpenDesign open = openDesign(target(user, body.value("connection").toInt(), &why), why);
    if (open.failure)
        return *open.failure;
    QSqlDatabase db = open.db;
    const QJsonObject& current = open.design;

    const Draft draft = importDraft(current, upload->model, body.value("tables").toArray(), db.databaseName(),
                                    body.value("sqlNames").toBool(false));
    if (!draft.refusal.isEmpty())
        return error(draft.refusal, 400);
    const QString lostWhile = apply ? QStringLiteral("importing; nothing was imported")
                                    : QStringLiteral("planning the import; nothing was changed");
    const ImportSteps steps = importSteps(db, current, draft);
    if (const auto lost = lostConnection(db, lostWhile))
        return *lost;
    const model::Plan& plan = steps.plan;
    if (!plan.error.isEmpty())
        return error(plan.error, 400);
    const bool data = body.value("data").toBool(true);
    const QByteArray hash = plan.hash() + (data ? "+data" : "");
    if (!apply) {
        model::Plan review = plan;
        annotateForReview(db, review, body);
        return http::Response::json(preview(steps, review, hash, draft.imported, data, upload->notes));
    }

    if (body.value("hash").toString() != QString::fromLatin1(hash))
        return error("The database changed since the preview. Look at the import again before applying.", 409);
    if (plan.blocked())
        return error("Some changes cannot be applied. See the warnings.", 400);
    const model::AccessTools tools{m_mdbBin, m_mdbLib};
    const QString missing = data ? model::missingTools(tools) : QString();
    if (!missing.isEmpty())
        return error(missing, 500);
    if (!beginChanges(db))
        return lostConnection(db, lostWhile).value_or(error(shortError(db.lastError().text()), 500));

    qint64 total = 0;
    if (data)
        for (const QJsonValue& table : draft.imported)
            total += table.toObject().value("rows").toInteger();
    const QString file = upload->file;
    const QString from = upload->name;
    const QString connection = db.connectionName();
    const QJsonArray imported = draft.imported;
    const User who = user;
    const int connectionId = body.value("connection").toInt();
    const QJsonArray shown = preview(steps, plan, hash, draft.imported, data, {}).value("steps").toArray();
    const QDateTime started = m_now();
    const QString id = startImport(user, connection, total, [=](ImportJob& job) {
        QElapsedTimer took;
        took.start();
        const auto finish = [&](const http::Response& answer) {
            job.answer = answer;
            recordApply(who, connectionId, QSqlDatabase::database(connection, false).databaseName(), QStringLiteral("import"),
                        shown, hash, started, took.elapsed(), answer);
        };
        QSqlDatabase db = QSqlDatabase::database(connection, false);
        qint64 before = 0; // rows of the tables already copied
        QString current;
        QElapsedTimer sinceEvents;
        sinceEvents.start();
        const auto progress = [&](const QString& table, qint64 rows) {
            if (table != current) {
                before = job.copied;
                current = table;
            }
            job.table = table;
            job.copied = before + rows;
            // Let the server answer other requests now and then while the rows stream in.
            if (sinceEvents.elapsed() >= kEventsMs) {
                QCoreApplication::processEvents();
                sinceEvents.restart();
            }
            return !job.stop;
        };
        const Outcome out = runImport(tools, file, db, steps, imported, data, progress);
        if (job.stop || !out.stop.isEmpty()) {
            db.rollback();
            if (const auto lost = lostConnection(db, lostWhile)) {
                finish(*lost);
                return;
            }
            QJsonObject answer{{"ok", false}, {"done", true},
                               {"error", job.stop ? QStringLiteral("The import was stopped. Nothing was imported.")
                                                  : QStringLiteral("Nothing was imported. ") + out.stop}};
            if (!out.stopSql.isEmpty() && !job.stop)
                answer.insert("sql", out.stopSql);
            finish(http::Response::json(answer, job.stop ? 409 : 400));
            return;
        }
        if (!db.commit()) {
            finish(lostConnection(db, QStringLiteral("committing; look at the database to see whether the import was made"))
                       .value_or(error("Nothing was imported: " + shortError(db.lastError().text()), 500)));
            return;
        }
        qInfo("user %s imported %lld tables and %lld rows from %s into %s", qPrintable(who.name),
              qlonglong(imported.size()), qlonglong(out.rows), qPrintable(from), qPrintable(db.databaseName()));
        const auto kept = m_uploads.constFind(token);
        if (kept != m_uploads.constEnd()) {
            QDir(kept->dir).removeRecursively();
            m_uploads.remove(token);
        }
        finish(http::Response::json({{"ok", true},
                                     {"done", true},
                                     {"tables", imported.size()},
                                     {"rows", out.rows},
                                     {"leftOut", QJsonArray::fromStringList(out.leftOut)},
                                     {"emptied", QJsonArray::fromStringList(out.emptied)}}));
    });
    return http::Response::json({{"ok", true}, {"job", id}, {"total", total}});
}

} // namespace quarn
