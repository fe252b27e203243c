// The properties panel beside the diagram: what it says with nothing selected and for a selected
// relationship (in plain sentences). A selected table shows the table editor there instead.
import { el } from './dom.js';
import { tableLabel } from './geometry.js';

// pending: what the design changes (see changes.js); restore: {table(id), relationship(id)}.
export function helpView(database, pending, restore) {
  const tables = pending?.deletedTables ?? [];
  const rels = pending?.deletedRelationships ?? [];
  return el('div', { class: 'panel-view' },
    el('h2', {}, database),
    el('p', { class: 'muted' },
      'Click a table or a relationship line to see it here. Move a table by its title bar. Drag a ' +
      'field onto a field of another table to relate them, as in Access. Drag the background to ' +
      'move around.'),
    tables.length || rels.length ? [
      el('h2', {}, 'To be deleted'),
      el('ul', { class: 'plain-list to-delete' },
        tables.map((t) => toBeDeleted(`The table ${tableLabel(t)}`, () => restore.table(t.id))),
        rels.map((r) => toBeDeleted(`The relationship ${relationshipLabel(r, pending.base)}`,
          () => restore.relationship(r.id)))),
    ] : null);
}

// A line of the list of what goes when the changes are applied, with the button that keeps it.
export function toBeDeleted(what, restore) {
  return el('li', { class: 'to-delete' },
    el('span', {}, what, el('span', { class: 'muted' }, ' — to be deleted')),
    el('button', { type: 'button', class: 'link', 'aria-label': `Restore: ${what}`, onclick: restore }, 'Restore'));
}

// "Parent → Child" of a relationship as read, by the tables of `base`.
export function relationshipLabel(r, base) {
  const of = (id) => base.tables.find((t) => t.id === id);
  const parent = of(r.to.table);
  const child = of(r.from.table);
  return parent && child ? `${tableLabel(parent)} → ${tableLabel(child)}` : r.name;
}

const article = (label) => (/^[aeiou]/i.test(label) ? 'an' : 'a');
const names = (t, ids) => ids.map((id) => t.columns.find((c) => c.id === id)?.name ?? '?').join(' and ');

// The plain-words consequence of a rule ("cascade", "set null", ...) on update or on delete.
function ruleSentence(rule, onDelete, parent, child, parentFields, childFields) {
  const p = tableLabel(parent);
  const c = tableLabel(child);
  if (rule === 'cascade') {
    return onDelete ? `deleting ${article(p)} ${p} row deletes its ${c} rows`
      : `changing ${parentFields} in ${p} changes it in ${c} too`;
  }
  if (rule === 'set null') return `the related ${c} rows get an empty ${childFields} instead`;
  if (rule === 'set default') return `the related ${c} rows get ${childFields}'s default instead`;
  return onDelete ? `${article(p)} ${p} row cannot be deleted while ${c} rows use it`
    : `${parentFields} cannot be changed while ${c} rows use it`;
}

// actions: edit(), remove()
export function relationshipView(r, parent, child, actions) {
  const p = tableLabel(parent);
  const c = tableLabel(child);
  const parentFields = names(parent, r.to.columns);
  const childFields = names(child, r.from.columns);
  const rule = (title, value, onDelete) => el('li', {},
    `${title}: `, el('b', {}, value === 'cascade' ? 'yes' : 'no'),
    ' — ', ruleSentence(value ?? 'no action', onDelete, parent, child, parentFields, childFields));
  return el('div', { class: 'panel-view' },
    el('h2', {}, `${p} → ${c}`),
    el('p', {}, `One ${p} row, many ${c} rows`, r.name ? ` (${r.name})` : ' (new: not applied yet)'),
    el('table', { class: 'pairs' },
      el('thead', {}, el('tr', {}, el('th', {}, p), el('th', {}, c))),
      el('tbody', {}, r.to.columns.map((id, i) => el('tr', {},
        el('td', {}, names(parent, [id])), el('td', {}, names(child, [r.from.columns[i]])))))),
    el('h2', {}, 'Rules'),
    el('ul', { class: 'rules' },
      el('li', {}, 'Enforce referential integrity: always (PostgreSQL checks every change)'),
      rule('Cascade Update Related Fields', r.onUpdate, false),
      rule('Cascade Delete Related Records', r.onDelete, true)),
    el('div', { class: 'actions' },
      el('button', { type: 'button', onclick: actions.edit }, 'Edit relationship…'),
      el('button', { type: 'button', class: 'bad', onclick: actions.remove }, 'Delete relationship')));
}
