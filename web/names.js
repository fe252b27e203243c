// Names PostgreSQL would refuse, found while the user types: the same judgement the server
// makes when planning, so that a mistake is shown at the field where it is made.

const MAX_BYTES = 63;
// From here on the editor shows how many bytes are left.
export const COUNT_FROM = 50;

// UTF-8 bytes of a name, counted without building them: this runs for every name of the design
// on every edit.
export function bytes(name) {
  let n = name.length;
  for (let i = 0; i < name.length; i++) {
    const unit = name.charCodeAt(i);
    if (unit >= 0xd800 && unit <= 0xdfff) n += 1;  // half of a pair: 4 bytes for the two
    else if (unit >= 0x800) n += 2;
    else if (unit >= 0x80) n += 1;
  }
  return n;
}

// What is wrong with one name on its own, or ''. No UTF-16 unit takes more than 3 bytes, so a
// name of 21 units or fewer is never too long.
function alone(name, what) {
  if (name === '') return `${what} needs a name.`;
  const edge = name.charCodeAt(0);
  const end = name.charCodeAt(name.length - 1);
  if ((edge <= 32 || end <= 32 || edge === 160 || end === 160 || edge > 0x167f || end > 0x167f) && name.trim() !== name) {
    return `The name “${name}” starts or ends with a space.`;
  }
  if (name.length > MAX_BYTES / 3 && bytes(name) > MAX_BYTES) return `The name “${name}” is too long: PostgreSQL allows 63 bytes.`;
  return '';
}

// The problems of one table's names, its own first: [{table, column (absent for the table's own
// name), key (the editor's control), message}]. sameName: how many tables of the design share
// its schema and name.
function problemsOf(t, sameName, out) {
  const own = alone(t.name, 'A table') || (sameName > 1 ? `Two tables are called ${t.name}.` : '');
  if (own) out.push({ table: t.id, key: 'table-name', message: own });
  const names = new Set();
  let twice = null;
  for (const c of t.columns) {
    if (names.has(c.name)) (twice ??= new Set()).add(c.name);
    names.add(c.name);
  }
  for (const c of t.columns) {
    const message = alone(c.name, 'A field') || (twice?.has(c.name) ? `${t.name} has two fields called ${c.name}.` : '');
    if (message) out.push({ table: t.id, column: c.id, key: `name-${c.id}`, message });
  }
  return out;
}

// Every problem of the design's names, tables in their order and each table's fields after it.
export function nameProblems(design) {
  const seen = new Map();  // schema + name → count of tables
  for (const t of design.tables) {
    const k = `${t.schema}\u001f${t.name}`;
    seen.set(k, (seen.get(k) ?? 0) + 1);
  }
  const out = [];
  for (const t of design.tables) problemsOf(t, seen.get(`${t.schema}\u001f${t.name}`), out);
  return out;
}

// The problems of one table's names, as nameProblems would list them.
export function tableNameProblems(design, t) {
  let same = 0;
  for (const o of design.tables) if (o.name === t.name && o.schema === t.schema) same += 1;
  return problemsOf(t, same, []);
}
