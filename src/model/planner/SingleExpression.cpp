#include "model/planner/DiffModel.h"

// The expression check reads a text the way PostgreSQL's lexer does with
// standard_conforming_strings on (every design connection sets it), so that it sees strings,
// quoted names and dollar quotes end exactly where the server sees them end. Whatever it
// cannot read with certainty counts as not a single expression.
namespace quarn::model::planner {

namespace {

bool isSpace(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r')
        || c == QLatin1Char('\f');
}

bool isNewline(QChar c)
{
    return c == QLatin1Char('\n') || c == QLatin1Char('\r');
}

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// PostgreSQL counts every byte above 127 as a letter, so every character outside ASCII is one.
bool startsName(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
        || c == QLatin1Char('_') || c.unicode() >= 0x80;
}

bool continuesTag(QChar c)
{
    return startsName(c) || isDigit(c);
}

bool continuesName(QChar c)
{
    return continuesTag(c) || c == QLatin1Char('$');
}

QChar at(const QString& s, int i)
{
    return i < s.size() ? s.at(i) : QChar();
}

// Just past the string whose opening quote is at `open`, or -1 when it never ends. A doubled
// quote stands for one; with `backslashes` (an E'…' string) a backslash takes the next
// character along. A closing quote, white space holding a line break and another quote
// continue the same string, in the same kind.
int stringEnd(const QString& s, int open, bool backslashes)
{
    int i = open + 1;
    while (i < s.size()) {
        const QChar c = s.at(i);
        if (backslashes && c == QLatin1Char('\\')) {
            i += 2;
            continue;
        }
        if (c != QLatin1Char('\'')) {
            ++i;
            continue;
        }
        if (at(s, i + 1) == QLatin1Char('\'')) {
            i += 2;
            continue;
        }
        int j = i + 1;
        bool lineBreak = false;
        while (j < s.size() && isSpace(s.at(j)))
            lineBreak |= isNewline(s.at(j++));
        if (!lineBreak || at(s, j) != QLatin1Char('\''))
            return i + 1;
        i = j + 1;
    }
    return -1;
}

// Just past the quoted name whose opening double quote is at `open`, or -1.
int quotedNameEnd(const QString& s, int open)
{
    for (int i = open + 1; i < s.size(); ++i) {
        if (s.at(i) != QLatin1Char('"'))
            continue;
        if (at(s, i + 1) != QLatin1Char('"'))
            return i + 1;
        ++i;
    }
    return -1;
}

// Just past the dollar-quoted string that starts at `open`, 0 when the dollar sign there
// opens none, or -1 when the string never ends. The first later copy of the opening
// delimiter ends it.
int dollarEnd(const QString& s, int open)
{
    int j = open + 1;
    if (startsName(at(s, j))) {
        while (continuesTag(at(s, j)))
            ++j;
    }
    if (at(s, j) != QLatin1Char('$'))
        return 0;
    const QString delimiter = s.mid(open, j + 1 - open);
    const int close = s.indexOf(delimiter, j + 1);
    return close < 0 ? -1 : close + int(delimiter.size());
}

// Just past the number that starts at `i`, or -1 when letters follow it at once, which
// PostgreSQL versions read differently (1e'…' was a number and a string, now it is an error).
int numberEnd(const QString& s, int i)
{
    while (isDigit(at(s, i)))
        ++i;
    if (at(s, i) == QLatin1Char('.') && at(s, i + 1) != QLatin1Char('.')) {
        ++i;
        while (isDigit(at(s, i)))
            ++i;
    }
    if (at(s, i) == QLatin1Char('e') || at(s, i) == QLatin1Char('E')) {
        int j = i + 1;
        if (at(s, j) == QLatin1Char('+') || at(s, j) == QLatin1Char('-'))
            ++j;
        if (isDigit(at(s, j))) {
            i = j;
            while (isDigit(at(s, i)))
                ++i;
        }
    }
    return continuesName(at(s, i)) ? -1 : i;
}

// Just past the token that starts with the name or prefix at `i`: a plain name, or a string
// or quoted name with its prefix (E'…', B'…', X'…', N'…', U&'…', U&"…"), or -1.
int wordEnd(const QString& s, int i)
{
    int j = i;
    while (continuesName(at(s, j)))
        ++j;
    if (j - i != 1)
        return j;
    const QChar prefix = s.at(i).toLower();
    if (at(s, j) == QLatin1Char('\'')) {
        if (prefix == QLatin1Char('e'))
            return stringEnd(s, j, true);
        if (prefix == QLatin1Char('b') || prefix == QLatin1Char('x') || prefix == QLatin1Char('n'))
            return stringEnd(s, j, false);
    }
    if (prefix == QLatin1Char('u') && at(s, j) == QLatin1Char('&')) {
        if (at(s, j + 1) == QLatin1Char('\''))
            return stringEnd(s, j + 1, false);
        if (at(s, j + 1) == QLatin1Char('"'))
            return quotedNameEnd(s, j + 1);
    }
    return j;
}

} // namespace

bool singleExpression(const QString& text)
{
    // libpq sends statements as C strings: a NUL would end the statement early.
    if (text.contains(QChar(0)))
        return false;
    int depth = 0;
    int i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        const QChar next = at(text, i + 1);
        int end = i + 1;
        if (isSpace(c)) {
        } else if (c == QLatin1Char('\'')) {
            end = stringEnd(text, i, false);
        } else if (c == QLatin1Char('"')) {
            end = quotedNameEnd(text, i);
        } else if (c == QLatin1Char('$')) {
            // $1 would be a parameter, which no statement of a plan has.
            end = isDigit(next) ? -1 : dollarEnd(text, i);
            if (end == 0)
                end = -1;
        } else if (startsName(c)) {
            end = wordEnd(text, i);
        } else if (isDigit(c) || (c == QLatin1Char('.') && isDigit(next))) {
            end = numberEnd(text, i);
        } else if (c == QLatin1Char('(')) {
            ++depth;
        } else if (c == QLatin1Char(')')) {
            if (--depth < 0)
                return false;
        } else if (c == QLatin1Char(';') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7f) {
            // A statement's end; a backslash, which psql would run as a command when a
            // creation script is fed to it; a control character no expression needs.
            return false;
        } else if ((c == QLatin1Char('-') && next == QLatin1Char('-'))
                   || (c == QLatin1Char('/') && next == QLatin1Char('*'))) {
            // A comment could swallow the closing parenthesis that follows the expression.
            return false;
        }
        if (end < 0)
            return false;
        i = end;
    }
    return depth == 0;
}

} // namespace quarn::model::planner
