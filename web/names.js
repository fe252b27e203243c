// Names PostgreSQL would refuse, found while the user types: the same judgement the server
// makes when planning, so that a mistake is shown at the field where it is made.

const MAX_BYTES = 63;
// From here on the editor shows how many bytes are left.
export const COUNT_FROM = 50;

const encoder = new TextEncoder();
export const bytes = (name) => encoder.encode(name).length;

// What is wrong with one name on its own, or ''.
function alone(name, what) {
  if (name === '') return `${what} needs a name.`;
  if (name.trim() !== name) return `The name “${name}” starts or ends with a space.`;
  // No UTF-16 unit takes more than 3 bytes in UTF-8: most names need no encoding to be judged.
  if (name.length * 3 > MAX_BYTES && bytes(name) > MAX_BYTES) return `The name “${name}” is too long: PostgreSQL allows 63 bytes.`;
  return '';
}

// The names used more than once in a list, or null when there are none (the usual case, found
// without counting).
function twice(names) {
  const seen = new Set();
  let more = null;
  for (const name of names) {
    if (seen.has(name)) (more ??= new Set()).add(name);
    else seen.add(name);
  }
  return more;
}

// Every problem of the design's names (or of one table's, `only`), tables in their order and each
// table's fields after it: [{table, column (absent for the table's own name), key (the editor's
// control), message}]. Run on every edit, so it is kept to one pass without encoding short names.
export function nameProblems(design, only = null) {
  const out = [];
  const key = (t) => `${t.schema}\u001f${t.name}`;
  const sameName = twice(design.tables.map(key));
  for (const t of only ? [only] : design.tables) {
    const own = alone(t.name, 'A table') || (sameName?.has(key(t)) ? `Two tables are called ${t.name}.` : '');
    if (own) out.push({ table: t.id, key: 'table-name', message: own });
    const sameField = twice(t.columns.map((c) => c.name));
    for (const c of t.columns) {
      const message = alone(c.name, 'A field') || (sameField?.has(c.name) ? `${t.name} has two fields called ${c.name}.` : '');
      if (message) out.push({ table: t.id, column: c.id, key: `name-${c.id}`, message });
    }
  }
  return out;
}
