#include "model/Design.h"

namespace quarn::model {

namespace {

template <typename T>
const T* byId(const QList<T>& items, const QString& id)
{
    for (const T& item : items)
        if (item.id == id)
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
