#include "http/Gzip.h"

#include <QIODevice>

#include <zlib.h>

namespace http {

namespace {

// Input is read in small pieces: one piece of a bomb can expand a thousandfold.
constexpr qint64 kInputPiece = 64 * 1024;
constexpr qint64 kPiece = 256 * 1024;
// 15 bits of window plus 16: a gzip header and trailer are required, a bare zlib stream is not taken.
constexpr int kGzipOnly = 15 + 16;

} // namespace

Inflated gunzip(QIODevice& in, qint64 max, QByteArray* out)
{
    z_stream zs{};
    if (inflateInit2(&zs, kGzipOnly) != Z_OK)
        return Inflated::Broken;
    out->clear();
    QByteArray input;
    QByteArray piece(kPiece, Qt::Uninitialized);
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        if (zs.avail_in == 0) {
            input = in.read(kInputPiece);
            if (input.isEmpty())
                break;  // the stream ended before its trailer
            zs.next_in = reinterpret_cast<Bytef*>(input.data());
            zs.avail_in = uInt(input.size());
        }
        zs.next_out = reinterpret_cast<Bytef*>(piece.data());
        zs.avail_out = uInt(kPiece);
        status = inflate(&zs, Z_NO_FLUSH);
        // Z_BUF_ERROR only says that more input is needed; with input left it means no progress.
        if (status != Z_OK && status != Z_STREAM_END && (status != Z_BUF_ERROR || zs.avail_in != 0))
            break;
        const qint64 produced = kPiece - zs.avail_out;
        if (out->size() + produced > max) {
            inflateEnd(&zs);
            out->clear();
            return Inflated::TooLarge;
        }
        out->append(piece.constData(), produced);
    }
    // Bytes after the trailer are not part of the design either.
    const bool whole = status == Z_STREAM_END && zs.avail_in == 0 && in.atEnd();
    inflateEnd(&zs);
    if (!whole)
        out->clear();
    return whole ? Inflated::Ok : Inflated::Broken;
}

} // namespace http
