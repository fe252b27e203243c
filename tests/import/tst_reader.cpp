/*
 * Tests readAccess, copyAccessRows and run against the shop fixtures and against shell scripts
 * written into a temporary directory, which AccessTools points at in place of the installed
 * mdbtools. describe() flattens a reader document into lines and adds a line for any member
 * outside the allowed sets, so each test compares one string that covers both content and stray
 * members. The scripted programs answer by their last argument: mdb-schema by listing format
 * (access, mysql, oracle), mdb-count by table, and mdb-export only for MSysRelationships.
 */
#include "AccessFixtures.h"

#include "model/access/AccessImport.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

using namespace quarn::model;
using accesstest::fixture;
using accesstest::writeProgram;

namespace {

// Writes an id array as "[a,b]"; an empty or missing array gives "[]".
QString ids(const QJsonValue& list)
{
    QStringList out;
    for (const QJsonValue& v : list.toArray())
        out << v.toString();
    return "[" + out.join(",") + "]";
}

// Sorted so that member sets compare regardless of key order.
QStringList keys(const QJsonObject& o)
{
    QStringList k = o.keys();
    k.sort();
    return k;
}

// The document as plain lines, one per table, column, index and relationship; also checks
// that no object carries a member the reader must not write.
QString describe(const QJsonObject& doc)
{
    // Any document member besides these two replaces the whole description with one line.
    if (keys(doc) != QStringList{"relationships", "tables"})
        return "document members: " + keys(doc).join(",");
    QStringList out;
    const QStringList tableKeys{"accessName", "checks", "columns", "comment", "id", "indexes",
                                "name", "primaryKey", "rows", "schema", "uniques"};
    const QStringList columnKeys{"accessType", "autoNumber", "comment", "default", "id",
                                 "indexed", "name", "nullable", "type", "unique"};
    for (const QJsonValue& tv : doc["tables"].toArray()) {
        const QJsonObject t = tv.toObject();
        // Table members must match this list exactly, while a column may leave any of its members
        // out.
        if (keys(t) != tableKeys)
            out << "table members: " + keys(t).join(",");
        if (!t["checks"].toArray().isEmpty() || !t["uniques"].toArray().isEmpty())
            out << "checks or uniques not empty";
        // rows shows -1 when the member is missing, so an absent count differs from a real 0.
        out << QString("T %1 %2.%3 | access=%4 | rows=%5 | key=%6 | comment=%7")
                   .arg(t["id"].toString(), t["schema"].toString(), t["name"].toString(),
                        t["accessName"].toString(), QString::number(t["rows"].toInteger(-1)),
                        ids(t["primaryKey"]), t["comment"].toString());
        for (const QJsonValue& cv : t["columns"].toArray()) {
            const QJsonObject c = cv.toObject();
            for (const QString& k : c.keys()) {
                if (!columnKeys.contains(k))
                    out << "column member: " + k;
            }
            QStringList flags;
            // A flag must be absent rather than false: a false value adds its own line, and only
            // true flags appear in the joined list.
            for (const char* flag : {"autoNumber", "indexed", "unique"}) {
                if (c.contains(flag) && !c[flag].toBool())
                    out << QString("column %1 has %2 false").arg(c["id"].toString(), flag);
                if (c[flag].toBool())
                    flags << flag;
            }
            // A column without nullable reads as "null", and one without default reads as "-".
            out << QString("  C %1 %2 | %3 | %4 | %5 | default=%6 | %7 | comment=%8")
                       .arg(c["id"].toString(), c["name"].toString(), c["type"].toString(),
                            c["accessType"].toString(), c["nullable"].toBool(true) ? "null" : "not null",
                            c.contains("default") ? c["default"].toString() : "-", flags.join(","),
                            c["comment"].toString());
        }
        for (const QJsonValue& iv : t["indexes"].toArray()) {
            const QJsonObject i = iv.toObject();
            out << QString("  I %1 %2 | %3 | name=%4")
                       .arg(i["id"].toString(), ids(i["columns"]), i["unique"].toBool() ? "unique" : "plain",
                            i["name"].toString());
        }
    }
    for (const QJsonValue& rv : doc["relationships"].toArray()) {
        const QJsonObject r = rv.toObject();
        out << QString("R %1 %2 | %3%4 -> %5%6 | update=%7 | delete=%8")
                   .arg(r["id"].toString(), r["name"].toString(), r["from"]["table"].toString(),
                        ids(r["from"]["columns"]), r["to"]["table"].toString(), ids(r["to"]["columns"]),
                        r["onUpdate"].toString(), r["onDelete"].toString());
    }
    return out.join("\n");
}

// Stand-in mdbtools whose listings show what the real files cannot: a system table in the
// middle of a listing, fields without a PostgreSQL type, a table left with no field, indexes
// and relationships that name a field that was left out, a three-field relationship listed
// out of order, and a relationship name longer than PostgreSQL allows.
const QByteArray kStandInSchema = R"SH(
case "${@: -1}" in
access) cat <<'END'
-- a comment line
CREATE TABLE [Alpha]
 (
	[ID]			Long Integer, 
	[Code]			Text (10) NOT NULL DEFAULT "A""1", 
	[Link]			Hyperlink, 
	[Pic]			Attachment, 
	[Flag]			Boolean DEFAULT 1
CREATE TABLE [MSysHidden]
 (
	[Secret]			Long Integer
);

CREATE TABLE [OnlyOdd]
 (
	[Weird]			Complex
);

CREATE TABLE [Beta]
 (
	[K1]			Long Integer NOT NULL, 
	[K2]			Long Integer, 
	[K3]			Text (5), 
	[Gone]			Attachment, 
	[Note]			Memo/Hyperlink (255) DEFAULT =Trim("x")
);
	[Stray]			Long Integer
END
;;
mysql) cat <<'END'
CREATE TABLE `Alpha`
 (
	`ID`			int not null auto_increment unique, 
	`Code`			varchar (10) NOT NULL
);
ALTER TABLE `Alpha` ADD PRIMARY KEY (`ID`);
ALTER TABLE `Alpha` ADD INDEX `ID` (`ID`);
ALTER TABLE `Alpha` ADD INDEX `Code` (`Code`);
ALTER TABLE `Alpha` ADD UNIQUE INDEX `PicCode` (`Pic`, `Code`);
CREATE TABLE `Beta`
 (
	`K3`			varchar (5)
);
ALTER TABLE `Beta` ADD PRIMARY KEY (`K2`);
ALTER TABLE `Beta` ADD PRIMARY KEY (`K1`, `K2`);
ALTER TABLE `Beta` ADD UNIQUE INDEX `pk2` (`K1`, `K2`);
ALTER TABLE `Beta` ADD INDEX `both` (`K2`, `K3`);
ALTER TABLE `Beta` ADD UNIQUE (`K3`);
ALTER TABLE `Beta` ADD UNIQUE INDEX `rev` (`K2`, `K1`);
ALTER TABLE `MSysHidden` ADD PRIMARY KEY (`Secret`);
END
;;
oracle) cat <<'END'
COMMENT ON TABLE "Beta" IS 'Beta''s table';
COMMENT ON COLUMN "Beta"."K3" IS 'It''s K3';
COMMENT ON COLUMN "MSysHidden"."Secret" IS 'x';
COMMENT ON TABLE "Nowhere" IS 'y';
END
;;
esac
)SH";

// Alpha's count has leading blanks and still reads as 7. Beta's "lots" is not a number and ends up
// as rows=0. Any other table makes the program fail.
const QByteArray kStandInCount = R"SH(
case "${@: -1}" in
Alpha) echo "  7";;
Beta) echo "lots";;
*) exit 1;;
esac
)SH";

// The three AlphaBeta rows share one name and arrive out of field order, yet come back as one
// relationship with K1,K2,K3 in order. ToSystem starts at a system table and vanishes without a
// note. SetNull is kept although one of its cells is not a number. The one-cell "Short" row is
// passed over silently.
const QByteArray kStandInExport = R"SH(
[ "${@: -1}" = MSysRelationships ] || exit 1
cat <<'END'
szRelationship,grbit,ccolumn,icolumn,szObject,szColumn,szReferencedObject,szReferencedColumn
"AlphaBetaxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",256,3,2,"Beta","K3","Alpha","Flag"
"NotEnforced",2,2,0,"Beta","K1","Alpha","ID"
"AlphaBetaxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",256,3,0,"Beta","K1","Alpha","ID"
"NotEnforced",2,2,1,"Beta","K2","Alpha","Code"
"UsesGone",4096,1,0,"Beta","Gone","Alpha","ID"
"AlphaBetaxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",256,3,1,"Beta","K2","Alpha","Code"
"ToOdd",0,1,0,"Beta","K1","OnlyOdd","Weird"
"ToSystem",0,1,0,"MSysHidden","Secret","Alpha","ID"
"SetNull",8448,1,x,"Beta","K2","Alpha","ID"
"Short"
END
)SH";

} // namespace

class ReaderTest : public QObject {
    Q_OBJECT

private slots:
    // Each row names one shop fixture, and every one must yield the same description and notes.
    void shopDesign_data()
    {
        accesstest::shopFiles();
    }

    // Every table, field, type, default, key, index, description and relationship.
    void shopDesign()
    {
        QFETCH(QString, file);
        QFile expected(QStringLiteral(QUARN_SOURCE_DIR "/tests/import/shop-design.txt"));
        QVERIFY(expected.open(QIODevice::ReadOnly));
        QStringList notes;
        QString error;
        const QJsonObject doc = readAccess(AccessTools(), fixture(file), "public", &notes, &error);
        QCOMPARE(error, QString());
        // The expected text is trimmed, so a final line break in the file does not count.
        QCOMPARE(describe(doc), QString::fromUtf8(expected.readAll()).trimmed());
        // The ä name is 40 letters and 80 bytes. 31 two-byte letters make 62 bytes, the most that
        // fits under 63 without splitting a letter.
        QCOMPARE(notes, (QStringList{
            "The field “ThisIsAVeryLongFieldNameThatGoesOnAndOnBeyondTheAccessLimitOf64C” was shortened to "
            "“ThisIsAVeryLongFieldNameThatGoesOnAndOnBeyondTheAccessLimitOf64” (PostgreSQL names are at most 63 bytes).",
            "The field “ääääääääääääääääääääääääääääääääääääääää” was shortened to “äääääääääääääääääääääääääääääää” "
            "(PostgreSQL names are at most 63 bytes).",
            "The relationship ProductsOrder LinesCode (Products → Order Lines) does not enforce integrity in Access; "
            "it was left out."}));
    }

    void unreadableFiles_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("error"); // the start of the error
        QTest::addColumn<bool>("document"); // an object with an empty "tables" comes back

        // Only the file with nothing but system tables returns a document, one with no tables,
        // alongside its error. The other rows return an empty object.
        QTest::newRow("system tables only") << "empty_system_only.mdb" << "No tables were found in the file." << true;
        QTest::newRow("truncated, mdb-schema crashes") << "truncated.mdb" << "mdb-schema could not read the file: offset" << false;
        QTest::newRow("not an Access file") << "not_access.mdb" << "mdb-schema could not read the file: Could not open file" << false;
        QTest::newRow("no such file") << "nothing-here.mdb" << "mdb-schema could not read the file: " << false;
    }

    void unreadableFiles()
    {
        QFETCH(QString, file);
        QFETCH(QString, error);
        QFETCH(bool, document);
        QString why;
        QStringList notes;
        const QJsonObject doc = readAccess(AccessTools(), fixture(file), "public", &notes, &why);
        // Only the start is fixed; whatever mdb-schema printed follows the colon.
        QVERIFY2(why.startsWith(error), qPrintable(why));
        QCOMPARE(doc.isEmpty(), !document);
        if (document)
            QCOMPARE(describe(doc), QString());
        // A failing file leaves no notes, even when a notes list is passed.
        QVERIFY(notes.isEmpty());
        // A caller that does not want the error still gets the same result.
        QCOMPARE(readAccess(AccessTools(), fixture(file), "public"), doc);
    }

    void standInListings()
    {
        QTemporaryDir dir;
        writeProgram(dir.path(), "mdb-schema", kStandInSchema);
        writeProgram(dir.path(), "mdb-count", kStandInCount);
        writeProgram(dir.path(), "mdb-export", kStandInExport);
        QStringList notes;
        QString error;
        // The program directory comes with no library path, and the schema name sales appears in
        // every table's schema member.
        const QJsonObject doc = readAccess(AccessTools{dir.path(), {}}, "x.mdb", "sales", &notes, &error);
        QCOMPARE(error, QString());
        // The relationship name is 9 + 61 = 70 characters; the document keeps its first 63.
        const QString longName = "AlphaBeta" + QString(61, 'x');
        // Ids go only to what is kept: Alpha's columns run c1 to c3 without Link and Pic, and
        // Beta's index ids carry its table number 3. pk2 repeats Beta's key and Alpha's ID index
        // covers only its key, and neither appears. Code's index and K3's UNIQUE become column
        // flags, PicCode names the dropped Pic and is gone, and rev keeps its K2,K1 order as a
        // separate unique index.
        QCOMPARE(describe(doc), QStringList({
            "T new-t1 sales.Alpha | access=Alpha | rows=7 | key=[new-c1] | comment=",
            "  C new-c1 ID | integer | AutoNumber | not null | default=- | autoNumber | comment=",
            "  C new-c2 Code | character varying(10) | Short Text | not null | default='A\"1' | indexed | comment=",
            "  C new-c3 Flag | boolean | Yes/No | not null | default=false |  | comment=",
            "T new-t3 sales.Beta | access=Beta | rows=0 | key=[new-c4,new-c5] | comment=Beta's table",
            "  C new-c4 K1 | integer | Number | not null | default=- |  | comment=",
            "  C new-c5 K2 | integer | Number | null | default=- |  | comment=",
            "  C new-c6 K3 | character varying(5) | Short Text | null | default=- | unique | comment=It's K3",
            "  C new-c7 Note | text | Long Text | null | default=- |  | comment=",
            "  I new-i3-1 [new-c5,new-c6] | plain | name=",
            "  I new-i3-2 [new-c5,new-c4] | unique | name=",
            "R new-r1 " + longName.left(63) + " | new-t3[new-c4,new-c5,new-c6] -> new-t1[new-c1,new-c2,new-c3] | update=cascade | delete=no action",
            "R new-r2 SetNull | new-t3[new-c5] -> new-t1[new-c1] | update=cascade | delete=set null",
        }).join("\n"));
        // Field notes come first in listing order, then the table note, then relationship notes.
        // Flag's default 1 is noted as dropped, though the document still shows Flag as not null
        // with default false.
        QCOMPARE(notes, (QStringList{
            "Link in Alpha is an Access “Hyperlink” field, which has no PostgreSQL equivalent here; it was left out.",
            "Pic in Alpha is an Access “Attachment” field, which has no PostgreSQL equivalent here; it was left out.",
            "The default value of Flag in Alpha (1) has no PostgreSQL equivalent; it was left out.",
            "Weird in OnlyOdd is an Access “Complex” field, which has no PostgreSQL equivalent here; it was left out.",
            "Gone in Beta is an Access “Attachment” field, which has no PostgreSQL equivalent here; it was left out.",
            "The default value of Note in Beta (=Trim(\"x\")) has no PostgreSQL equivalent; it was left out.",
            "The table OnlyOdd has no fields that can be carried over; it was left out.",
            "The relationship NotEnforced (Alpha → Beta) does not enforce integrity in Access; it was left out.",
            "The relationship “" + longName + "” was shortened to “" + longName.left(63)
                + "” (PostgreSQL names are at most 63 bytes).",
            "The relationship UsesGone uses a field that was left out; it was left out too.",
            "The relationship ToOdd uses a field that was left out; it was left out too.",
        }));
    }

    // A table named like an option is an argument after "--" and never reaches mdbtools' option
    // parser; since mdbtools cannot read such a table anyway, the reader leaves it out.
    void dashNamesNeverBecomeOptions()
    {
        QTemporaryDir dir;
        // Every scripted program first appends its arguments, joined by blanks, to a file named
        // after itself plus ".args", so each call can be read back.
        const QByteArray record = "printf '%s\\n' \"$*\" >> \"$0.args\"\n";
        writeProgram(dir.path(), "mdb-schema", record + R"SH(
[ "${@: -1}" = access ] || exit 0
cat <<'END'
CREATE TABLE [-H]
 (
	[A]			Long Integer
);
CREATE TABLE [--version]
 (
	[B]			Long Integer
);
CREATE TABLE [Plain]
 (
	[C]			Long Integer
);
END
)SH");
        // mdb-count answers 3 for any table and mdb-export prints nothing, so Plain gets rows=3
        // and the document has no relationships.
        writeProgram(dir.path(), "mdb-count", record + "echo 3\n");
        writeProgram(dir.path(), "mdb-export", record);
        QStringList notes;
        QString error;
        const QJsonObject doc = readAccess(AccessTools{dir.path(), {}}, "x.mdb", "public", &notes, &error);
        QCOMPARE(error, QString());
        QCOMPARE(describe(doc), QStringList({
            "T new-t1 public.Plain | access=Plain | rows=3 | key=[] | comment=",
            "  C new-c1 C | integer | Number | null | default=- |  | comment=",
        }).join("\n"));
        QCOMPARE(notes, (QStringList{
            "The table -H was left out: mdbtools cannot read a table whose name begins with a dash.",
            "The table --version was left out: mdbtools cannot read a table whose name begins with a dash.",
        }));
        auto calls = [&](const QString& program) {
            QFile file(dir.path() + "/" + program + ".args");
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts)
                                                  : QStringList();
        };
        // There is one schema call per format, each with "--" before the file. mdb-count runs only
        // for Plain, so the dashed tables are dropped before any count.
        QCOMPARE(calls("mdb-schema"), (QStringList{
            "--default-values --not-null --no-indexes --no-relations --no-comments -- x.mdb access",
            "--indexes --no-relations --no-comments --no-default-values -- x.mdb mysql",
            "--comments --no-indexes --no-relations -- x.mdb oracle"}));
        QCOMPARE(calls("mdb-count"), QStringList{"-- x.mdb Plain"});
        QCOMPARE(calls("mdb-export"), QStringList{"-0 \\N -- x.mdb MSysRelationships"});

        // Copying rows names the table after "--" too, whatever the name.
        QString why;
        // With no columns and an export that prints nothing, the call succeeds even with a
        // default-constructed QSqlDatabase.
        QVERIFY(copyAccessRows(AccessTools{dir.path(), {}}, "x.mdb", QSqlDatabase(), "public",
                               QJsonObject{{"name", "x"}, {"accessName", "--version"}, {"columns", QJsonArray()}},
                               nullptr, nullptr, &why));
        QCOMPARE(calls("mdb-export").last(),
                 QString("-D %Y-%m-%d %H:%M:%S -T %Y-%m-%d %H:%M:%S -b hex -0 \\N -- x.mdb --version"));
    }

    // Only the first listing is needed; the others add what they can.
    void failingListings_data()
    {
        QTest::addColumn<QByteArray>("schema");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("design");

        const QByteArray fields = "echo 'CREATE TABLE [T]'; echo '  [A]  Long Integer,'; echo ')'\n";
        QTest::newRow("first fails with a message")
            << QByteArray("echo '  boom  ' >&2; exit 3\n") << "mdb-schema could not read the file: boom" << "";
        QTest::newRow("first crashes") << QByteArray("kill -SEGV $$\n") << "mdb-schema could not read the file: " << "";
        // Empty output with a zero exit gives neither an error nor a document.
        QTest::newRow("first prints nothing") << QByteArray("exit 0\n") << "" << "";
        // Only the mysql listing fails. mdb-count and mdb-export are not in the directory at all,
        // yet the table comes back with rows=0 and no relationships, and the error still reports
        // the keys failure.
        QTest::newRow("keys fail, fields stay")
            << "[ \"${@: -1}\" = mysql ] && { echo 'no keys' >&2; exit 1; }\n" + fields
            << "mdb-schema could not read the file: no keys"
            << "T new-t1 public.T | access=T | rows=0 | key=[] | comment=\n"
               "  C new-c1 A | integer | Number | null | default=- |  | comment=";
    }

    void failingListings()
    {
        QFETCH(QByteArray, schema);
        QFETCH(QString, error);
        QFETCH(QString, design);
        QTemporaryDir dir;
        writeProgram(dir.path(), "mdb-schema", schema);
        QString why;
        const QJsonObject doc = readAccess(AccessTools{dir.path(), {}}, "x.mdb", "public", nullptr, &why);
        QCOMPARE(why, error);
        QCOMPARE(doc.isEmpty(), design.isEmpty());
        if (!design.isEmpty())
            QCOMPARE(describe(doc), design);
    }

    void missingPrograms()
    {
        QTemporaryDir dir;
        QString why;
        // An empty program directory means nothing can start, and the message asks about mdbtools
        // instead of reporting a read failure.
        QCOMPARE(readAccess(AccessTools{dir.path(), {}}, fixture("shop.mdb"), "public", nullptr, &why), QJsonObject());
        QCOMPARE(why, QString("mdb-schema could not be started: is mdbtools installed?"));
    }

    void runEnvironment()
    {
        QTemporaryDir dir;
        writeProgram(dir.path(), "env-show", "printf '%s|%s|%s' \"$LC_ALL\" \"$LD_LIBRARY_PATH\" \"$*\"\n");
        // The second call shows that an empty library path leaves this inherited value in place;
        // it stays set for the rest of the process.
        qputenv("LD_LIBRARY_PATH", "/inherited");
        QString why;
        // A non-empty library path replaces the inherited one, and LC_ALL is C.UTF-8 in both
        // calls. "$HOME" arrives unexpanded, so no shell expands the arguments on the way.
        QCOMPARE(run(AccessTools{dir.path(), "/opt/mdb/lib"}, "env-show", {"a b", "$HOME"}, &why, 5000),
                 QByteArray("C.UTF-8|/opt/mdb/lib|a b $HOME"));
        QCOMPARE(run(AccessTools{dir.path(), {}}, "env-show", {}, &why, 5000), QByteArray("C.UTF-8|/inherited|"));
        QCOMPARE(why, QString());
    }

    void runLimits_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QString>("error");

        // Each silent stretch stays under the limit though the whole run does not.
        QTest::newRow("steady output is never cut")
            << QByteArray("for i in 1 2 3 4 5 6 7 8; do echo $i; sleep 0.3; done\n") << QByteArray("1\n2\n3\n4\n5\n6\n7\n8\n") << "";
        // With the 2000 ms limit, a 30 s silence is cut and the line printed before it is dropped.
        // The steady case above totals 8 × 0.3 = 2.4 s, over the limit, yet no silent gap is
        // longer than 0.3 s.
        QTest::newRow("silence is cut") << QByteArray("echo started; exec sleep 30\n") << QByteArray() << "prog took too long";
        // On failure stdout is discarded although "partial" was printed, and stderr becomes the
        // message.
        QTest::newRow("output after a failure is dropped")
            << QByteArray("echo partial; echo 'bad file' >&2; exit 2\n") << QByteArray() << "prog could not read the file: bad file";
        // 400 x's go to stderr, and the message keeps the first 300.
        QTest::newRow("stderr cut to 300 characters")
            << QByteArray("printf '%0.sx' $(seq 400) >&2; exit 1\n") << QByteArray()
            << "prog could not read the file: " + QString(300, 'x');
        // If stdin stayed open, cat would block until the silence limit cut the run; closed, cat
        // ends at once and "done" follows.
        QTest::newRow("stdin is closed") << QByteArray("cat; echo done\n") << QByteArray("done\n") << "";
    }

    void runLimits()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, output);
        QFETCH(QString, error);
        QTemporaryDir dir;
        writeProgram(dir.path(), "prog", body);
        QString why;
        QCOMPARE(run(AccessTools{dir.path(), {}}, "prog", {}, &why, 2000), output);
        QCOMPARE(why, error);
    }
};

QTEST_GUILESS_MAIN(ReaderTest)
#include "tst_reader.moc"
