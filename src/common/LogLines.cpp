/*
 * Replaces control characters in log text with visible escapes, and installs a Qt message handler
 * that escapes each message, formats it and writes it to standard error as one flushed line. The
 * process is aborted after a fatal message.
 */
#include "common/LogLines.h"

#include <QtGlobal>

#include <cstdio>
#include <cstdlib>

namespace quarn {

namespace {

// Line and paragraph separators end a line for some log readers, as C0 and C1 codes do for others.
bool isControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}

void writeLine(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QByteArray line = qFormatLogMessage(type, context, escapeControls(message)).toLocal8Bit();
    std::fprintf(stderr, "%s\n", line.constData());
    std::fflush(stderr);
    if (type == QtFatalMsg)
        std::abort();
}

} // namespace

QString escapeControls(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (!isControl(c)) {
            out += ch;
        } else if (c == '\n') {
            out += QLatin1String("\\n");
        } else if (c == '\r') {
            out += QLatin1String("\\r");
        } else if (c == '\t') {
            out += QLatin1String("\\t");
        } else if (c < 0x100) {
            out += QStringLiteral("\\x%1").arg(unsigned(c), 2, 16, QLatin1Char('0'));
        } else {
            out += QStringLiteral("\\u%1").arg(unsigned(c), 4, 16, QLatin1Char('0'));
        }
    }
    return out;
}

void installLogHandler()
{
    qInstallMessageHandler(writeLine);
}

} // namespace quarn
