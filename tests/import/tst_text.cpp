/*
 * Tests the text helpers that the Access import builds on. parseCsv and CsvStream turn exported
 * text into rows of cells, and splitNames pulls quoted names out of a listing. fitName and
 * distinctName keep names within kMaxName bytes of UTF-8, while sqlName and withSqlNames turn
 * Access names into lower-case PostgreSQL names. CsvStream is run on the same cases as parseCsv,
 * split at every byte, so the two must agree.
 */
#include "model/access/AccessCsv.h"
#include "model/access/AccessNames.h"
#include "model/access/SqlNames.h"

#include <QJsonArray>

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
        // A trailing comma gives an empty last cell; likewise a lone comma gives two empty cells.
        QTest::newRow("trailing comma") << "a,b," << "a|b|";
        QTest::newRow("empty quoted") << "\"\",x" << "<>|x";
        QTest::newRow("blank lines skipped") << "a\n\n\nb\n" << "a\nb";
        QTest::newRow("crlf is one break") << "a,b\r\nc\r\n" << "a|b\nc";
        QTest::newRow("lone cr ends a row") << "a\rb" << "a\nb";
        QTest::newRow("line break inside quotes") << "\"x\ny\",2\n3" << "<x\ny>|2\n3";
        QTest::newRow("crlf inside quotes kept") << "\"x\r\ny\"" << "<x\r\ny>";
        QTest::newRow("lone comma line") << "," << "|";
        // The parser does not turn \N into a missing value; quoted or not it stays text, and only
        // the quoted flag tells the two apart.
        QTest::newRow("missing marker unquoted") << "1,\\N,\"\\N\"" << "1|\\N|<\\N>";
        QTest::newRow("no final line break") << "h1,h2\n1,2" << "h1|h2\n1|2";
        // Text after a closing quote joins the same cell, and the cell stays marked as quoted.
        QTest::newRow("text after closing quote") << "\"ab\"cd,e" << "<abcd>|e";
        QTest::newRow("unterminated quote runs to the end") << "\"ab\ncd" << "<ab\ncd>";
        QTest::newRow("nothing") << "" << "";
        // ë and ï take two bytes and € three in UTF-8, so the stream test cuts inside each of
        // them.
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
        // Every cut from 0 to the full length is tried, so a piece may be empty, and each run uses
        // a new stream. finish() delivers the last row when the text has no final line break.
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
        // On the second row ++seen makes 2 and 2 < 2 fails, so feed returns false and the third
        // row is never handed over.
        QVERIFY(!stream.feed("a\nb\nc\n", [&seen](const QList<Cell>&) { return ++seen < 2; }));
        QCOMPARE(seen, 2);
    }

    void names_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QStringList>("names");

        QTest::newRow("two") << "`Category`, `Name`" << QStringList{"Category", "Name"};
        QTest::newRow("blank inside") << "`Order ID`" << QStringList{"Order ID"};
        // Two quotes with nothing between give an empty name, and an unquoted list gives no names
        // at all.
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
        // The limit is 63 bytes of UTF-8: 31 × 2 = 62 fits where 32 × 2 = 64 does not, and for €
        // 21 × 3 = 63 fits exactly.
        QTest::newRow("40 two-byte letters cut to 31") << QString(40, QChar(0xe4)) << QString(31, QChar(0xe4));
        QTest::newRow("three-byte letters") << QString(30, QChar(0x20ac)) << QString(21, QChar(0x20ac));
        // 60 ASCII and one four-byte letter: dropping only half of the pair would fit but
        // leave a broken name.
        QTest::newRow("surrogate pair dropped whole")
            << QString(60, 'a') + QString::fromUtf8("\xF0\x9F\x98\x80") << QString(60, 'a');
        // 61 letters plus 2 blanks make 63 bytes, so the cut lands just after the blanks, and they
        // are trimmed off.
        QTest::newRow("blanks at the cut trimmed") << QString(61, 'a') + "  " + QString(5, 'b') << QString(61, 'a');
        QTest::newRow("blank kept where nothing is cut") << "a b" << "a b";
    }

    void distinct_data();
    void distinct();
    void sqlNames_data();
    void sqlNames();
    void sqlNamesOfADesign();

    void fit()
    {
        QFETCH(QString, name);
        QFETCH(QString, fitted);
        QStringList notes;
        // A note appears only when the name changed, and it names the kind given as the third
        // argument.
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

void TextTest::sqlNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("result");
    QTest::newRow("blank") << "Order Lines" << "order_lines";
    QTest::newRow("accents kept") << "Umsätze 2024" << "umsätze_2024";
    // A run of blanks and punctuation becomes one underscore, and none is left at either end.
    QTest::newRow("punctuation runs as one") << "Price (€) / Unit" << "price_unit";
    QTest::newRow("quotes and commas") << "Q\"ty, \"net\"" << "q_ty_net";
    // A name that would start with a digit gets an underscore in front.
    QTest::newRow("leading digit") << "2024 Sales" << "_2024_sales";
    QTest::newRow("nothing but punctuation") << "#?!" << "_";
    QTest::newRow("already fine") << "customer_id" << "customer_id";
}

void TextTest::sqlNames()
{
    QFETCH(QString, name);
    QFETCH(QString, result);
    QCOMPARE(sqlName(name), result);
}

// Two fields that meet in one name are numbered; a renamed one keeps its Access name as its
// description unless it has one.
void TextTest::sqlNamesOfADesign()
{
    // Both tables become order_lines, so the second one gets a number. The first has an empty
    // comment and takes its accessName as description.
    const QJsonObject design{
        {"tables", QJsonArray{QJsonObject{{"name", "Order Lines"}, {"accessName", "Order Lines"}, {"comment", ""},
                                          {"columns", QJsonArray{QJsonObject{{"name", "Line No"}, {"comment", ""}},
                                                                 QJsonObject{{"name", "Line-No"}, {"comment", "kept"}},
                                                                 QJsonObject{{"name", "qty"}, {"comment", ""}},
                                                                 QJsonObject{{"name", "Long"}, {"accessName", "Longer"}, {"comment", ""}}}}},
                              QJsonObject{{"name", "order lines"}, {"comment", ""}, {"columns", QJsonArray()}}}},
        {"relationships", QJsonArray{QJsonObject{{"name", "OrdersOrder Lines"}}}}};
    const QJsonObject out = withSqlNames(design);
    const QJsonArray tables = out["tables"].toArray();
    QCOMPARE(tables[0]["name"].toString(), QString("order_lines"));
    QCOMPARE(tables[0]["comment"].toString(), QString("Order Lines"));
    QCOMPARE(tables[1]["name"].toString(), QString("order_lines_2"));
    const QJsonArray columns = tables[0]["columns"].toArray();
    // A renamed column without accessName takes its original name as description, a non-empty
    // comment stays as it is, and an unchanged name keeps its empty comment.
    QCOMPARE(columns[0].toObject(), (QJsonObject{{"name", "line_no"}, {"comment", "Line No"}}));
    QCOMPARE(columns[1].toObject(), (QJsonObject{{"name", "line_no_2"}, {"comment", "kept"}}));
    QCOMPARE(columns[2].toObject(), (QJsonObject{{"name", "qty"}, {"comment", ""}}));
    // A name cut to fit is described by the whole name from the file.
    QCOMPARE(columns[3].toObject(), (QJsonObject{{"name", "long"}, {"accessName", "Longer"}, {"comment", "Longer"}}));
    // Relationship names go through the same conversion.
    QCOMPARE(out["relationships"].toArray()[0].toObject()["name"].toString(), QString("ordersorder_lines"));
}

void TextTest::distinct_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("taken");
    QTest::addColumn<QString>("result");
    QTest::newRow("free name kept") << "Amount" << QStringList{"Other"} << "Amount";
    QTest::newRow("first number free") << "Amount" << QStringList{"Amount"} << "Amount_2";
    // Numbers start at 2 and count up until a name is free.
    QTest::newRow("next number") << "Amount" << QStringList{"Amount", "Amount_2"} << "Amount_3";
    // 63 x's plus "_2" would be 65 bytes, so the base is cut to 61 first: 61 + 2 = 63.
    QTest::newRow("cut again to fit") << QString(63, 'x') << QStringList{QString(63, 'x')} << QString(61, 'x') + "_2";
    // 31 ä are 62 bytes, and adding "_2" would make 64. A whole letter goes, leaving 60 + 2 = 62.
    QTest::newRow("two-byte letters cut whole")
        << QString(31, QChar(0xe4)) << QStringList{QString(31, QChar(0xe4))} << QString(30, QChar(0xe4)) + "_2";
}

void TextTest::distinct()
{
    QFETCH(QString, name);
    QFETCH(QStringList, taken);
    QFETCH(QString, result);
    const QString got = distinctName(name, QSet<QString>(taken.begin(), taken.end()));
    QCOMPARE(got, result);
    QVERIFY(got.toUtf8().size() <= kMaxName);
}

QTEST_GUILESS_MAIN(TextTest)
#include "tst_text.moc"
