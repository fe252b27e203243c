#pragma once

#include "model/access/AccessTools.h"

#include <QJsonObject>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <functional>

// Bringing a Microsoft Access file into PostgreSQL through the mdbtools programs.
namespace quarn::model {

constexpr int kBatch = 500; // the most rows in one INSERT statement

// Reads the design of the Access file at `file` into a design document in which every
// object is new and every table lives in `schema`. What cannot be carried over is told in
// `notes`, in the order it arises. Returns an empty object when the tables cannot be listed;
// a document without tables comes with the error "No tables were found in the file.".
QJsonObject readAccess(const AccessTools& tools, const QString& file, const QString& schema,
                       QStringList* notes = nullptr, QString* error = nullptr);

// Copies every row of the Access table behind `table` (a table object from readAccess)
// into schema.name on `db`, inside the caller's transaction, in INSERT statements of at
// most kBatch rows. Dates mdbtools cannot read become NULL and are told in `warnings`.
// On failure the batches already sent stay in the transaction; the caller rolls back.
// `progress`, when set, hears the rows sent so far while the copy runs; when it returns false
// the copy stops and fails with "Stopped.".
using CopyProgress = std::function<bool(qint64 rows)>;
bool copyAccessRows(const AccessTools& tools, const QString& file, QSqlDatabase db,
                    const QString& schema, const QJsonObject& table, qint64* copied = nullptr,
                    QStringList* warnings = nullptr, QString* error = nullptr,
                    const CopyProgress& progress = {});

// Notes for the dates of `table` (a table object from readAccess) that mdbtools cannot read
// and that the copy will leave empty, one per field, from a full export of its rows.
QStringList unreadableDates(const AccessTools& tools, const QString& file, const QJsonObject& table,
                            QString* error = nullptr);

} // namespace quarn::model
