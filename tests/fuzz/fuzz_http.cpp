#include "http/HttpServer.h"
#include "http/RequestHead.h"

#include <cstdint>
#include <cstdlib>

namespace {

bool isTrimmed(const QByteArray& bytes)
{
    return bytes == bytes.trimmed();
}

void require(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

// The same bytes go through both parsers: as a request head, and as the value of a cookie
// header. Besides crashes, leaks and undefined behaviour, the fuzzer checks what handlers rely on.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));

    http::Request request;
    http::parseHead(input, &request);
    for (auto it = request.headers.cbegin(); it != request.headers.cend(); ++it) {
        require(!it.key().isEmpty() && it.key() == it.key().toLower() && isTrimmed(it.key()));
        require(isTrimmed(it.value()));
    }

    http::Request withCookie;
    withCookie.headers.insert("cookie", input);
    const QMap<QString, QString> cookies = http::parseCookies(withCookie);
    for (auto it = cookies.cbegin(); it != cookies.cend(); ++it)
        require(!it.key().contains(QLatin1Char(';')) && !it.key().contains(QLatin1Char('='))
                && !it.value().contains(QLatin1Char(';')));
    return 0;
}
