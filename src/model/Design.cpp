#include "model/Design.h"

namespace quarn::model {

namespace {

// The ids of one table's members mostly differ only at their end (the table's own number
// comes first), and planning looks members up by id many times over, so ids are compared
// from their end, in line.
bool sameId(const QString& a, const QString& b)
{
    if (a.size() != b.size())
        return false;
    const QChar* x = a.constData();
    const QChar* y = b.constData();
    if (x == y)
        return true;
    for (qsizetype i = a.size() - 1; i >= 0; --i)
        if (x[i] != y[i])
            return false;
    return true;
}

template <typename T>
const T* byId(const QList<T>& items, const QString& id)
{
    for (const T& item : items)
        if (sameId(item.id, id))
            return &item;
    return nullptr;
}

} // namespace

const Column* Table::column(const QString& id) const
{
    return byId(columns, id);
}

const Rule* Table::rule(const QString& id) const
{
    return byId(checks, id);
}

const Index* Table::index(const QString& id) const
{
    return byId(indexes, id);
}

bool Relationship::sameShape(const Relationship& other) const
{
    return from.table == other.from.table && to.table == other.to.table && from.columns == other.from.columns
        && to.columns == other.to.columns && action(onUpdate) == action(other.onUpdate)
        && action(onDelete) == action(other.onDelete);
}

QString action(const std::optional<QString>& rule)
{
    return rule.value_or(QStringLiteral("no action"));
}

} // namespace quarn::model
