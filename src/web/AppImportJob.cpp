#include "web/App.h"

#include <QTimer>

namespace quarn {

namespace {

constexpr int kWaitMs = 100;  // how often a waiting import looks whether its turn has come

} // namespace

http::Response importBusy()
{
    return error("An import is running on this database. Wait for it to finish.", 409);
}

QString App::startImport(const User& user, const QString& target, qint64 total, std::function<void(ImportJob&)> work)
{
    auto job = std::make_shared<ImportJob>();
    job->userId = user.id;
    job->target = target;
    job->total = total;
    job->work = std::move(work);
    const QString id = randomToken(12);
    m_jobs.insert(id, job);
    // The request that started it is answered first; the work runs from the event loop.
    QTimer::singleShot(0, &m_jobTimers, [this, id] { runImportJob(id); });
    return id;
}

void App::runImportJob(const QString& id)
{
    const std::shared_ptr<ImportJob> job = m_jobs.value(id);
    if (!job)
        return;
    // The work lets the event loop run between batches, so a second import could start inside
    // the first: it waits instead.
    if (m_importing) {
        QTimer::singleShot(kWaitMs, &m_jobTimers, [this, id] { runImportJob(id); });
        return;
    }
    m_importing = true;
    job->work(*job);
    job->work = nullptr;
    job->done = true;
    m_importing = false;
}

bool App::importRunsOn(int userId, int connectionId) const
{
    const QString name = targetName(userId, connectionId);
    for (const auto& job : m_jobs)
        if (!job->done && job->target == name)
            return true;
    return false;
}

http::Response App::importProgress(const User& user, const http::Request& request)
{
    const QString id = request.query.value(QStringLiteral("job"));
    const auto it = m_jobs.constFind(id);
    if (it == m_jobs.constEnd() || (*it)->userId != user.id)
        return error("There is no such import.", 404);
    const std::shared_ptr<ImportJob> job = *it;
    if (job->done) {
        // The result is told once; the job is then forgotten.
        m_jobs.remove(id);
        return job->answer;
    }
    return http::Response::json({{"ok", true},
                                 {"done", false},
                                 {"table", job->table},
                                 {"copied", job->copied},
                                 {"total", job->total}});
}

http::Response App::importStop(const User& user, const QJsonObject& body)
{
    const auto it = m_jobs.constFind(body.value("job").toString());
    if (it == m_jobs.constEnd() || (*it)->userId != user.id)
        return error("There is no such import.", 404);
    (*it)->stop = true;
    return http::Response::json({{"ok", true}});
}

} // namespace quarn
