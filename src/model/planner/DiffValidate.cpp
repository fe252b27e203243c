#include "model/planner/DiffModel.h"

#include <QRegularExpression>
#include <QSet>
#include <QSqlQuery>

namespace quarn::model::planner {

namespace {

constexpr int kMaxTypeText = 120;
constexpr QChar kUnitSeparator = QChar(0x1f);

const QString kReload = QStringLiteral(" Reload to see it as it is now.");

bool indexDefinition(const QString& text)
{
    static const QRegularExpression head(QStringLiteral("^CREATE (UNIQUE )?INDEX "));
    return head.match(text).hasMatch() && singleExpression(text);
}

} // namespace

bool Builder::validName(const QString& name, const QString& what)
{
    if (name.isEmpty()) {
        fail(what + QStringLiteral(" needs a name."));
        return false;
    }
    if (name.trimmed() != name) {
        fail(QStringLiteral("The name “%1” starts or ends with a space.").arg(name));
        return false;
    }
    if (name.toUtf8().size() > 63) {
        fail(QStringLiteral("The name “%1” is too long: PostgreSQL allows 63 bytes.").arg(name));
        return false;
    }
    if (name.contains(QChar(0))) {
        fail(what + QStringLiteral(" has a name PostgreSQL cannot store."));
        return false;
    }
    return true;
}

bool Builder::validate()
{
    QSet<QString> tableIds;
    QSet<QString> tableNames;
    for (const Tbl& t : m_draft.tables) {
        const Tbl* cur = m_cur.table(t.id);
        const QString name = label(t);
        if (tableIds.contains(t.id)) {
            fail(QStringLiteral("The design names a table twice."));
            return false;
        }
        tableIds.insert(t.id);
        if (!isNew(t.id) && !cur) {
            fail(QStringLiteral("The table %1 is no longer in the database.").arg(t.name) + kReload);
            return false;
        }
        if (!validName(t.name, QStringLiteral("A table")))
            return false;
        if (cur && cur->schema != t.schema) {
            fail(QStringLiteral("Moving a table to another schema is not supported yet."));
            return false;
        }
        if (!cur) {
            QSqlQuery q(m_db);
            q.prepare(QStringLiteral("SELECT 1 FROM pg_namespace WHERE nspname = ?"));
            q.addBindValue(t.schema);
            if (!q.exec() || !q.next()) {
                fail(QStringLiteral("There is no schema called %1.").arg(t.schema));
                return false;
            }
        }
        const QString key = t.schema + kUnitSeparator + t.name;
        if (tableNames.contains(key)) {
            fail(QStringLiteral("Two tables are called %1.").arg(name));
            return false;
        }
        tableNames.insert(key);
        if (t.cols.isEmpty()) {
            fail(QStringLiteral("The table %1 needs at least one field.").arg(name));
            return false;
        }

        QSet<QString> colIds;
        QSet<QString> colNames;
        for (const Col& c : t.cols) {
            const Col* was = cur ? cur->col(c.id) : nullptr;
            if (colIds.contains(c.id)) {
                fail(QStringLiteral("The design names a field twice."));
                return false;
            }
            colIds.insert(c.id);
            if (!isNew(c.id) && !was) {
                fail(QStringLiteral("The field %1 is no longer in %2. Reload to see the database as it is now.")
                         .arg(c.name, name));
                return false;
            }
            if (!validName(c.name, QStringLiteral("A field in %1").arg(name)))
                return false;
            if (colNames.contains(c.name)) {
                fail(QStringLiteral("%1 has two fields called %2.").arg(name, c.name));
                return false;
            }
            colNames.insert(c.name);
            if (was && was->generated && was->type != c.type) {
                fail(QStringLiteral("%1 in %2 is calculated by PostgreSQL; its type cannot be changed here.")
                         .arg(c.name, name));
                return false;
            }
        }

        for (const QString& id : t.pk) {
            if (!t.col(id)) {
                fail(QStringLiteral("The primary key of %1 names a field that is not there.").arg(name));
                return false;
            }
        }

        for (const Col& c : t.cols) {
            const Col* was = cur ? cur->col(c.id) : nullptr;
            if (!c.def.isEmpty() && (!was || was->def != c.def) && !singleExpression(c.def)) {
                fail(QStringLiteral("The default value of %1 in %2 is not a single value or expression.")
                         .arg(c.name, name));
                return false;
            }
            if (!c.check.expr.isEmpty() && (!was || was->check.expr != c.check.expr)
                && !singleExpression(c.check.expr)) {
                fail(QStringLiteral("The validation rule of %1 in %2 is not a single expression.").arg(c.name, name));
                return false;
            }
            // Only a creation script writes a calculation out, as it was read from a design.
            if (m_script && c.generated && (c.generatedExpr.trimmed().isEmpty() || !singleExpression(c.generatedExpr))) {
                fail(QStringLiteral("The calculation of %1 in %2 is not a single expression.").arg(c.name, name));
                return false;
            }
        }

        for (const Rule& r : t.checks) {
            // A changed expression of an existing rule goes into SQL just like a new one, so
            // it is held to the same test.
            const Rule* was = isNew(r.id) || !cur ? nullptr : cur->rule(r.id);
            if (r.expr.isEmpty() || ((!was || was->expr != r.expr) && !singleExpression(r.expr))) {
                fail(QStringLiteral("A validation rule of %1 is empty or not a single expression.").arg(name));
                return false;
            }
            if (!isNew(r.id) && !was) {
                fail(QStringLiteral("A validation rule of %1 is no longer in the database.").arg(name) + kReload);
                return false;
            }
            if (!r.name.isEmpty() && !validName(r.name, QStringLiteral("A validation rule")))
                return false;
        }

        for (const Index& x : t.indexes) {
            if (isNew(x.id)) {
                for (const QString& id : x.cols) {
                    if (!t.col(id)) {
                        fail(QStringLiteral("An index of %1 uses a field that is being deleted.").arg(name));
                        return false;
                    }
                }
                if (x.cols.isEmpty() && !(m_script && !x.definition.isEmpty())) {
                    fail(QStringLiteral("A new index of %1 needs at least one field.").arg(name));
                    return false;
                }
                // A creation script writes such an index as its definition, word for word.
                if (x.cols.isEmpty() && !indexDefinition(x.definition)) {
                    fail(QStringLiteral("An index of %1 is not a single index definition.").arg(name));
                    return false;
                }
            }
            if (!x.name.isEmpty() && !validName(x.name, QStringLiteral("An index")))
                return false;
            if (!isNew(x.id) && !(cur && cur->index(x.id))) {
                fail(QStringLiteral("An index of %1 is no longer in the database.").arg(name) + kReload);
                return false;
            }
        }
    }

    QSet<QString> relIds;
    for (const Rel& r : m_draft.rels) {
        if (relIds.contains(r.id)) {
            fail(QStringLiteral("The design names a relationship twice."));
            return false;
        }
        relIds.insert(r.id);
        if (!isNew(r.id) && !m_cur.rel(r.id)) {
            fail(QStringLiteral("A relationship is no longer in the database.") + kReload);
            return false;
        }
        const Tbl* from = m_draft.table(r.fromTable);
        const Tbl* to = m_draft.table(r.toTable);
        if (!from || !to) {
            fail(QStringLiteral("A relationship points at a table that is being deleted."));
            return false;
        }
        const QString one = label(*to);
        const QString many = label(*from);
        if (r.fromCols.isEmpty() || r.fromCols.size() != r.toCols.size()) {
            fail(QStringLiteral("The relationship between %1 and %2 needs matching fields on both sides.").arg(one, many));
            return false;
        }
        for (int i = 0; i < r.fromCols.size(); ++i) {
            if (!from->col(r.fromCols.at(i)) || !to->col(r.toCols.at(i))) {
                fail(QStringLiteral("The relationship between %1 and %2 uses a field that is being deleted.")
                         .arg(one, many));
                return false;
            }
        }
        const QSet<QString> toSet(r.toCols.cbegin(), r.toCols.cend());
        const bool toKey = toSet == QSet<QString>(to->pk.cbegin(), to->pk.cend());
        const bool toUnique = r.toCols.size() == 1 && to->col(r.toCols.first())->unique;
        if (!toKey && !toUnique) {
            fail(QStringLiteral("The relationship between %1 and %2 must point at the primary key of %1, "
                                "or at a field of %1 with no duplicates.")
                     .arg(one, many));
            return false;
        }
        if (actionSql(r.onUpdate).isEmpty() || actionSql(r.onDelete).isEmpty()) {
            fail(QStringLiteral("Unknown rule in the relationship between %1 and %2.").arg(one, many));
            return false;
        }
        if (!r.name.isEmpty() && !validName(r.name, QStringLiteral("A relationship")))
            return false;
    }
    return true;
}

QString Builder::canonicalType(const QString& text)
{
    static const QRegularExpression shape(
        QStringLiteral("^[A-Za-z_][A-Za-z0-9_ .\"]*(\\(\\s*\\d+\\s*(,\\s*\\d+\\s*)?\\))?[A-Za-z ]*(\\[\\])?$"));
    if (text.size() > kMaxTypeText || !shape.match(text).hasMatch())
        return QString();
    if (m_serverVersion == 0) {
        QSqlQuery q(m_db);
        m_serverVersion = q.exec(QStringLiteral("SHOW server_version_num")) && q.next() ? q.value(0).toInt() : 1;
        if (m_serverVersion == 0)
            m_serverVersion = 1;
    }
    const TypeLookup lookup = typeLookup(text, m_serverVersion);
    QSqlQuery q(m_db);
    q.prepare(lookup.sql);
    for (int i = lookup.sql.count(QLatin1Char('?')); i > 0; --i)
        q.addBindValue(lookup.bound);
    if (!q.exec() || !q.next() || q.isNull(0))
        return QString();
    return withModifier(q.value(0).toString(), lookup.modifier);
}

bool Builder::prepareDraft()
{
    static const QStringList wholeNumbers = {
        QStringLiteral("integer"), QStringLiteral("bigint"), QStringLiteral("smallint")};
    for (Tbl& t : m_draft.tables) {
        const Tbl* cur = m_cur.table(t.id);
        for (Col& c : t.cols) {
            const Col* was = cur ? cur->col(c.id) : nullptr;
            // An unchanged type is left as the database printed it, even where that text
            // would not pass as a type of its own.
            if (!was || was->type != c.type) {
                const QString type = canonicalType(c.type);
                if (type.isEmpty()) {
                    fail(QStringLiteral("%1 in %2: “%3” is not a PostgreSQL type.").arg(c.name, label(t), c.type));
                    return false;
                }
                c.type = type;
            }
            if (c.autoNumber && (!was || !was->autoNumber) && !wholeNumbers.contains(c.type)) {
                fail(QStringLiteral("%1 in %2: an AutoNumber is a whole number (integer or bigint).").arg(c.name, label(t)));
                return false;
            }
            if (c.autoNumber || t.pk.contains(c.id))
                c.nullable = false;
        }
    }
    return true;
}

} // namespace quarn::model::planner
