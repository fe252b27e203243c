/*
 * Tests http::gunzip, which reads a gzip body from a QIODevice, expands it up to a byte limit,
 * reports Inflated::Ok, TooLarge or Broken and writes the expanded bytes to an output array.
 * expands_data pairs compressed bodies made by testweb::gzip with a limit, the expected result and
 * the expected output. bombStopsAtTheLimit builds a highly compressed stream directly with zlib
 * and checks that expansion stops early, both in output and in compressed input read.
 */
#include "WebRequests.h"
#include "http/Gzip.h"

#include <QBuffer>
#include <QTest>

#include <zlib.h>

namespace {

// Builds JSON for a design with the given number of tables, each entry like
// {"id":"new3","name":"t"}, so the text grows with the count and compresses well.
QByteArray design(int tables)
{
    QByteArray text = "{\"tables\":[";
    for (int i = 0; i < tables; ++i)
        text += (i ? "," : "") + QByteArray("{\"id\":\"new") + QByteArray::number(i) + "\",\"name\":\"t\"}";
    return text + "]}";
}

} // namespace

// Lets the enum serve as a QTest data column and pass through QFETCH.
Q_DECLARE_METATYPE(http::Inflated)

class TestGzip : public QObject {
    Q_OBJECT
private slots:
    void expands_data();
    void expands();
    void bombStopsAtTheLimit();
};

void TestGzip::expands_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<qint64>("max");
    QTest::addColumn<http::Inflated>("result");
    QTest::addColumn<QByteArray>("expanded");
    const QByteArray text = design(20000);
    const QByteArray packed = testweb::gzip(text);
    // The limit equals the expanded size exactly and the stream is accepted, so the limit is
    // inclusive.
    QTest::newRow("whole stream, larger than one piece") << packed << qint64(text.size()) << http::Inflated::Ok << text;
    // One byte less gives TooLarge with an empty output: nothing partial is handed back.
    QTest::newRow("one byte over the limit") << packed << qint64(text.size() - 1) << http::Inflated::TooLarge << QByteArray();
    QTest::newRow("empty content") << testweb::gzip({}) << qint64(10) << http::Inflated::Ok << QByteArray();
    // A zero-byte body is Broken, while the gzip form of empty content above is Ok.
    QTest::newRow("empty body") << QByteArray() << qint64(10) << http::Inflated::Broken << QByteArray();
    // The gzip trailer ends with a four-byte length after the CRC-32, so removing the last four
    // bytes leaves the stream without its end.
    QTest::newRow("cut before its trailer") << packed.left(packed.size() - 4) << qint64(text.size())
                                            << http::Inflated::Broken << QByteArray();
    QTest::newRow("bytes after the trailer") << packed + "x" << qint64(text.size()) << http::Inflated::Broken << QByteArray();
    // Two concatenated members are refused even with room in the limit for both expansions.
    QTest::newRow("two members") << packed + packed << qint64(text.size() * 2) << http::Inflated::Broken << QByteArray();
    QTest::newRow("plain JSON sent as gzip") << text << qint64(text.size()) << http::Inflated::Broken << QByteArray();
    QTest::newRow("zlib stream without gzip header") << testweb::gzip(text, 15) << qint64(text.size())
                                                     << http::Inflated::Broken << QByteArray();
    QByteArray flipped = packed;
    // In a gzip stream the CRC-32 sits in the 8th to 5th bytes from the end, so size - 6 is inside
    // it; XOR with 0x55 flips four bits there.
    flipped[flipped.size() - 6] = char(flipped[flipped.size() - 6] ^ 0x55);  // in the checksum
    QTest::newRow("checksum does not match") << flipped << qint64(text.size()) << http::Inflated::Broken << QByteArray();
}

void TestGzip::expands()
{
    QFETCH(QByteArray, body);
    QFETCH(qint64, max);
    QFETCH(http::Inflated, result);
    QFETCH(QByteArray, expanded);
    QBuffer in(&body);
    QVERIFY(in.open(QIODevice::ReadOnly));
    // Starts non-empty, so each row proves gunzip replaces the output rather than appending to it,
    // including on failure.
    QByteArray out = "left over";
    QCOMPARE(http::gunzip(in, max, &out), result);
    QCOMPARE(out, expanded);
}

// 1 GiB of zeros packs into about a megabyte; refused after the first few megabytes expanded,
// with most of the compressed body never read.
void TestGzip::bombStopsAtTheLimit()
{
    QByteArray bomb;
    {
        z_stream zs{};
        // In zlib, windowBits 15 + 16 asks for a gzip wrapper rather than a zlib one.
        deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
        // 64 MiB of zeros fed 16 times makes 1 GiB of input.
        const QByteArray zeros(64 << 20, '\0');
        QByteArray out(1 << 20, '\0');
        for (int i = 0; i < 16; ++i) {
            zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
            zs.avail_in = uInt(zeros.size());
            // deflate is called until it leaves free space in the 1 MiB buffer, which means it has
            // no more output pending for this input.
            do {
                zs.next_out = reinterpret_cast<Bytef*>(out.data());
                zs.avail_out = uInt(out.size());
                // Z_FINISH only on the last pass, so the stream is one member with its trailer
                // written once.
                deflate(&zs, i == 15 ? Z_FINISH : Z_NO_FLUSH);
                bomb.append(out.constData(), out.size() - int(zs.avail_out));
            } while (zs.avail_out == 0);
        }
        deflateEnd(&zs);
    }
    QVERIFY(bomb.size() < (2 << 20));
    QBuffer in(&bomb);
    QVERIFY(in.open(QIODevice::ReadOnly));
    QByteArray out;
    // A 4 MiB limit against 1 GiB of content.
    QCOMPARE(http::gunzip(in, 4 << 20, &out), http::Inflated::TooLarge);
    QVERIFY(out.isEmpty());
    // Reading must have stopped within the first quarter of the compressed bytes; the position is
    // printed on failure.
    QVERIFY2(in.pos() < bomb.size() / 4, qPrintable(QString::number(in.pos())));
}

QTEST_GUILESS_MAIN(TestGzip)
#include "tst_gzip.moc"
