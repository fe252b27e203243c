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
  };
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

const emptyPart = () => ({ tables: new Map(), rels: new Map(), places: new Map() });
const isEmpty = (p) => !p.tables.size && !p.rels.size && !p.places.size && !p.tableOrder && !p.relOrder;

export function createHistory(design) {
  let state = snapshot(design);
  let done = [];     // steps, oldest first
  let undone = [];   // steps undone, the next to redo last
  let open = null;   // the last step while edits of the same group may still join it

  // Records the edits made since the last record as one step. `where` says where the edit was
  // made (handed back on undo and redo); edits of one `group` that follow each other make one
  // step (the keys typed into one field). placesOnly: only boxes moved, so only places are read.
  // Returns the step, or null when nothing changed.
  function record(where, group = null, placesOnly = false) {
    const before = emptyPart();
    const after = emptyPart();
    const places = new Map(design.tables.map((t) => [t.id, place(t)]));
    mapChange(state.places, places, before.places, after.places);
    state.places = places;
    if (!placesOnly) {
      const tables = new Map(design.tables.map((t) => [t.id, tableText(t)]));
      const rels = new Map(design.relationships.map((r) => [r.id, relationshipText(r)]));
      mapChange(state.tables, tables, before.tables, after.tables);
      mapChange(state.rels, rels, before.rels, after.rels);
      const tableOrder = design.tables.map((t) => t.id);
      const relOrder = design.relationships.map((r) => r.id);
      if (!sameOrder(tableOrder, state.tableOrder)) [before.tableOrder, after.tableOrder] = [state.tableOrder, tableOrder];
      if (!sameOrder(relOrder, state.relOrder)) [before.relOrder, after.relOrder] = [state.relOrder, relOrder];
      Object.assign(state, { tables, rels, tableOrder, relOrder });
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

  // Puts one side of a step into the design: tables are changed in place, so that whoever holds
  // one keeps holding it; relationships are made afresh.
  function put(part) {
    const byId = new Map(design.tables.map((t) => [t.id, t]));
    for (const [id, text] of part.tables) {
      if (text === null) {
        byId.delete(id);
        state.tables.delete(id);
        continue;
      }
      const t = byId.get(id) ?? {};
      for (const key of Object.keys(t)) if (key !== 'x' && key !== 'y') delete t[key];
      Object.assign(t, JSON.parse(text));
      byId.set(id, t);
      state.tables.set(id, text);
    }
    const tableOrder = part.tableOrder ?? state.tableOrder.filter((id) => byId.has(id));
    design.tables = tableOrder.map((id) => byId.get(id));
    state.tableOrder = tableOrder;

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

  // What a step touched: the ids of the tables whose content changed, and of those moved.
  const touched = (step) => ({ tables: [...step.after.tables.keys()], places: [...step.after.places.keys()] });

  return {
    // Undoes the last step: returns {where, tables, places} (where it was made and what it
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
