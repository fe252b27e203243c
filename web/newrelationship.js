// "New relationship…": the two tables and their fields chosen from menus, for people who do not
// drag (or cannot). What is chosen goes the same way as a field dragged onto a field, into the
// relationship dialog.
import { el } from './dom.js';
import { label } from './fields.js';
import { buttons, modal } from './modal.js';

const keyLike = (t, c) => (t.primaryKey ?? []).includes(c.id) || !!c.unique;

// startTable: the table the user is looking at, taken as the "many" side when it has no key-like
// field to offer and as the "one" side otherwise.
export function openNewRelationship(ctx, startTable = null) {
  const tables = [...ctx.draft.tables].sort((a, b) => label(a).localeCompare(label(b)));
  const parents = tables.filter((t) => t.columns.some((c) => keyLike(t, c)));
  if (!parents.length) return alert('No table has a primary key or a no-duplicates field yet, so none can be the "one" side.');
  const start = tables.find((t) => t.id === startTable);
  const startParent = start && parents.includes(start) ? start : parents[0];

  const { dialog, body, close } = modal('New relationship', 'relationship new-relationship');
  let n = 0;
  const menu = (text, onchange) => {
    const select = el('select', { id: `new-rel-${++n}`, onchange });
    return { select, row: el('div', { class: 'field' }, el('label', { for: select.id }, text), select) };
  };
  const tableOptions = (list, chosen) => list.map((t) => el('option', { value: t.id, selected: t === chosen }, label(t)));
  const one = menu('Table on the "one" side', () => fillOneField());
  const oneField = menu('Its key field', () => fillManyField());
  const many = menu('Related table (the "many" side)', () => fillManyField());
  const manyField = menu('Related field', () => {});
  one.select.append(...tableOptions(parents, startParent));
  const manyStart = start && start !== startParent ? start : tables.find((t) => t !== startParent) ?? startParent;
  many.select.append(...tableOptions(tables, manyStart));
  const tableOf = (select) => tables.find((t) => t.id === select.value);
  const fieldOf = (t, select) => t.columns.find((c) => c.id === select.value);

  function fillOneField() {
    const t = tableOf(one.select);
    oneField.select.replaceChildren(...t.columns.filter((c) => keyLike(t, c)).map((c) => el('option', { value: c.id }, c.name)));
    fillManyField();
  }
  // The likely partner: a field of the same name that is not the table's own key, or one named
  // after the table and its key (customers_id, customerid); else none is chosen for the user.
  function fillManyField() {
    const t = tableOf(many.select);
    const parent = tableOf(one.select);
    const key = fieldOf(parent, oneField.select);
    const own = new Set(t.primaryKey ?? []);
    const names = key ? [key.name, `${parent.name}_${key.name}`, `${parent.name}${key.name}`].map((n) => n.toLowerCase()) : [];
    const same = names.map((n) => t.columns.find((c) => c.name.toLowerCase() === n && !own.has(c.id) && c !== key))
      .find(Boolean);
    manyField.select.replaceChildren(el('option', { value: '' }, '(choose a field)'),
      ...t.columns.map((c) => el('option', { value: c.id, selected: c === same }, c.name)));
    next.disabled = !manyField.select.value;
  }
  manyField.select.addEventListener('change', () => { next.disabled = !manyField.select.value; });

  const next = el('button', { type: 'button', class: 'primary', onclick: go }, 'Next…');
  body.append(one.row, oneField.row, many.row, manyField.row,
    el('p', { class: 'muted' }, 'Or drag a key field onto a field in the diagram.'),
    buttons(next, el('button', { type: 'button', onclick: close }, 'Cancel')));
  fillOneField();
  one.select.focus();

  function go() {
    const parent = tableOf(one.select);
    const child = tableOf(many.select);
    const pf = fieldOf(parent, oneField.select);
    const cf = fieldOf(child, manyField.select);
    if (!pf || !cf) return;
    // The relationship dialog opens once this one is gone: a dialog closing drops a proposal.
    dialog.addEventListener('close', () => setTimeout(() => ctx.link(parent, pf, child, cf)), { once: true });
    close();
  }
}
