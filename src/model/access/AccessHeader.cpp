#include "model/access/AccessHeader.h"

#include <QtEndian>

#include <cstring>

namespace quarn::model {

namespace {

// The header after the first 0x18 bytes is hidden under RC4 with this fixed key, 126 bytes of
// it in Jet 3 files and 128 in later ones.
constexpr unsigned char kKey[] = {0xC7, 0xDA, 0x39, 0x6B};
constexpr int kHidden = 0x18;
constexpr int kVersion = 0x14;
constexpr int kPageKey = 0x3E;   // non-zero when every page is encoded
constexpr int kPassword = 0x42;  // the database password, 20 bytes in Jet 3 and 40 later
constexpr int kCreated = 0x72;   // a double: later formats mask the password with it

QByteArray rc4(const QByteArray& data)
{
    unsigned char s[256];
    for (int i = 0; i < 256; ++i)
        s[i] = static_cast<unsigned char>(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + kKey[i % 4]) & 255;
        std::swap(s[i], s[j]);
    }
    QByteArray out = data;
    for (int n = 0, i = 0, j = 0; n < out.size(); ++n) {
        i = (i + 1) & 255;
        j = (j + s[i]) & 255;
        std::swap(s[i], s[j]);
        out[n] = char(out[n] ^ s[(s[i] + s[j]) & 255]);
    }
    return out;
}

} // namespace

bool encryptedOrProtected(const QByteArray& head)
{
    const bool jet3 = head.size() > kVersion && head.at(kVersion) == 0;
    const int hidden = jet3 ? 126 : 128;
    if (head.size() < kHidden + hidden)
        return false;
    const QByteArray header = head.left(kHidden) + rc4(head.mid(kHidden, hidden));
    const uchar* at = reinterpret_cast<const uchar*>(header.constData());
    if (qFromLittleEndian<quint32>(at + kPageKey) != 0)
        return true;

    unsigned char mask[4] = {0, 0, 0, 0};
    if (!jet3) {
        double created = 0;
        const quint64 bits = qFromLittleEndian<quint64>(at + kCreated);
        std::memcpy(&created, &bits, sizeof created);
        // A broken date must not make the cast undefined; such a file is left to mdbtools.
        if (!(created > -2147483648.0 && created < 2147483648.0))
            return false;
        qToLittleEndian<qint32>(qint32(created), mask);
    }
    const int length = jet3 ? 20 : 40;
    for (int i = 0; i < length; ++i)
        if ((at[kPassword + i] ^ mask[i % 4]) != 0)
            return true;
    return false;
}

} // namespace quarn::model
