// Unapplied work kept in the browser's local storage, per sign-in and connection, so that a crash
// or a closed window loses nothing. What is kept is what differs from the design as read: the
// changed and new tables (with their places), the order of all table ids, the changed and new
// relationships, the order of all relationship ids, and the places of moved boxes. A fingerprint
// of the design as read tells whether the database is still the one the work was based on.
import { buildDraft, refresh } from './draft.js';

const keyOf = (user, connectionId) => `quarnel.draft:${user}:${connectionId}`;

// FNV-1a over the draft text of a design: cheap, and only ever compared with itself.
export function fingerprint(design) {
  const s = JSON.stringify(buildDraft(design));
  let h = 0x811c9dc5;
  for (let i = 0; i < s.length; i++) h = Math.imul(h ^ s.charCodeAt(i), 0x01000193) >>> 0;
  return `${s.length}:${h.toString(16)}`;
}

const isId = (v) => typeof v === 'string' && v.length > 0 && v.length < 200;
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const isTable = (t) => isObject(t) && isId(t.id) && typeof t.name === 'string' && typeof t.schema === 'string' &&
  Array.isArray(t.columns) && t.columns.length > 0 && t.columns.every((c) => isObject(c) && isId(c.id) && typeof c.name === 'string');
const isSide = (s) => isObject(s) && isId(s.table) && Array.isArray(s.columns) && s.columns.every(isId);
const isRelationship = (r) => isObject(r) && isId(r.id) && isSide(r.from) && isSide(r.to);
const isPlace = (p) => Array.isArray(p) && p.length === 2 && p.every(Number.isFinite);

// What was stored, checked for shape; null when there is nothing or it is not a draft (a broken
// or foreign entry is removed).
function parse(text) {
  let d;
  try {
    d = JSON.parse(text);
  } catch {
    return null;
  }
  const ok = isObject(d) && Number.isFinite(d.savedAt) && typeof d.base === 'string' &&
    Array.isArray(d.order) && d.order.every(isId) && Array.isArray(d.tables) && d.tables.every(isTable) &&
    Array.isArray(d.relationshipOrder) && d.relationshipOrder.every(isId) &&
    Array.isArray(d.relationships) && d.relationships.every(isRelationship) &&
    Array.isArray(d.deleted) && d.deleted.every(isId) &&
    Array.isArray(d.deletedRelationships) && d.deletedRelationships.every(isId) &&
    isObject(d.places) && Object.values(d.places).every(isPlace);
  return ok ? d : null;
}

export function draftStore(user, connectionId) {
  const key = keyOf(user, connectionId);
  const storage = () => {
    try {
      return window.localStorage;
    } catch {
      return null;  // storage switched off: the work is kept in the page only
    }
  };
  return {
    read() {
      const text = storage()?.getItem(key);
      if (text === null || text === undefined) return null;
      const d = parse(text);
      if (!d) this.remove();
      return d;
    },

    // Keeps the work: design (working), changes (see changes.js), base fingerprint, base places.
    write(design, changes, base, basePlaces) {
      const changed = new Set(changes.tables.keys());
      const places = {};
      for (const t of design.tables) {
        const was = basePlaces.get(t.id);
        if (!was || was[0] !== t.x || was[1] !== t.y) places[t.id] = [t.x, t.y];
      }
      const d = {
        savedAt: Date.now(),
        base,
        order: design.tables.map((t) => t.id),
        tables: design.tables.filter((t) => changed.has(t.id)).map(({ geo, pk, ...t }) => t),
        deleted: changes.deletedTables.map((t) => t.id),
        relationshipOrder: design.relationships.map((r) => r.id),
        relationships: design.relationships.filter((r) => changes.relationships.has(r.id)),
        deletedRelationships: changes.deletedRelationships.map((r) => r.id),
        places,
      };
      try {
        storage()?.setItem(key, JSON.stringify(d));
      } catch {
        // Full or switched off: the work is still in the page.
      }
    },

    remove() {
      storage()?.removeItem(key);
    },
  };
}

// The stored work laid over a design as read, by ids: changed tables and relationships take the
// place of those with their id, new ones join, deleted ones go. When the database changed since,
// what the work names by an id the database no longer has is made anew under a new id, and
// what the database has gained and the work does not mention stays. newId: the id maker that
// goes on from the stored ids (see nextIdNumber).
export function layOver(design, stored, newId) {
  const known = new Set();
  for (const t of design.tables) {
    known.add(t.id);
    for (const c of t.columns) known.add(c.id);
    for (const x of [...(t.checks ?? []), ...(t.indexes ?? [])]) known.add(x.id);
  }
  const renamed = new Map();
  const mapped = (id, kind) => {
    if (id.startsWith('new') || known.has(id)) return id;
    if (!renamed.has(id)) renamed.set(id, newId(kind));
    return renamed.get(id);
  };

  const deleted = new Set(stored.deleted);
  const byId = new Map(design.tables.filter((t) => !deleted.has(t.id)).map((t) => [t.id, t]));
  for (const s of stored.tables) {
    const t = structuredClone(s);
    t.id = mapped(t.id, 't');
    for (const c of t.columns) {
      c.id = mapped(c.id, 'c');
      if (c.check?.id) c.check.id = mapped(c.check.id, 'k');
    }
    for (const k of t.checks ?? []) k.id = mapped(k.id, 'k');
    for (const x of t.indexes ?? []) x.id = mapped(x.id, 'i');
    const ids = (list) => (list ?? []).map((id) => renamed.get(id) ?? id);
    t.primaryKey = ids(t.primaryKey);
    for (const x of [...(t.indexes ?? []), ...(t.uniques ?? []), ...(t.checks ?? [])]) {
      if (x.columns) x.columns = ids(x.columns);
    }
    const place = stored.places[s.id] ?? [byId.get(t.id)?.x, byId.get(t.id)?.y];
    [t.x, t.y] = place;
    refresh(t);
    byId.set(t.id, t);
  }
  for (const t of byId.values()) {
    const place = stored.places[t.id];
    if (place) [t.x, t.y] = place;
  }
  const order = stored.order.map((id) => renamed.get(id) ?? id).filter((id) => byId.has(id));
  const listed = new Set(order);
  design.tables = [...order, ...[...byId.keys()].filter((id) => !listed.has(id))].map((id) => byId.get(id));

  const gone = new Set(stored.deletedRelationships);
  const rels = new Map(design.relationships.filter((r) => !gone.has(r.id)).map((r) => [r.id, r]));
  for (const s of stored.relationships) {
    const r = structuredClone(s);
    r.id = mapped(r.id, 'r');
    for (const side of [r.from, r.to]) {
      side.table = renamed.get(side.table) ?? side.table;
      side.columns = side.columns.map((id) => renamed.get(id) ?? id);
    }
    rels.set(r.id, r);
  }
  const relOrder = stored.relationshipOrder.map((id) => renamed.get(id) ?? id).filter((id) => rels.has(id));
  const relListed = new Set(relOrder);
  // A relationship needs both its tables and every one of its fields.
  const columnsOf = new Map(design.tables.map((t) => [t.id, new Set(t.columns.map((c) => c.id))]));
  const whole = (side) => side.columns.every((id) => columnsOf.get(side.table)?.has(id));
  design.relationships = [...relOrder, ...[...rels.keys()].filter((id) => !relListed.has(id))]
    .map((id) => rels.get(id)).filter((r) => whole(r.from) && whole(r.to));
}

// The largest counter in the ids made in the browser that a stored draft holds, so that new ids
// made after restoring it do not repeat them.
export function nextIdNumber(stored) {
  let n = 0;
  for (const m of JSON.stringify(stored).matchAll(/"new-[a-z](\d+)"/g)) n = Math.max(n, Number(m[1]));
  return n;
}
