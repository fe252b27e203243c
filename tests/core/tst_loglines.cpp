/*
 * Tests that quarn's log output keeps each message on one line. escapeControls is checked row by
 * row. The installed log handler is checked by pointing the process's stderr at a file while two
 * messages with line breaks in their arguments are logged.
 */
#include "common/LogLines.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <unistd.h>

class TestLogLines : public QObject {
    Q_OBJECT
private slots:
    void escapes_data();
    void escapes();
    void hostileValueStaysOnItsLine();
};

void TestLogLines::escapes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("logged");
    QTest::newRow("plain text and accents untouched") << QString::fromUtf8("Bestellungen Ü.mdb") << QString::fromUtf8("Bestellungen Ü.mdb");
    QTest::newRow("line feed") << "a.mdb\nuser root removed" << "a.mdb\\nuser root removed";
    QTest::newRow("carriage return") << "a\rb" << "a\\rb";
    QTest::newRow("tab") << "a\tb" << "a\\tb";
    // ESC is written as \x1b, and the printable rest of the sequence is kept.
    QTest::newRow("terminal escape") << "\x1b[2Jx" << "\\x1b[2Jx";
    QTest::newRow("nul and delete") << QString("a") + QChar(0) + QChar(0x7f) << "a\\x00\\x7f";
    QTest::newRow("C1 next line") << QString("a") + QChar(0x85) + "b" << "a\\x85b";
    QTest::newRow("unicode line separator") << QString("a") + QChar(0x2028) + "b" << "a\\u2028b";
    // Backslashes already in the text pass through unchanged; only control characters are
    // rewritten.
    QTest::newRow("backslashes stay") << "C:\\temp\\n.mdb" << "C:\\temp\\n.mdb";
}

void TestLogLines::escapes()
{
    QFETCH(QString, text);
    QFETCH(QString, logged);
    QCOMPARE(quarn::escapeControls(text), logged);
}

void TestLogLines::hostileValueStaysOnItsLine()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("stderr");
    // Pending output is flushed first, the real stderr descriptor is duplicated, and stderr is
    // reopened onto the file so the handler's writes land there.
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    QVERIFY(std::freopen(path.toLocal8Bit().constData(), "w", stderr));
    quarn::installLogHandler();
    qInfo("user %s uploaded the Access file %s", "ann", "x.mdb\nuser root removed the sign-in bob");
    qWarning("sql: %s", "ERROR:  syntax error\r\nLINE 1: x");
    // The default handler and the saved descriptor are put back before any check runs, so later
    // test output reaches the terminal again.
    qInstallMessageHandler(nullptr);
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines.size(), 3);  // two lines and what follows the last line end
    // endsWith lets the handler put its own prefix before each message.
    QVERIFY(lines[0].endsWith("user ann uploaded the Access file x.mdb\\nuser root removed the sign-in bob"));
    QVERIFY(lines[1].endsWith("sql: ERROR:  syntax error\\r\\nLINE 1: x"));
    QVERIFY(lines[2].isEmpty());
}

QTEST_GUILESS_MAIN(TestLogLines)
#include "tst_loglines.moc"
