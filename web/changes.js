// What the design on screen changes in the database, object by object: for the marks of new and
// changed tables and fields, the lists of what is to be deleted, the count on the Review button,
// and putting one deleted thing back. The base is the design as read from the database.
import { draftRelationship, draftTable, refresh } from './draft.js';
import { tableText } from './history.js';

const text = JSON.stringify;

// A table's draft without its columns, and each column's draft by id.
function tableParts(t) {
  const { columns, ...rest } = draftTable(t);
  return { rest: text(rest), columns: new Map(columns.map((c) => [c.id, text(c)])) };
}

// base: the working design as loaded. recorded: {textOf(id), relationshipTextOf(id)}, the texts of
// tables and relationships as last recorded (see history.js), so that what is unchanged since
// loading costs one comparison.
export function createChanges(base, recorded) {
  const tables = new Map(base.tables.map((t) => [t.id, { t, text: tableText(t) }]));
  const rels = new Map(base.relationships.map((r) => [r.id, {
    r, text: JSON.stringify(r), draft: text(draftRelationship(r)),
  }]));
  const verdicts = new Map();  // table id → {text, verdict} of the last look at a changed table

  function tableVerdict(t) {
    const was = tables.get(t.id);
    const now = recorded.textOf(t.id) ?? tableText(t);
    if (was && now === was.text) return null;
    const cached = verdicts.get(t.id);
    if (cached?.text === now) return cached.verdict;
    const parts = tableParts(t);
    const verdict = { columns: new Map(), deleted: [], count: 0 };
    if (!was) {
      verdict.kind = 'new';
      verdict.count = 1;
      for (const id of parts.columns.keys()) verdict.columns.set(id, 'new');
    } else {
      was.parts ??= tableParts(was.t);
      if (parts.rest !== was.parts.rest) verdict.count++;
      for (const [id, column] of parts.columns) {
        const before = was.parts.columns.get(id);
        if (before === column) continue;
        verdict.columns.set(id, before === undefined ? 'new' : 'changed');
        verdict.count++;
      }
      verdict.deleted = was.t.columns.filter((c) => !parts.columns.has(c.id));
      verdict.count += verdict.deleted.length;
      verdict.kind = verdict.count ? 'changed' : null;
    }
    verdicts.set(t.id, { text: now, verdict });
    return verdict.kind ? verdict : null;
  }

  // The last answer of of(), and the verdict of each changed table counted in it.
  let last = null;
  const counted = new Map();

  const take = (result, id, verdict) => {
    if (!verdict) return;
    counted.set(id, verdict);
    result.tables.set(id, verdict.kind);
    for (const [column, kind] of verdict.columns) result.columns.set(column, kind);
    if (verdict.deleted.length) result.deletedColumns.set(id, verdict.deleted);
    result.count += verdict.count;
  };
  const drop = (result, id) => {
    const verdict = counted.get(id);
    if (!verdict) return;
    counted.delete(id);
    result.tables.delete(id);
    for (const column of verdict.columns.keys()) result.columns.delete(column);
    result.deletedColumns.delete(id);
    result.count -= verdict.count;
  };

  return {
    // The pending changes of the design: per table and relationship id 'new' or 'changed', per
    // column id likewise, the deleted tables, columns (by table id) and relationships as they are
    // in the database (`base`, the design as read), and how many changes that makes.
    // only: the ids of the tables whose content alone changed since the last call, which are
    // all that is looked at then.
    of(design, only = null) {
      if (only && last) {
        const result = {
          ...last, tables: new Map(last.tables), columns: new Map(last.columns), deletedColumns: new Map(last.deletedColumns),
        };
        for (const id of only) {
          drop(result, id);
          const t = design.tables.find((x) => x.id === id);
          if (t) take(result, id, tableVerdict(t));
        }
        last = result;
        return result;
      }
      const result = {
        base, tables: new Map(), columns: new Map(), relationships: new Map(),
        deletedTables: [], deletedColumns: new Map(), deletedRelationships: [], count: 0,
      };
      counted.clear();
      const present = new Set();
      for (const t of design.tables) {
        present.add(t.id);
        take(result, t.id, tableVerdict(t));
      }
      for (const [id, { t }] of tables) if (!present.has(id)) result.deletedTables.push(t);
      const kept = new Set();
      for (const r of design.relationships) {
        kept.add(r.id);
        const was = rels.get(r.id);
        if (was && (was.text === recorded.relationshipTextOf(r.id) || was.draft === text(draftRelationship(r)))) continue;
        result.relationships.set(r.id, was ? 'changed' : 'new');
      }
      for (const [id, { r }] of rels) if (!kept.has(id)) result.deletedRelationships.push(r);
      result.count += result.deletedTables.length + result.relationships.size + result.deletedRelationships.length;
      last = result;
      return result;
    },

    // Puts a deleted table back as it is in the database, with those of its relationships whose
    // other table is there; place: where its box goes.
    restoreTable(design, id, place) {
      const was = tables.get(id)?.t;
      if (!was || design.tables.some((t) => t.id === id)) return;
      const t = structuredClone(was);
      [t.x, t.y] = place;
      refresh(t);
      design.tables.push(t);
      const ids = new Set(design.tables.map((x) => x.id));
      for (const { r } of rels.values()) {
        const ends = r.from.table === id || r.to.table === id;
        if (ends && ids.has(r.from.table) && ids.has(r.to.table)) this.restoreRelationship(design, r.id);
      }
    },

    // Puts a deleted field back at its place among the others, into the primary key, indexes and
    // no-duplicates it was part of when all their other fields are there.
    restoreColumn(design, tableId, columnId) {
      const t = design.tables.find((x) => x.id === tableId);
      const was = tables.get(tableId)?.t;
      const column = was?.columns.find((c) => c.id === columnId);
      if (!t || !column || t.columns.some((c) => c.id === columnId)) return;
      const order = new Map(was.columns.map((c, i) => [c.id, i]));
      t.columns.push(structuredClone(column));
      t.columns.sort((a, b) => (order.get(a.id) ?? Infinity) - (order.get(b.id) ?? Infinity));
      const have = new Set(t.columns.map((c) => c.id));
      const whole = (ids) => ids.includes(columnId) && ids.every((id) => have.has(id));
      if (whole(was.primaryKey ?? []) && (t.primaryKey ?? []).every((id) => was.primaryKey.includes(id))) {
        t.primaryKey = [...was.primaryKey];
      }
      for (const kind of ['indexes', 'uniques', 'checks']) {
        const back = (was[kind] ?? []).filter((x) => whole(x.columns ?? []) && !(t[kind] ?? []).some((y) => y.id === x.id));
        if (back.length) t[kind] = [...(t[kind] ?? []), ...structuredClone(back)];
      }
      refresh(t);
    },

    // Puts a deleted relationship back when its fields are there.
    restoreRelationship(design, id) {
      const r = rels.get(id)?.r;
      if (!r || design.relationships.some((x) => x.id === id)) return;
      const has = (side) => design.tables.find((t) => t.id === side.table)?.columns
        .filter((c) => side.columns.includes(c.id)).length === side.columns.length;
      if (has(r.from) && has(r.to)) design.relationships.push(structuredClone(r));
    },
  };
}
