#include "AccessFixtures.h"
#include "model/access/AccessHeader.h"

#include <QFile>
#include <QTest>

using accesstest::fixture;
using quarn::model::encryptedOrProtected;

class HeaderTest : public QObject {
    Q_OBJECT

private slots:
    void locks_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("locked");
        QTest::newRow("Jet 4, open") << "shop.mdb" << false;
        QTest::newRow("ACE, open") << "shop.accdb" << false;
        QTest::newRow("ACE 2007 sample") << "ASampleDatabase.accdb" << false;
        QTest::newRow("another Jet 4 sample") << "DateTestDatabase.mdb" << false;
        QTest::newRow("pages encoded") << "encoded.mdb" << true;
        QTest::newRow("database password") << "password.mdb" << true;
        QTest::newRow("text file") << "not_access.mdb" << false;
    }

    void locks()
    {
        QFETCH(QString, file);
        QFETCH(bool, locked);
        QFile f(fixture(file));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(encryptedOrProtected(f.read(4096)), locked);
    }

    // Short or broken headers are no reason to say more than mdbtools does.
    void brokenHeaders()
    {
        QCOMPARE(encryptedOrProtected(QByteArray()), false);
        QFile f(fixture("password.mdb"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray head = f.read(4096);
        QCOMPARE(encryptedOrProtected(head.left(0x18 + 127)), false);
        QByteArray huge = head;
        // A creation date far outside any calendar, as in a damaged file.
        for (int i = 0x72; i < 0x7a; ++i)
            huge[i] = char(0x7f);
        encryptedOrProtected(huge); // must not crash
    }
};

QTEST_GUILESS_MAIN(HeaderTest)
#include "tst_header.moc"
