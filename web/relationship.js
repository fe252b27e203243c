// The relationship dialog ("Edit Relationships"): which field of the "many" table goes with each
// key field of the "one" table, and what happens to related rows when a key changes or its row is
// deleted. Problems are checked on every change; while one stands, the relationship cannot be saved.
import { el } from './dom.js';
import { article, columnNames, family, label } from './fields.js';
import { buttons, modal } from './modal.js';

// What happens on delete, in the order of the menu; the last two only for relationships that
// already have them.
const ON_DELETE = [
  ['no action', (c) => `Refuse while ${c} rows use it`],
  ['cascade', (c) => `Delete the related ${c} rows (Cascade Delete)`],
  ['set null', (c) => `Empty the related fields in ${c} (Cascade to Null)`],
  ['restrict', () => 'Refuse (checked at once)'],
  ['set default', () => 'Put the default value in the related fields'],
];

// The problems of a relationship as chosen so far: {parent, child, to (parent column ids), from
// (chosen child column ids, '' for none), onDelete}.
export function relationshipProblems({ parent, child, to, from, onDelete }) {
  const problems = [];
  const p = label(parent);
  const c = label(child);
  if (from.some((id) => !id)) problems.push(`Choose the field in ${c} for each field of ${p}.`);
  const chosen = from.filter(Boolean);
  if (new Set(chosen).size !== chosen.length) problems.push('Each related field can be used once.');
  const column = (t, id) => t.columns.find((x) => x.id === id);
  from.forEach((id, i) => {
    const cc = column(child, id);
    const pc = column(parent, to[i]);
    if (!cc || !pc || family(cc.type) === family(pc.type)) return;
    problems.push(`${cc.name} in ${c} is ${cc.accessType ?? cc.type}, but ${pc.name} in ${p} is ` +
      `${pc.accessType ?? pc.type}. Related fields need the same kind of data (an AutoNumber goes with a Number).`);
  });
  if (parent.id === child.id && from.some((id, i) => id && id === to[i])) {
    problems.push('A field cannot be related to itself.');
  }
  if (onDelete === 'set null') {
    const keys = new Set(child.primaryKey ?? []);
    const required = chosen.filter((id) => column(child, id)?.nullable === false || keys.has(id));
    if (required.length) {
      problems.push(`${columnNames(child, required)} in ${c} is Required, so it cannot be emptied. ` +
        'Untick Required first, or choose another rule.');
    }
  }
  return problems;
}

// One-To-One when the chosen fields are exactly the child's key, or one field with no duplicates.
function oneToOne(child, from) {
  const key = child.primaryKey ?? [];
  const chosen = new Set(from);
  if (key.length && key.length === chosen.size && key.every((id) => chosen.has(id))) return true;
  return from.length === 1 && !!child.columns.find((c) => c.id === from[0])?.unique;
}

export function openRelationship(ctx, relId) {
  const design = ctx.draft;
  const r = design.relationships.find((x) => x.id === relId);
  if (!r) return;
  const parent = design.tables.find((t) => t.id === r.to.table);
  const child = design.tables.find((t) => t.id === r.from.table);
  if (!parent || !child) return;
  const creating = !!ctx.isProposed?.(relId);
  const p = label(parent);
  const c = label(child);

  const { body, close } = modal('Edit Relationships', 'relationship');
  const menus = r.to.columns.map((id, i) => el('select', {
    'aria-label': `Field in ${c} for ${columnNames(parent, [id])}`, onchange: () => check(),
  },
  el('option', { value: '' }, '(choose a field)'),
  child.columns.map((col) => el('option', { value: col.id, selected: col.id === r.from.columns[i] }, col.name))));
  const cascadeUpdate = el('input', { type: 'checkbox', checked: r.onUpdate === 'cascade' });
  const onDelete = el('select', { id: `on-delete-${relId}`, onchange: () => check() },
    ON_DELETE.filter(([value], i) => i < 3 || r.onDelete === value)
      .map(([value, text]) => el('option', { value, selected: value === (r.onDelete ?? 'no action') }, text(c))));
  const kind = el('b', {});
  const problems = el('ul', { class: 'problems', 'aria-live': 'polite' });
  const save = el('button', { type: 'button', class: 'primary', onclick: () => take() }, creating ? 'Create' : 'OK');

  body.append(
    el('table', { class: 'pairs' },
      el('thead', {}, el('tr', {}, el('th', {}, `${p} (one)`), el('th', {}, `${c} (many)`))),
      el('tbody', {}, r.to.columns.map((id, i) => el('tr', {}, el('td', {}, columnNames(parent, [id])), el('td', {}, menus[i]))))),
    el('div', { class: 'options' },
      el('label', {}, el('input', { type: 'checkbox', checked: true, disabled: true }),
        ' Enforce Referential Integrity ', el('span', { class: 'hint' }, '(always on: PostgreSQL checks every change)')),
      el('label', {}, cascadeUpdate, ' Cascade Update Related Fields'),
      el('label', { for: onDelete.id }, `When ${article(p)} ${p} row is deleted`),
      onDelete,
      el('p', {}, 'Relationship Type: ', kind)),
    problems,
    buttons(save,
      creating ? null : el('button', { type: 'button', class: 'bad', onclick: () => remove() }, 'Delete relationship'),
      el('button', { type: 'button', onclick: close }, 'Cancel')));

  const chosen = () => menus.map((m) => m.value);
  function check() {
    const from = chosen();
    const list = relationshipProblems({ parent, child, to: r.to.columns, from, onDelete: onDelete.value });
    problems.replaceChildren(...list.map((text) => el('li', {}, text)));
    kind.textContent = oneToOne(child, from.filter(Boolean)) ? 'One-To-One' : 'One-To-Many';
    save.disabled = list.length > 0;
  }
  check();

  function take() {
    r.from.columns = chosen();
    r.onUpdate = cascadeUpdate.checked ? 'cascade' : r.onUpdate !== 'cascade' ? (r.onUpdate ?? 'no action') : 'no action';
    r.onDelete = onDelete.value;
    ctx.changed();
    close();
  }

  function remove() {
    design.relationships = design.relationships.filter((x) => x.id !== relId);
    ctx.changed();
    close();
  }
}
