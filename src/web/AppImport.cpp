/*
 * Accepts an uploaded Access database file, checks its header, writes it into a fresh folder, and
 * reads its tables with readAccess. The upload is kept in m_uploads under a random token for the
 * import planner. The answer lists each table with its row and field counts so the user can choose
 * what to import. Uploads older than kUploadSeconds are dropped with their folders whenever
 * forgetOldUploads runs, which happens at the start of each upload and import plan.
 */
#include "web/App.h"

#include "model/access/AccessImport.h"
#include "web/UploadFolders.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QStorageInfo>
#include <QUrl>

namespace quarn {

namespace {

// 3 hours, that is 10,800 seconds.
constexpr qint64 kUploadSeconds = 3 * 60 * 60;  // how long an upload waits for its import
constexpr int kMaxFileName = 200;

// "Standard Jet DB" marks an .mdb file, "Standard ACE DB" an .accdb file; nothing else is read.
QString accessKind(const QByteArray& body)
{
    // Bytes 4 to 18 of the file; a shorter body gives a shorter slice, which matches neither mark.
    const QByteArray magic = body.mid(4, 15);
    if (magic == "Standard Jet DB")
        return QStringLiteral("upload.mdb");
    if (magic == "Standard ACE DB")
        return QStringLiteral("upload.accdb");
    return {};
}

// The browser's file name without any folder, as sent through encodeURIComponent.
QString displayName(const QByteArray& header)
{
    const QString name = QUrl::fromPercentEncoding(header);
    // lastIndexOf gives -1 when there is no slash, so mid(0) keeps the whole name. For example,
    // "a%2Fshop.mdb" decodes to "a/shop.mdb" and becomes "shop.mdb", which is then cut to 200
    // characters.
    return name.mid(name.lastIndexOf(QLatin1Char('/')) + 1).left(kMaxFileName);
}

QJsonObject uploadAnswer(const QString& token, const App::Upload& upload)
{
    QJsonArray tables;
    // fields is the number of columns, not the columns themselves.
    for (const QJsonValue& value : upload.model.value("tables").toArray()) {
        const QJsonObject table = value.toObject();
        tables.append(QJsonObject{{"name", table.value("name")},
                                  {"rows", table.value("rows")},
                                  {"fields", table.value("columns").toArray().size()}});
    }
    return {{"ok", true},
            {"token", token},
            {"name", upload.name},
            {"tables", tables},
            {"relationships", upload.model.value("relationships").toArray().size()},
            {"notes", QJsonArray::fromStringList(upload.notes)}};
}

} // namespace

void App::forgetOldUploads()
{
    const QDateTime now = m_now();
    // erase returns the next entry, so the loop advances only in the else branch and skips
    // nothing.
    for (auto it = m_uploads.begin(); it != m_uploads.end();) {
        if (it->at.secsTo(now) > kUploadSeconds) {
            QDir(it->dir).removeRecursively();
            it = m_uploads.erase(it);
        } else {
            ++it;
        }
    }
}

http::Response App::importUpload(const User& user, const http::Request& request)
{
    forgetOldUploads();
    const QString fileName = accessKind(request.body);
    if (fileName.isEmpty())
        return error("That is not a Microsoft Access database (.mdb or .accdb).", 400);

    // The tools are checked before anything is written to disk.
    const model::AccessTools tools{m_mdbBin, m_mdbLib};
    const QString missing = model::missingTools(tools);
    if (!missing.isEmpty())
        return error(missing, 500);

    Upload upload;
    upload.dir = uploads::makeFolder();
    if (upload.dir.isEmpty())
        return error(QStringLiteral("could not make a folder for the file in %1").arg(QDir::tempPath()), 500);
    upload.userId = user.id;
    // The stored file takes the fixed name chosen from the header; the browser's name is kept only
    // for display.
    upload.file = upload.dir + QLatin1Char('/') + fileName;
    upload.name = displayName(request.headers.value("x-file-name"));
    upload.at = m_now();

    QFile file(upload.file);
    // A short write or a failed flush counts as a failure just like a failed open.
    const bool stored = file.open(QIODevice::WriteOnly) && file.write(request.body) == request.body.size()
        && file.flush();
    // The error text is read before close, which could replace it.
    const QString failure = file.errorString();
    file.close();
    if (!stored) {
        // Measured before the part written is removed: a full disk has less room than the file.
        const bool full = QStorageInfo(upload.dir).bytesAvailable() < request.body.size();
        QDir(upload.dir).removeRecursively();
        if (full)
            return error(QStringLiteral("There is not enough room in %1 for the file.").arg(QDir::tempPath()), 507);
        return error("could not store the file: " + failure, 500);
    }

    QString why;
    upload.model = model::readAccess(tools, upload.file, QStringLiteral("public"), &upload.notes, &why);
    // A file with no tables is removed with its folder; why, when readAccess set it, explains the
    // refusal.
    if (upload.model.value("tables").toArray().isEmpty()) {
        QDir(upload.dir).removeRecursively();
        return error(why.isEmpty() ? QStringLiteral("No tables were found in the file.") : why, 400);
    }

    const QString token = randomToken(18);
    const QJsonObject answer = uploadAnswer(token, upload);
    m_uploads.insert(token, upload);
    qInfo("user %s uploaded the Access file %s (%lld bytes)", qPrintable(user.name), qPrintable(upload.name),
          qlonglong(request.body.size()));
    return http::Response::json(answer);
}

} // namespace quarn
