#include "model/access/AccessCsv.h"
#include "model/access/AccessNames.h"

#include <QTest>

using namespace quarn::model;

namespace {

// A row written as cells separated by "|", a quoted cell between < and >.
QString show(const QList<QList<Cell>>& rows)
{
    QStringList out;
    for (const QList<Cell>& row : rows) {
        QStringList cells;
        for (const Cell& cell : row)
            cells << (cell.quoted ? "<" + cell.text + ">" : cell.text);
        out << cells.join("|");
    }
    return out.join("\n");
}

} // namespace

class TextTest : public QObject {
    Q_OBJECT

private slots:
    void csv_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("rows");

        QTest::newRow("doubled quote") << "\"a\"\"b\"" << "<a\"b>";
        QTest::newRow("trailing comma") << "a,b," << "a|b|";
        QTest::newRow("empty quoted") << "\"\",x" << "<>|x";
        QTest::newRow("blank lines skipped") << "a\n\n\nb\n" << "a\nb";
        QTest::newRow("crlf is one break") << "a,b\r\nc\r\n" << "a|b\nc";
        QTest::newRow("lone cr ends a row") << "a\rb" << "a\nb";
        QTest::newRow("line break inside quotes") << "\"x\ny\",2\n3" << "<x\ny>|2\n3";
        QTest::newRow("crlf inside quotes kept") << "\"x\r\ny\"" << "<x\r\ny>";
        QTest::newRow("lone comma line") << "," << "|";
        QTest::newRow("missing marker unquoted") << "1,\\N,\"\\N\"" << "1|\\N|<\\N>";
        QTest::newRow("no final line break") << "h1,h2\n1,2" << "h1|h2\n1|2";
        QTest::newRow("text after closing quote") << "\"ab\"cd,e" << "<abcd>|e";
        QTest::newRow("unterminated quote runs to the end") << "\"ab\ncd" << "<ab\ncd>";
        QTest::newRow("nothing") << "" << "";
        QTest::newRow("characters beyond ASCII") << "Zo\u00eb,\"na\u00efve\n\u20ac\"\n" << "Zo\u00eb|<na\u00efve\n\u20ac>";
    }

    void csv()
    {
        QFETCH(QString, text);
        QFETCH(QString, rows);
        QCOMPARE(show(parseCsv(text)), rows);
    }

    // The export arrives in pieces cut anywhere, even inside a quoted line break or a character.
    void csvStream_data() { csv_data(); }
    void csvStream()
    {
        QFETCH(QString, text);
        QFETCH(QString, rows);
        const QByteArray bytes = text.toUtf8();
        QList<QList<Cell>> read;
        const CsvStream::RowHandler keep = [&read](const QList<Cell>& row) {
            read.append(row);
            return true;
        };
        for (qsizetype cut = 0; cut <= bytes.size(); ++cut) {
            read.clear();
            CsvStream stream;
            QVERIFY(stream.feed(bytes.left(cut), keep) && stream.feed(bytes.mid(cut), keep) && stream.finish(keep));
            QCOMPARE(show(read), rows);
        }
        read.clear();
        CsvStream stream;
        for (const char byte : bytes)
            QVERIFY(stream.feed(QByteArray(1, byte), keep));
        QVERIFY(stream.finish(keep));
        QCOMPARE(show(read), rows);
    }

    void csvStreamStopsWhenTold()
    {
        int seen = 0;
        CsvStream stream;
        QVERIFY(!stream.feed("a\nb\nc\n", [&seen](const QList<Cell>&) { return ++seen < 2; }));
        QCOMPARE(seen, 2);
    }

    void names_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QStringList>("names");

        QTest::newRow("two") << "`Category`, `Name`" << QStringList{"Category", "Name"};
        QTest::newRow("blank inside") << "`Order ID`" << QStringList{"Order ID"};
        QTest::newRow("empty name") << "``,`a`" << QStringList{"", "a"};
        QTest::newRow("none") << "Category" << QStringList{};
    }

    void names()
    {
        QFETCH(QString, list);
        QFETCH(QStringList, names);
        QCOMPARE(splitNames(list, '`', '`'), names);
    }

    void splitNamesWithDifferentQuotes()
    {
        QCOMPARE(splitNames("[a b], [c]", '[', ']'), (QStringList{"a b", "c"}));
    }

    void fit_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("fitted");

        QTest::newRow("63 ASCII kept") << QString(63, 'a') << QString(63, 'a');
        QTest::newRow("70 ASCII cut to 63") << QString(70, 'r') << QString(63, 'r');
        QTest::newRow("40 two-byte letters cut to 31") << QString(40, QChar(0xe4)) << QString(31, QChar(0xe4));
        QTest::newRow("three-byte letters") << QString(30, QChar(0x20ac)) << QString(21, QChar(0x20ac));
        // 60 ASCII and one four-byte letter: dropping only half of the pair would fit but
        // leave a broken name.
        QTest::newRow("surrogate pair dropped whole")
            << QString(60, 'a') + QString::fromUtf8("\xF0\x9F\x98\x80") << QString(60, 'a');
    }

    void fit()
    {
        QFETCH(QString, name);
        QFETCH(QString, fitted);
        QStringList notes;
        QCOMPARE(fitName(name, &notes, "field"), fitted);
        QVERIFY(fitted.toUtf8().size() <= kMaxName);
        if (fitted == name) {
            QVERIFY(notes.isEmpty());
        } else {
            QCOMPARE(notes, QStringList{QString("The field “%1” was shortened to “%2” (PostgreSQL names are at most 63 bytes).")
                                            .arg(name, fitted)});
        }
        QCOMPARE(fitName(name, nullptr, "field"), fitted);
    }
};

QTEST_GUILESS_MAIN(TextTest)
#include "tst_text.moc"
