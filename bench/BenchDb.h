#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <algorithm>

// What the database benchmarks share: arguments "HOST PORT USER DATABASE RUNS", the
// connection they name, and medians printed the same way.
namespace benchdb {

// Opens the database the arguments name. Returns 0, or the exit code after saying why not.
inline int open(const QStringList& args, const QString& program, QSqlDatabase* db)
{
    if (args.size() != 6) {
        QTextStream(stderr) << "usage: " << program << " HOST PORT USER DATABASE RUNS\n";
        return 2;
    }
    *db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"));
    db->setHostName(args[1]);
    db->setPort(args[2].toInt());
    db->setUserName(args[3]);
    db->setDatabaseName(args[4]);
    if (!db->open()) {
        QTextStream(stderr) << "connect: " << db->lastError().text() << "\n";
        return 1;
    }
    return 0;
}

inline QString median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return QString::number(values[values.size() / 2], 'f', 4);
}

} // namespace benchdb
