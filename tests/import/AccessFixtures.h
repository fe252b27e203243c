#pragma once

#include <QFile>
#include <QString>
#include <QTest>

// The sample Access files and stand-in mdbtools programs that the import tests share.
namespace accesstest {

inline QString fixture(const QString& name)
{
    return QStringLiteral(QUARN_FIXTURES_DIR "/access/") + name;
}

// The shop sample in both formats, as the rows of a data table with the column "file".
inline void shopFiles()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("mdb") << "shop.mdb";
    QTest::newRow("accdb") << "shop.accdb";
}

// Writes an executable bash script `name` into `dir`, standing in for an mdbtools program.
inline void writeProgram(const QString& dir, const QString& name, const QByteArray& body)
{
    QFile file(dir + "/" + name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/bash\n" + body);
    file.close();
    QVERIFY(file.setPermissions(file.permissions() | QFile::ExeOwner));
}

} // namespace accesstest
