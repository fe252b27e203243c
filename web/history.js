// Undo and redo of the design edited in the browser. The history holds the last recorded text of
// every table and relationship and the place of every box; recording compares the design with
// them and keeps, as one step, only what changed (before and after). A step therefore costs what
// it touched, and undoing it touches only that, however large the design.

const LIMIT = 500;  // steps kept; the oldest go first

// A table's own content: everything an edit may change but its place and what follows from it.
export function tableText(t) {
  const { geo, pk, x, y, ...content } = t;
  return JSON.stringify(content);
}

const relationshipText = (r) => JSON.stringify(r);
const place = (t) => `${t.x},${t.y}`;

// The recorded state: per kind, id → text, and the order of the ids.
function snapshot(design) {
  return {
    tables: new Map(design.tables.map((t) => [t.id, tableText(t)])),
    tableOrder: design.tables.map((t) => t.id),
    rels: new Map(design.relationships.map((r) => [r.id, relationshipText(r)])),
    relOrder: design.relationships.map((r) => r.id),
    places: new Map(design.tables.map((t) => [t.id, place(t)])),
    // The lists as recorded, object by object: an edit said to have changed some tables only is
    // believed while the design holds exactly these.
    tableList: [...design.tables],
    relList: [...design.relationships],
  };
}

const isRecord = (x) => x !== null && typeof x === 'object' && !Array.isArray(x);

// Puts `fresh` (read back from a recorded text) into `old` without replacing the objects `old`
// holds: the table editor's controls hold the fields, indexes and rules they edit. Members of a
// list are matched by id where they have one, by position where neither has. keep: own keys of
// `old` that stay although `fresh` lacks them.
function adopt(old, fresh, keep = []) {
  for (const key of Object.keys(old)) if (!(key in fresh) && !keep.includes(key)) delete old[key];
  for (const [key, value] of Object.entries(fresh)) old[key] = merged(old[key], value);
  return old;
}

function merged(old, value) {
  if (Array.isArray(value)) {
    if (!Array.isArray(old)) return value;
    const byId = new Map(old.filter((x) => isRecord(x) && x.id !== undefined).map((x) => [x.id, x]));
    return value.map((v, i) => {
      if (!isRecord(v)) return v;
      const was = v.id !== undefined ? byId.get(v.id) : isRecord(old[i]) && old[i].id === undefined ? old[i] : undefined;
      byId.delete(v.id);  // one object never stands for two members
      return was ? adopt(was, v) : v;
    });
  }
  return isRecord(value) && isRecord(old) ? adopt(old, value) : value;
}

const sameOrder = (a, b) => a.length === b.length && a.every((id, i) => id === b[i]);

// What differs between the recorded map and the new one, as {before, after} maps of id → text
// (null where absent); the new map keeps the recorded text where nothing changed.
function mapChange(old, now, before, after) {
  for (const [id, text] of now) {
    const was = old.get(id);
    if (was === text) now.set(id, was);
    else {
      before.set(id, was ?? null);
      after.set(id, text);
    }
  }
  for (const [id, was] of old) {
    if (!now.has(id)) {
      before.set(id, was);
      after.set(id, null);
    }
  }
}

// The same for one id of a recorded map, which takes the new text.
function oneChange(map, id, text, before, after) {
  const was = map.get(id);
  if (was === text) return;
  before.set(id, was ?? null);
  after.set(id, text);
  map.set(id, text);
}

const emptyPart = () => ({ tables: new Map(), rels: new Map(), places: new Map() });
const isEmpty = (p) => !p.tables.size && !p.rels.size && !p.places.size && !p.tableOrder && !p.relOrder;

export function createHistory(design) {
  let state = snapshot(design);
  let done = [];     // steps, oldest first
  let undone = [];   // steps undone, the next to redo last
  let open = null;   // the last step while edits of the same group may still join it

  // True while the design holds the very tables and relationships last recorded, in order.
  const keepsLists = () => sameOrder(design.tables, state.tableList) && sameOrder(design.relationships, state.relList);

  // Records the edits made since the last record as one step. `where` says where the edit was
  // made (handed back on undo and redo); edits of one `group` that follow each other make one
  // step (the keys typed into one field). only: 'places' when only boxes moved, or the ids of the
  // tables whose content alone an edit changed, so that only they are read; the whole design is
  // read when its lists of tables and relationships are not the ones recorded.
  // Returns the step, or null when nothing changed.
  function record(where, group = null, only = null) {
    const before = emptyPart();
    const after = emptyPart();
    if (Array.isArray(only) && keepsLists()) {
      for (const id of only) {
        const t = design.tables.find((x) => x.id === id);
        if (!t) continue;
        oneChange(state.tables, id, tableText(t), before.tables, after.tables);
        oneChange(state.places, id, place(t), before.places, after.places);
      }
    } else {
      const places = new Map(design.tables.map((t) => [t.id, place(t)]));
      mapChange(state.places, places, before.places, after.places);
      state.places = places;
      if (only !== 'places') readAll(before, after);
    }
    if (isEmpty(after)) return null;
    undone = [];
    if (group && open && open.group === group) {
      join(open, before, after);
      return open;
    }
    const step = { before, after, where, group };
    done.push(step);
    if (done.length > LIMIT) done.shift();
    open = group ? step : null;
    return step;
  }

  // Every table and relationship and their order, into the step's two sides.
  function readAll(before, after) {
    const tables = new Map(design.tables.map((t) => [t.id, tableText(t)]));
    const rels = new Map(design.relationships.map((r) => [r.id, relationshipText(r)]));
    mapChange(state.tables, tables, before.tables, after.tables);
    mapChange(state.rels, rels, before.rels, after.rels);
    const tableOrder = design.tables.map((t) => t.id);
    const relOrder = design.relationships.map((r) => r.id);
    if (!sameOrder(tableOrder, state.tableOrder)) [before.tableOrder, after.tableOrder] = [state.tableOrder, tableOrder];
    if (!sameOrder(relOrder, state.relOrder)) [before.relOrder, after.relOrder] = [state.relOrder, relOrder];
    Object.assign(state, {
      tables, rels, tableOrder, relOrder, tableList: [...design.tables], relList: [...design.relationships],
    });
  }

  // A later change of the same group: the step keeps its first "before" of everything.
  function join(step, before, after) {
    for (const kind of ['tables', 'rels', 'places']) {
      for (const [id, text] of before[kind]) if (!step.before[kind].has(id)) step.before[kind].set(id, text);
      for (const [id, text] of after[kind]) step.after[kind].set(id, text);
    }
    for (const kind of ['tableOrder', 'relOrder']) {
      if (after[kind]) {
        step.before[kind] ??= before[kind];
        step.after[kind] = after[kind];
      }
    }
  }

  // Puts one side of a step into the design: tables, and the fields, indexes and rules in them,
  // are changed in place, so that whoever holds one keeps holding it; relationships are made afresh. The lists are made again only when the
  // step changed what they hold (tables come and go only with a change of their order).
  function put(part) {
    const byId = new Map(design.tables.map((t) => [t.id, t]));
    for (const [id, text] of part.tables) {
      if (text === null) {
        byId.delete(id);
        state.tables.delete(id);
        continue;
      }
      const t = adopt(byId.get(id) ?? {}, JSON.parse(text), ['x', 'y']);
      byId.set(id, t);
      state.tables.set(id, text);
    }
    if (part.tableOrder) {
      design.tables = part.tableOrder.map((id) => byId.get(id));
      state.tableOrder = part.tableOrder;
      state.tableList = [...design.tables];
    }

    if (part.rels.size || part.relOrder) {
      const rels = new Map(design.relationships.map((r) => [r.id, r]));
      for (const [id, text] of part.rels) {
        if (text === null) {
          rels.delete(id);
          state.rels.delete(id);
        } else {
          rels.set(id, JSON.parse(text));
          state.rels.set(id, text);
        }
      }
      const relOrder = part.relOrder ?? state.relOrder.filter((id) => rels.has(id));
      design.relationships = relOrder.map((id) => rels.get(id));
      state.relOrder = relOrder;
      state.relList = [...design.relationships];
    }

    for (const [id, text] of part.places) {
      if (text === null) {
        state.places.delete(id);
        continue;
      }
      const t = byId.get(id);
      if (t) [t.x, t.y] = text.split(',').map(Number);
      state.places.set(id, text);
    }
  }

  // What a step touched: the ids of the tables whose content changed, and of those moved; only:
  // true when it changed nothing else (no relationship, no table came or went).
  const touched = (step) => ({
    tables: [...step.after.tables.keys()],
    places: [...step.after.places.keys()],
    only: !step.after.tableOrder && !step.after.relOrder && !step.after.rels.size,
  });

  return {
    // Undoes the last step: returns {where, tables, places, only} (where it was made and what it
    // touched), or null when there is nothing to undo.
    undo() {
      const step = done.pop();
      if (!step) return null;
      open = null;
      put(step.before);
      undone.push(step);
      return { where: step.where, ...touched(step) };
    },
    redo() {
      const step = undone.pop();
      if (!step) return null;
      open = null;
      put(step.after);
      done.push(step);
      return { where: step.where, ...touched(step) };
    },
    record,
    keepsLists,
    // Ends the group of the last step: the next edit makes a step of its own.
    seal() {
      open = null;
    },
    canUndo: () => done.length > 0,
    canRedo: () => undone.length > 0,
    // The recorded text of a table (see tableText), or undefined.
    textOf: (id) => state.tables.get(id),
    // The recorded text of a relationship (its JSON), or undefined.
    relationshipTextOf: (id) => state.rels.get(id),
  };
}
