// The design being edited in the browser: the working tables read from the model (with their box
// size, key set and position), the draft document built from them for the server, and the edits
// the diagram itself makes (new table, deleting a table, relating two fields by dragging).
import { boxSize, tableLabel } from './geometry.js';

// The working design from a model answer. Relationships whose two tables are not both present
// are dropped. JSON.stringify of the result gives the draft, so whoever sends it sends exactly
// the members the server should see.
export function workingDesign(model) {
  const tables = structuredClone(model.tables ?? []);
  const ids = new Set(tables.map((t) => t.id));
  const relationships = structuredClone(model.relationships ?? [])
    .filter((r) => ids.has(r.from?.table) && ids.has(r.to?.table));
  const design = { database: model.database ?? '', tables, relationships };
  Object.defineProperty(design, 'toJSON', { value: () => buildDraft(design) });
  for (const t of tables) refresh(t);
  return design;
}

// Working members that follow from a table's design: call after any change to it.
export function refresh(t) {
  t.pk = new Set(t.primaryKey ?? []);
  t.geo = boxSize(t);
}

// The document sent to be compared with the database.
export function buildDraft(design) {
  const ids = new Set(design.tables.map((t) => t.id));
  return {
    tables: design.tables.map(draftTable),
    relationships: design.relationships
      .filter((r) => ids.has(r.from.table) && ids.has(r.to.table))
      .map(draftRelationship),
  };
}

export function draftTable(t) {
  return {
    id: t.id,
    schema: t.schema,
    name: t.name,
    comment: t.comment ?? '',
    primaryKey: t.primaryKey ?? [],
    primaryKeyName: t.primaryKeyName,
    columns: t.columns.map(draftColumn),
    indexes: (t.indexes ?? []).map((i) => ({
      id: i.id, name: i.name, columns: i.columns ?? [], unique: !!i.unique, definition: i.definition,
      options: i.options, include: i.include,
    })),
    uniques: t.uniques?.map((u) => ({ id: u.id, name: u.name, columns: u.columns ?? [] })),
    checks: (t.checks ?? []).map((k) => ({ id: k.id, name: k.name, expression: k.expression, text: k.text ?? '' })),
  };
}

export function draftRelationship(r) {
  return {
    id: r.id,
    name: r.name,
    from: { table: r.from.table, columns: r.from.columns },
    to: { table: r.to.table, columns: r.to.columns },
    onUpdate: r.onUpdate,
    onDelete: r.onDelete,
  };
}

function draftColumn(c) {
  const column = {
    id: c.id,
    name: c.name,
    type: c.type,
    autoNumber: !!c.autoNumber,
    identity: !!c.identity,
    always: !!c.always,
    nullable: c.nullable !== false,
    default: c.default ?? '',
    comment: c.comment,
    unique: !!c.unique,
    uniqueName: c.uniqueName,
    indexed: !!c.indexed,
    indexName: c.indexName,
  };
  if (c.generated !== undefined) column.generated = c.generated;
  if (c.check?.expression) {
    column.check = { id: c.check.id, name: c.check.name, expression: c.check.expression, text: c.check.text ?? '' };
  }
  return column;
}

// Ids for things made in the browser: one counter for every kind, afresh for each opening (or
// going on from a restored draft's).
export function idMaker(start = 0) {
  let n = start;
  return (kind) => `new-${kind}${++n}`;
}

export const tableById = (design, id) => design.tables.find((t) => t.id === id);

const relationshipsOf = (design, tableId) =>
  design.relationships.filter((r) => r.from.table === tableId || r.to.table === tableId);

// A new table "Table<n>" (smallest n not used in "public") with an AutoNumber key "ID"; the
// caller places it.
export function newTable(design, newId) {
  const used = new Set(design.tables.filter((t) => t.schema === 'public').map((t) => t.name));
  let n = 1;
  while (used.has(`Table${n}`)) n++;
  const id = newId('c');
  const t = {
    id: newId('t'), schema: 'public', name: `Table${n}`, comment: '',
    columns: [{
      id, name: 'ID', type: 'integer', accessType: 'AutoNumber', autoNumber: true, identity: false,
      nullable: false, default: '', comment: '', unique: false, indexed: false,
    }],
    primaryKey: [id], uniques: [], checks: [], indexes: [],
  };
  refresh(t);
  return t;
}

export function deleteTable(design, id) {
  design.tables = design.tables.filter((t) => t.id !== id);
  design.relationships = design.relationships.filter((r) => r.from.table !== id && r.to.table !== id);
}

// The question asked before deleting a table.
export function deleteQuestion(design, t) {
  const n = relationshipsOf(design, t.id).length;
  const rels = n === 0 ? '' : n === 1 ? ' and its relationship' : ` and its ${n} relationships`;
  return `Delete the table ${tableLabel(t)}${rels}? Nothing changes in the database until you review and apply.`;
}

const keyLike = (t, c) => t.pk.has(c.id) || !!c.unique;

// What dragging field ca of table ta onto field cb of table tb means:
//   {notice}    neither end can be the "one" side;
//   {existing}  the id of the relationship between the two that uses the child field already;
//   {proposal}  a relationship not yet in the design, one pair per parent column (a child column
//               of the same name for the key columns not dragged, '' where there is none).
export function link(design, ta, ca, tb, cb, newId) {
  let parent, pf, child, cf;
  if (keyLike(ta, ca)) [parent, pf, child, cf] = [ta, ca, tb, cb];
  else if (keyLike(tb, cb)) [parent, pf, child, cf] = [tb, cb, ta, ca];
  else {
    return {
      notice: `Neither ${ca.name} nor ${cb.name} is a primary key or a no-duplicates field, so neither ` +
        'can be the "one" side. Drag from the key field.',
    };
  }
  const existing = design.relationships.find((r) =>
    r.from.table === child.id && r.to.table === parent.id && r.from.columns.includes(cf.id));
  if (existing) return { existing: existing.id };

  const parentColumns = parent.pk.has(pf.id) ? [...parent.primaryKey] : [pf.id];
  const childColumns = parentColumns.map((id) => {
    if (id === pf.id) return cf.id;
    const name = parent.columns.find((c) => c.id === id)?.name;
    return child.columns.find((c) => c.name === name && c.id !== cf.id)?.id ?? '';
  });
  return {
    proposal: {
      id: newId('r'), name: '',
      from: { table: child.id, columns: childColumns },
      to: { table: parent.id, columns: parentColumns },
      onUpdate: 'no action', onDelete: 'no action',
    },
  };
}

// A new relationship's child side gets an index unless its first column is covered already: by
// the field's own unique or index (single-column relationships), by being first in the child's
// primary key, or by being first in one of its indexes.
export function indexChild(design, r, newId) {
  const child = tableById(design, r.from.table);
  const first = r.from.columns[0];
  const column = child?.columns.find((c) => c.id === first);
  if (!column) return;
  const single = r.from.columns.length === 1;
  const covered = (single && (column.unique || column.indexed)) ||
    child.primaryKey?.[0] === first ||
    (child.indexes ?? []).some((i) => i.columns?.[0] === first);
  if (covered) return;
  if (single) column.indexed = true;
  else (child.indexes ??= []).push({ id: newId('i'), name: '', columns: [...r.from.columns], unique: false });
}
