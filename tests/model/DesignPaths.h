#pragma once

// Reading design documents in tests by names instead of ids.

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace designpaths {

inline QString fixture(const QString& name)
{
    QFile file(QStringLiteral(QUARN_SOURCE_DIR "/tests/model/") + name);
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

inline QString tableKey(const QJsonObject& table)
{
    return table.value("schema").toString() + "." + table.value("name").toString();
}

// Walks a path such as "tables/public.customers/columns/name/length": on an array a segment
// picks the element of that name ("schema.name" for tables) and "*member" lists that member
// of every element; on an object it picks the member.
inline QJsonValue at(QJsonValue value, const QString& path)
{
    for (const QString& segment : path.split('/')) {
        if (value.isObject()) {
            value = value.toObject().value(segment);
            continue;
        }
        QJsonArray listed;
        QJsonValue found = QJsonValue::Undefined;
        for (const QJsonValue& item : value.toArray()) {
            const QJsonObject object = item.toObject();
            if (segment.startsWith('*'))
                listed.append(object.value(segment.mid(1)));
            else if (found.isUndefined()
                     && (object.value("name").toString() == segment
                         || (object.contains("schema") && tableKey(object) == segment)))
                found = item;
        }
        value = segment.startsWith('*') ? QJsonValue(listed) : found;
    }
    return value;
}

// Compact JSON of a value, or "absent" for a missing member.
inline QString show(const QJsonValue& value)
{
    if (value.isUndefined())
        return "absent";
    const QByteArray json = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(json.mid(1, json.size() - 2));
}

} // namespace designpaths
