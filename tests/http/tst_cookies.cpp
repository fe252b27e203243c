/*
 * Table-driven test of http::parseCookies, which reads the "cookie" header of a Request into a map
 * from cookie name to value. Each row gives the raw header bytes and the map expected from them.
 */
#include "http/HttpServer.h"

#include <QTest>

using Cookies = QMap<QString, QString>;

class TestCookies : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
};

void TestCookies::parse_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<Cookies>("cookies");
    // A null QByteArray means parse() inserts no cookie header at all, as opposed to an empty one.
    QTest::newRow("no header") << QByteArray() << Cookies{};
    QTest::newRow("repeated name keeps last, blanks trimmed")
        << QByteArray("a=1; b = two ;a=3") << Cookies{{"a", "3"}, {"b", "two"}};
    QTest::newRow("part starting with = skipped")
        << QByteArray("=orphan; c=3") << Cookies{{"c", "3"}};
    QTest::newRow("part without = skipped") << QByteArray("flag; d=4") << Cookies{{"d", "4"}};
    QTest::newRow("value keeps later = and is not decoded")
        << QByteArray("quarn_session=abc=%41; e=") << Cookies{{"e", ""}, {"quarn_session", "abc=%41"}};
    // The byte 0xe9 becomes the single character U+00E9, not a UTF-8 decode, which would fail on a
    // lone 0xe9.
    QTest::newRow("bytes read as Latin-1") << QByteArray("n=\xe9") << Cookies{{"n", QString(QChar(0xe9))}};
    QTest::newRow("empty parts") << QByteArray(";;  ; f=5;") << Cookies{{"f", "5"}};
}

void TestCookies::parse()
{
    QFETCH(QByteArray, header);
    QFETCH(Cookies, cookies);
    http::Request request;
    // Only a null header is left out; an empty but non-null one would still be inserted.
    if (!header.isNull())
        request.headers.insert("cookie", header);
    // Both sides are QMaps ordered by key, so the comparison does not depend on the order of the
    // cookies in the header.
    QCOMPARE(http::parseCookies(request), cookies);
}

QTEST_GUILESS_MAIN(TestCookies)
#include "tst_cookies.moc"
