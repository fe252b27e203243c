#pragma once

#include <QString>

#include <optional>

// How an Access field becomes a PostgreSQL column: its type and its default value.
namespace quarn::model {

struct Mapped {
    QString type;   // PostgreSQL type as it goes into a column's "type"
    QString access; // the label Access users know it by
};

// `access` is the type text mdbtools prints, trimmed. No value when the type has no
// PostgreSQL equivalent; the type text is then handed back in `*note` for the reader's note.
std::optional<Mapped> mapType(const QString& access, QString* note);

// The PostgreSQL default expression for an Access default text, or an empty string when
// it cannot be carried over. `type` is the type mapType chose.
QString mapDefault(const QString& d, const QString& type);

} // namespace quarn::model
