/*
 * Rebuilds a JSON design value along a slash path instead of changing it in place: setAt takes one
 * segment per call, recurses into the child and writes the returned child back into a copy of its
 * parent, so every level on the path is returned anew. The function set splits the path for setAt
 * and turns the result back into an object. The function at walks the same kind of path only to
 * read.
 */
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

// Edits a design document at a path such as "tables/0/columns/1/name": numbers pick array
// elements, "+" appends, and an undefined value removes the member or element.
namespace designedit {

inline QJsonValue setAt(const QJsonValue& node, QStringList path, const QJsonValue& value)
{
    if (path.isEmpty())
        return value;
    const QString key = path.takeFirst();
    if (node.isArray()) {
        QJsonArray array = node.toArray();
        if (key == QLatin1String("+")) {
            // The new element starts from a null value, so any segments after "+" build fresh
            // objects inside it.
            array.append(setAt(QJsonValue(), path, value));
            return array;
        }
        const int i = key.toInt();
        // Removal happens only at the last segment. An undefined value with segments still left
        // recurses and removes deeper down.
        if (value.isUndefined() && path.isEmpty())
            array.removeAt(i);
        else
            array[i] = setAt(array.at(i), path, value);
        return array;
    }
    QJsonObject object = node.toObject();
    if (value.isUndefined() && path.isEmpty())
        object.remove(key);
    else
        object[key] = setAt(object.value(key), path, value);
    return object;
}

inline QJsonObject set(const QJsonObject& document, const QString& path, const QJsonValue& value)
{
    return setAt(document, path.split(QLatin1Char('/')), value).toObject();
}

inline QJsonValue at(const QJsonValue& node, const QString& path)
{
    QJsonValue v = node;
    for (const QString& key : path.split(QLatin1Char('/')))
        v = v.isArray() ? v.toArray().at(key.toInt()) : v.toObject().value(key);
    return v;
}

} // namespace designedit
