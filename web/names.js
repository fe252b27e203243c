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
  if (bytes(name) > MAX_BYTES) return `The name “${name}” is too long: PostgreSQL allows 63 bytes.`;
  return '';
}

// Every problem of the design's names, tables in their order and each table's fields after it:
// [{table, column (absent for the table's own name), key (the editor's control), message}].
export function nameProblems(design) {
  const out = [];
  const seen = new Map();  // schema + name → count of tables
  for (const t of design.tables) {
    const k = `${t.schema}\u001f${t.name}`;
    seen.set(k, (seen.get(k) ?? 0) + 1);
  }
  for (const t of design.tables) {
    const own = alone(t.name, 'A table')
      || (seen.get(`${t.schema}\u001f${t.name}`) > 1 ? `Two tables are called ${t.name}.` : '');
    if (own) out.push({ table: t.id, key: 'table-name', message: own });
    const names = new Map();
    for (const c of t.columns) names.set(c.name, (names.get(c.name) ?? 0) + 1);
    for (const c of t.columns) {
      const message = alone(c.name, 'A field')
        || (names.get(c.name) > 1 ? `${t.name} has two fields called ${c.name}.` : '');
      if (message) out.push({ table: t.id, column: c.id, key: `name-${c.id}`, message });
    }
  }
  return out;
}
