/*
 * Reads and stores a request body wherever the server put it: in memory, or in a spooled file.
 * Each function chooses by whether bodyFile is empty.
 */
#include "http/RequestBody.h"

#include <QFile>
#include <QFileInfo>

namespace http {

qint64 bodySize(const Request& request)
{
    return request.bodyFile.isEmpty() ? request.body.size() : QFileInfo(request.bodyFile).size();
}

QByteArray bodyStart(const Request& request, qint64 bytes)
{
    if (request.bodyFile.isEmpty())
        return request.body.left(bytes);
    QFile file(request.bodyFile);
    return file.open(QIODevice::ReadOnly) ? file.read(bytes) : QByteArray();
}

bool saveBody(const Request& request, const QString& path, QString* error)
{
    QFile target(path);
    if (!request.bodyFile.isEmpty()) {
        // A rename where it can, a copy across file systems: never the whole body in memory.
        QFile source(request.bodyFile);
        // When the rename fails, the body file stays where the server put it and its error is
        // passed back.
        if (source.rename(path))
            return true;
        if (error)
            *error = source.errorString();
        return false;
    }
    const bool stored = target.open(QIODevice::WriteOnly) && target.write(request.body) == request.body.size()
        && target.flush();
    if (!stored && error)
        *error = target.errorString();
    return stored;
}

} // namespace http
