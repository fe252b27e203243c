/*
 * Starts the quarn web server or, given --add-user or --set-password, runs that one account
 * command and exits. It reads the INI file named by --config, then opens and migrates the database
 * before either path, since both need its tables. The account commands take the password from the
 * first line of standard input and store only its hash. Otherwise it removes leftover upload
 * folders, hands every request to the App through an http::Server bound to the loopback address,
 * and runs the Qt event loop until the process is stopped.
 */
#include "common/Db.h"
#include "common/Password.h"
#include "http/HttpServer.h"
#include "web/App.h"
#include "web/UploadFolders.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QSettings>
#include <QSqlQuery>
#include <QTextStream>
#include <QVariant>

#include <cstdio>

namespace {

// Body limit for ordinary requests (4 MiB); requests that the App accepts as large get the import
// limit set below instead.
constexpr qint64 kMaxBody = 4 * 1024 * 1024;
constexpr int kMinPassword = 12;

// The first line of standard input, without its line end; the rest is not read.
QString readPasswordLine()
{
    QTextStream in(stdin);
    return in.readLine();
}

bool passwordLongEnough(const QString& password)
{
    if (password.size() >= kMinPassword)
        return true;
    // The message spells out the number, so a change to kMinPassword needs a change here too.
    std::fprintf(stderr, "the password needs at least 12 characters\n");
    return false;
}

int addUser(const QString& name)
{
    const QString password = readPasswordLine();
    if (!passwordLongEnough(password))
        return 1;
    QSqlQuery insert;
    // The name is stored as given, while setPassword finds a sign-in by comparing lowercased
    // names.
    insert.prepare(QStringLiteral("INSERT INTO quarn.users (username, password_hash) VALUES (?, ?)"));
    insert.addBindValue(name);
    insert.addBindValue(quarn::password::hash(password));
    if (!quarn::db::exec(insert))
        return 1;
    std::printf("created %s\n", name.toLocal8Bit().constData());
    return 0;
}

int setPassword(const QString& name)
{
    const QString password = readPasswordLine();
    if (!passwordLongEnough(password))
        return 1;
    QSqlQuery update;
    update.prepare(QStringLiteral(
        "UPDATE quarn.users SET password_hash = ? WHERE lower(username) = lower(?) RETURNING id"));
    update.addBindValue(quarn::password::hash(password));
    update.addBindValue(name);
    // A name that matches no row still executes without error but returns no RETURNING row, so
    // next() is false; a failed statement takes this path too and prints the same message.
    if (!quarn::db::exec(update) || !update.next()) {
        std::fprintf(stderr, "there is no sign-in called %s\n", name.toLocal8Bit().constData());
        return 1;
    }
    // Deleting every session of the user is what signs it out everywhere, as the option's help
    // text promises.
    QSqlQuery signOut;
    signOut.prepare(QStringLiteral("DELETE FROM quarn.sessions WHERE user_id = ?"));
    // Column 0 is the id from the RETURNING clause of the update.
    signOut.addBindValue(update.value(0).toInt());
    quarn::db::exec(signOut);
    std::printf("new password set for %s\n", name.toLocal8Bit().constData());
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quarn"));
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1"));

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption configOption({"c", "config"}, "Configuration file.", "file",
                                          "/etc/quarnel/quarnel.ini");
    const QCommandLineOption addUserOption(
        "add-user", "Create a sign-in; its password is the first line on standard input.", "name");
    const QCommandLineOption setPasswordOption(
        "set-password",
        "Give a sign-in a new password (first line on standard input) and sign it out everywhere.",
        "name");
    parser.addOptions({configOption, addUserOption, setPasswordOption});
    // process() handles --help and --version itself and ends the program there.
    parser.process(app);

    const QString configPath = parser.value(configOption);
    // Without --config the default path is used, so a missing default file also stops the program
    // here.
    if (!QFile::exists(configPath)) {
        std::fprintf(stderr, "no configuration file %s\n", configPath.toLocal8Bit().constData());
        return 1;
    }
    const QSettings settings(configPath, QSettings::IniFormat);
    if (!quarn::db::open(settings) || !quarn::db::migrate())
        return 1;

    // --set-password is tested first, so when both options are given only it runs.
    if (parser.isSet(setPasswordOption))
        return setPassword(parser.value(setPasswordOption));
    if (parser.isSet(addUserOption))
        return addUser(parser.value(addUserOption));

    if (const int removed = quarn::uploads::removeLeftBehind())
        qInfo("removed %d upload folders left behind by a server that stopped", removed);
    quarn::App web(settings);
    http::Server server([&web](const http::Request& request) { return web.handle(request); }, &app,
                        kMaxBody);
    // The setting is in MiB and the shift by 20 turns it into bytes: the default 512 gives
    // 536870912.
    const qint64 uploadLimit = settings.value("import/max_mb", 512).toLongLong() << 20;
    server.allowLargeBodies(uploadLimit, [&web](const http::Request& request) { return web.takesLargeBody(request); });
    const quint16 port = quint16(settings.value("web/port", 8096).toUInt());
    if (!server.listen(QHostAddress::LocalHost, port)) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%u\n", unsigned(port));
        return 1;
    }
    std::printf("quarn %s on http://127.0.0.1:%u\n", "0.1", unsigned(port));
    // The flush makes the line appear at once when standard output is a pipe and not a terminal.
    std::fflush(stdout);
    return app.exec();
}
