// Finding a table or a field by part of its name in a large design: a box in the diagram's corner
// (Ctrl+F), a short list of what matches, and the chosen table brought into view and selected.
import { el } from './dom.js';
import { label } from './fields.js';

const SHOWN = 12;  // more than a dozen hits: the user types on

// Tables first, then fields; within each, names that start with the text before names that
// only contain it, then by name.
export function findInDesign(design, text, limit = SHOWN) {
  const needle = text.trim().toLowerCase();
  if (!needle) return [];
  const tables = [];
  const fields = [];
  for (const t of design.tables) {
    const name = label(t);
    const at = name.toLowerCase().indexOf(needle);
    if (at >= 0) tables.push({ table: t, text: name, rank: at === 0 ? 0 : 1 });
    if (fields.length >= limit * 4) continue;  // enough to choose from; the list shows few anyway
    for (const c of t.columns) {
      const cat = c.name.toLowerCase().indexOf(needle);
      if (cat >= 0) fields.push({ table: t, column: c, text: `${c.name} in ${name}`, rank: cat === 0 ? 2 : 3 });
    }
  }
  return [...tables, ...fields]
    .sort((a, b) => a.rank - b.rank || a.text.localeCompare(b.text))
    .slice(0, limit);
}

// go(hit): bring hit.table into view and select it (and hit.column, when a field was found).
export function searchBox(getDesign, go) {
  const list = el('ul', { class: 'search-hits', role: 'listbox', id: 'search-hits', 'aria-label': 'Tables and fields found', hidden: true });
  const input = el('input', {
    type: 'search', class: 'search-input', 'aria-label': 'Find a table or field', placeholder: 'Find a table or field (Ctrl+F)',
    autocomplete: 'off', role: 'combobox', 'aria-controls': 'search-hits', 'aria-expanded': 'false', 'aria-autocomplete': 'list',
  });
  let hits = [];
  let active = -1;

  const show = () => {
    hits = findInDesign(getDesign(), input.value);
    active = hits.length ? 0 : -1;
    list.replaceChildren(...hits.map((h, i) => el('li', {
      role: 'option', id: `search-hit-${i}`, 'aria-selected': String(i === active),
      onpointerdown: (e) => { e.preventDefault(); choose(i); },
    }, h.text)));
    if (input.value.trim() && !hits.length) list.append(el('li', { class: 'muted', role: 'option', 'aria-disabled': 'true' }, 'Nothing found'));
    list.hidden = !input.value.trim();
    input.setAttribute('aria-expanded', String(!list.hidden));
    mark();
  };
  const mark = () => {
    [...list.children].forEach((li, i) => li.setAttribute('aria-selected', String(i === active)));
    if (active >= 0) input.setAttribute('aria-activedescendant', `search-hit-${active}`);
    else input.removeAttribute('aria-activedescendant');
  };
  const choose = (i) => {
    const hit = hits[i];
    if (!hit) return;
    list.hidden = true;
    input.setAttribute('aria-expanded', 'false');
    go(hit);
  };

  input.addEventListener('input', show);
  input.addEventListener('keydown', (e) => {
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      if (!hits.length) return;
      active = (active + (e.key === 'ArrowDown' ? 1 : hits.length - 1)) % hits.length;
      mark();
    } else if (e.key === 'Enter') {
      e.preventDefault();
      choose(Math.max(active, 0));
    } else if (e.key === 'Escape') {
      input.value = '';
      show();
      input.blur();
    }
  });
  input.addEventListener('blur', () => { list.hidden = true; input.setAttribute('aria-expanded', 'false'); });
  input.addEventListener('focus', () => { if (input.value.trim()) show(); });

  const box = el('div', { class: 'search', role: 'search' }, input, list);
  return { box, focus: () => { input.focus(); input.select(); } };
}
