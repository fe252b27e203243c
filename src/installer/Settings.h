#pragma once

#include <QMetaType>
#include <QString>

namespace installer {

// What the front ends collect and the engine installs from.
struct Settings {
    QString dir;              // install folder, absolute and cleaned
    int port = 8096;          // the server's web port
    QString host;             // PostgreSQL socket folder or host name
    QString user;
    QString password;         // may be empty: socket sign-in as oneself
    QString dbname;           // the server's own database
    int pgPort = 5432;
    QString account;          // the first sign-in
    QString accountPassword;
    bool update = false;      // the folder holds an installation already
};

// The result of checking PostgreSQL with a set of connection settings.
struct Probe {
    bool ok = false;          // connected and queried
    QString version;          // first word of server_version
    bool canCreate = false;   // the user may create databases
    bool exists = false;      // the named database is there
    QString error;            // why not ok
};

} // namespace installer

Q_DECLARE_METATYPE(installer::Settings)
