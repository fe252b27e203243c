#pragma once

#include <QByteArray>

class QIODevice;

namespace http {

enum class Inflated { Ok, TooLarge, Broken };

// Expands a gzip stream (one member, as browsers' CompressionStream writes it) from `in` into
// `out`, a piece at a time. It stops as soon as the expanded bytes pass `max`, so a small body
// that would expand without end costs no more than `max` bytes of memory.
Inflated gunzip(QIODevice& in, qint64 max, QByteArray* out);

} // namespace http
