#include "model/access/AccessTypes.h"

#include <QTest>

using namespace quarn::model;

class MappingTest : public QObject {
    Q_OBJECT

private slots:
    void types_data()
    {
        QTest::addColumn<QString>("access");
        QTest::addColumn<QString>("type");  // empty: no mapping
        QTest::addColumn<QString>("label");

        QTest::newRow("text with blank") << "Text (255)" << "character varying(255)" << "Short Text";
        QTest::newRow("text without blank") << "Text(50)" << "character varying(50)" << "Short Text";
        QTest::newRow("text in lower case") << "text (50)" << "" << "";
        QTest::newRow("memo hyperlink") << "Memo/Hyperlink (255)" << "text" << "Long Text";
        QTest::newRow("long integer") << "Long Integer" << "integer" << "Number";
        QTest::newRow("integer") << "Integer" << "integer" << "Number";
        QTest::newRow("byte") << "Byte" << "integer" << "Number";
        QTest::newRow("bigint") << "BigInt" << "bigint" << "Large Number";
        QTest::newRow("large number prefix") << "Large Number (8)" << "bigint" << "Large Number";
        QTest::newRow("single") << "Single" << "real" << "Number (decimal)";
        QTest::newRow("double") << "Double" << "double precision" << "Number (decimal)";
        QTest::newRow("currency") << "Currency" << "numeric(19,4)" << "Currency";
        QTest::newRow("numeric with blank") << "Numeric (18, 4)" << "numeric(18,4)" << "Decimal";
        QTest::newRow("numeric scale 0") << "Numeric (18,0)" << "numeric(18,0)" << "Decimal";
        QTest::newRow("datetime") << "DateTime" << "timestamp without time zone" << "Date/Time";
        QTest::newRow("date/time") << "Date/Time Extended" << "timestamp without time zone" << "Date/Time";
        QTest::newRow("boolean") << "Boolean" << "boolean" << "Yes/No";
        QTest::newRow("ole") << "OLE (255)" << "bytea" << "Attachment (bytes)";
        QTest::newRow("binary") << "Binary (16)" << "bytea" << "Attachment (bytes)";
        QTest::newRow("replication id") << "Replication ID" << "uuid" << "uuid";
        QTest::newRow("hyperlink alone") << "Hyperlink" << "" << "";
        QTest::newRow("long integer with suffix") << "Long Integer2" << "" << "";
        QTest::newRow("attachment") << "Attachment" << "" << "";
    }

    void types()
    {
        QFETCH(QString, access);
        QFETCH(QString, type);
        QFETCH(QString, label);
        QString note = "untouched";
        const std::optional<Mapped> m = mapType(access, &note);
        if (type.isEmpty()) {
            QVERIFY(!m);
            QCOMPARE(note, access);
        } else {
            QVERIFY(m);
            QCOMPARE(m->type, type);
            QCOMPARE(m->access, label);
            QCOMPARE(note, QString("untouched"));
        }
    }

    void defaults_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("expected"); // empty: refused

        const QString yesNo = "boolean";
        const QString integer = "integer";
        const QString varchar = "character varying(20)";
        QTest::newRow("yes/no -1") << "-1" << yesNo << "true";
        QTest::newRow("yes/no Yes") << "Yes" << yesNo << "true";
        QTest::newRow("yes/no ON") << "ON" << yesNo << "true";
        QTest::newRow("yes/no TRUE") << "TRUE" << yesNo << "true";
        QTest::newRow("yes/no 0") << "0" << yesNo << "false";
        QTest::newRow("yes/no No") << "No" << yesNo << "false";
        QTest::newRow("yes/no 1 refused") << "1" << yesNo << "";
        QTest::newRow("yes/no quoted refused") << "\"Yes\"" << yesNo << "";
        QTest::newRow("=Date()") << "=Date()" << "timestamp without time zone" << "CURRENT_DATE";
        QTest::newRow("now() any case") << "now()" << "timestamp without time zone" << "now()";
        QTest::newRow("= then blanks") << "= Now() " << "timestamp without time zone" << "now()";
        QTest::newRow("number for integer") << "5" << integer << "5";
        QTest::newRow("number for varchar") << "5" << varchar << "'5'";
        QTest::newRow("number for memo") << "5" << "text" << "'5'";
        QTest::newRow("negative decimal") << "-0.25" << "double precision" << "-0.25";
        QTest::newRow("exponent refused") << "1e5" << "double precision" << "";
        QTest::newRow("double quotes") << "\"It's\"" << varchar << "'It''s'";
        QTest::newRow("single quotes doubled") << "'it''s'" << varchar << "'it''s'";
        QTest::newRow("double quotes doubled") << "\"say \"\"hi\"\"\"" << varchar << "'say \"hi\"'";
        QTest::newRow("quoted for a number column") << "\"7\"" << integer << "'7'";
        QTest::newRow("lone =") << "=" << integer << "";
        QTest::newRow("blank") << "  " << integer << "";
        QTest::newRow("expression refused") << "=Date()+1" << "timestamp without time zone" << "";
        QTest::newRow("unbalanced quote refused") << "\"abc" << varchar << "";
    }

    void defaults()
    {
        QFETCH(QString, text);
        QFETCH(QString, type);
        QFETCH(QString, expected);
        QCOMPARE(mapDefault(text, type), expected);
    }
};

QTEST_GUILESS_MAIN(MappingTest)
#include "tst_mapping.moc"
