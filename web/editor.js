// The table editor in the designer's side panel, in the manner of a desktop database's table
// design view: the field grid with the selected field's properties below it, then the table's
// relationships, combined no-duplicates, indexes and rules. Edits change the design in the browser
// only. The dialogs the designer opens are re-exported here so that it needs one module.
import { el, field } from './dom.js';
import { relationshipLabel, toBeDeleted } from './panel.js';
import { COUNT_FROM, bytes, tableNameProblems } from './names.js';
import {
  KINDS, MAX_LENGTH, MAX_PRECISION, columnNames, indexBody, isAutoKind, kindOf, label, retype, setKind,
  showDefault, showRule, storeDefault, storeRule, unwrap,
} from './fields.js';

export { openRelationship } from './relationship.js';
export { openReview } from './review.js';
export { openCompare } from './compare.js';
export { openNewRelationship } from './newrelationship.js';

const SVG = 'http://www.w3.org/2000/svg';

// A small key: ring and bit.
function keyIcon() {
  const svg = document.createElementNS(SVG, 'svg');
  svg.setAttribute('viewBox', '0 0 20 12');
  svg.setAttribute('aria-hidden', 'true');
  const path = document.createElementNS(SVG, 'path');
  path.setAttribute('d', 'M1.5,6a3.3,3.3 0 1 0 6.6,0a3.3,3.3 0 1 0 -6.6,0M8.1,6H18.5M15.5,6v3.2M18,6v2.6');
  svg.append(path);
  return svg;
}

const usesColumn = (r, tableId, columnId) =>
  (r.from.table === tableId && r.from.columns.includes(columnId)) ||
  (r.to.table === tableId && r.to.columns.includes(columnId));

// at: {column, key}: the field to select and the control to show (where an undone edit was made).
export function openTableEditor(ctx, tableId, at = {}) {
  const panel = ctx.panel;
  if (!panel) return;
  const find = () => ctx.draft.tables.find((x) => x.id === tableId);
  let t = find();
  if (!t) return;
  ctx.select?.('table', tableId);
  let selected = t.columns.some((c) => c.id === at.column) ? at.column : t.columns[0]?.id ?? null;
  let adder = null;  // the index being put together: {order: column ids as ticked, unique}
  let defaultNote = null;  // {column, text}: a default cleared by the last change of kind

  const root = el('div', { class: 'table-editor', 'data-table': tableId });
  const sameTable = panel.firstElementChild?.dataset.table === tableId;
  // The designer may have read the design again (Reload, Discard, an apply) while this editor
  // stayed open; the next touch finds the table afresh instead of editing a forgotten copy.
  const stale = () => {
    if (find() === t) return;
    t = find();
    if (t) render();
  };
  root.addEventListener('pointerdown', stale, true);
  root.addEventListener('focusin', stale, true);
  root.addEventListener('focusout', () => ctx.seal?.());
  // A dialog (such as the relationship dialog) may have changed what this table shows.
  const afterDialog = () => {
    if (!root.isConnected) return document.removeEventListener('close', afterDialog, true);
    t = find();
    if (t) render();
  };
  document.addEventListener('close', afterDialog, true);
  panel.replaceChildren(root);
  render();
  if (!sameTable) panel.scrollTop = 0;
  const shown = at.key && root.querySelector(`[data-key="${CSS.escape(at.key)}"]`);
  if (shown) {
    shown.scrollIntoView({ block: 'nearest' });
    shown.focus({ preventScroll: true });
  } else if (tableId.startsWith('new') && !sameTable) {
    // A table made a moment ago is named first.
    const name = root.querySelector('.table-name');
    name.focus();
    name.select();
  }
  return root;

  // Every edit is a step of the designer's history; typing into one field (typing true) is one
  // step however many keys it takes. An edit here changes this table only (and, when it removes
  // them, relationships, which the designer sees by itself).
  function edited(typing = false) {
    const key = root.contains(document.activeElement) ? document.activeElement.dataset.key : undefined;
    ctx.changed({ column: selected, key }, typing && key ? `${t.id}:${key}` : null, [t.id]);
    markRows();
  }

  // The marks of new and changed fields, as the designer's pending changes say.
  function markRows() {
    for (const row of root.querySelectorAll('tr[data-column]')) {
      const mark = ctx.pending?.columns.get(row.dataset.column) ?? '';
      if ((row.dataset.mark ?? '') === mark) continue;
      row.dataset.mark = mark;
      const tag = row.querySelector('.mark');
      tag.textContent = mark;
      tag.title = mark ? `${mark === 'new' ? 'New' : 'Changed'}: not applied yet` : '';
    }
    markNames();
  }

  // A name PostgreSQL would refuse is marked at its input with the reason; one near the limit
  // shows how many bytes it uses.
  function markNames() {
    const wrong = new Map(tableNameProblems(ctx.draft, t).map((p) => [p.key, p.message]));
    for (const note of root.querySelectorAll('.name-note')) {
      const input = root.querySelector(`[data-key="${CSS.escape(note.dataset.for)}"]`);
      if (!input) continue;
      const message = wrong.get(note.dataset.for) ?? '';
      const used = bytes(input.value);
      const text = message || (used >= COUNT_FROM ? `${used} of 63 bytes` : '');
      if (note.textContent !== text) note.textContent = text;
      note.hidden = !text;
      note.classList.toggle('bad', !!message);
      input.setAttribute('aria-invalid', String(!!message));
    }
  }

  // The note under a name input; the input points at it.
  function nameNote(key) {
    return el('span', { class: 'name-note', id: `note-${t.id}-${key}`, 'data-for': key, 'aria-live': 'polite', hidden: true });
  }

  // Everything again, keeping the focus on the same control when it is still there.
  function render() {
    const focused = root.contains(document.activeElement) ? document.activeElement.dataset.key : null;
    root.replaceChildren(...head(), grid(), ...deletedFields(), properties(), ...relationships(), ...uniques(),
      ...indexes(), ...rules());
    markRows();
    if (focused) root.querySelector(`[data-key="${CSS.escape(focused)}"]`)?.focus();
  }

  function head() {
    const name = el('input', {
      class: 'table-name', 'aria-label': 'Table name', value: t.name, 'data-key': 'table-name', autocomplete: 'off',
      'aria-describedby': `note-${t.id}-table-name`,
      oninput: () => { t.name = name.value; edited(true); },
    });
    const comment = el('input', {
      value: t.comment ?? '', 'data-key': 'table-comment', autocomplete: 'off',
      oninput: () => { t.comment = comment.value; edited(true); },
    });
    return [
      el('div', { class: 'editor-head' }, name,
        el('button', { type: 'button', class: 'bad', onclick: () => ctx.deleteTable?.(t.id) }, 'Delete table')),
      nameNote('table-name'),
      t.schema !== 'public' ? el('p', { class: 'muted' }, `In the schema ${t.schema}`) : null,
      field('Description (optional)', null, comment),
    ].filter(Boolean);
  }

  // --- the field grid -------------------------------------------------------------------------

  function grid() {
    return el('div', { class: 'field-grid-box' },
      el('table', { class: 'field-grid' },
        el('thead', {}, el('tr', {},
          el('th', {}, el('span', { class: 'sr-only' }, 'Key')),
          el('th', {}, 'Field Name'),
          el('th', {}, 'Data Type'),
          el('th', {}, 'Description'),
          el('th', {}, el('span', { class: 'sr-only' }, 'Delete')))),
        el('tbody', {}, t.columns.map(fieldRow))),
      el('button', { type: 'button', class: 'link', onclick: addField }, '+ Add a field'));
  }

  function fieldRow(c, i) {
    const inKey = (t.primaryKey ?? []).includes(c.id);
    const name = el('input', {
      value: c.name, 'aria-label': `Name of field ${i + 1}`, 'data-key': `name-${c.id}`, autocomplete: 'off',
      'aria-describedby': `note-${t.id}-name-${c.id}`,
      oninput: () => rename(c, name.value),
    });
    const kind = el('select', {
      'aria-label': `Data type of field ${i + 1}`, 'data-key': `kind-${c.id}`, disabled: c.generated !== undefined,
      onchange: () => chooseKind(c, kind.value),
    }, KINDS.map((k) => el('option', { value: k, selected: k === kindOf(c) }, k)));
    return el('tr', {
      class: c.id === selected ? 'selected' : null, 'data-column': c.id,
      onfocusin: () => choose(c.id),
      onpointerdown: () => choose(c.id),
    },
    el('td', {}, el('button', {
      type: 'button', class: inKey ? 'key-button on' : 'key-button', 'aria-pressed': String(inKey),
      'data-key': `key-${c.id}`,
      title: inKey ? 'Part of the primary key: click to take it out' : 'Make this the primary key (or part of it)',
      onclick: () => toggleKey(c),
    }, keyIcon())),
    el('td', { class: 'name-cell' }, name, el('span', { class: 'mark' }), nameNote(`name-${c.id}`)),
    el('td', {}, kind),
    el('td', {}, el('input', {
      value: c.comment ?? '', 'aria-label': `Description of field ${i + 1}`, 'data-key': `comment-${c.id}`,
      autocomplete: 'off', oninput: (e) => describe(c, e.target.value, 'grid'),
    })),
    el('td', {}, el('button', {
      type: 'button', class: 'remove', 'aria-label': `Delete the field ${c.name}`, title: 'Delete this field',
      onclick: () => removeField(c),
    }, '✕')));
  }

  function choose(id) {
    if (selected === id) return;
    selected = id;
    for (const row of root.querySelectorAll('tr[data-column]')) row.classList.toggle('selected', row.dataset.column === id);
    const shown = properties();
    root.querySelector('.field-properties')?.replaceWith(shown);
    // The properties start below the grid, often below the fold of a long table; the top of
    // them is brought up, not more, so that the chosen row stays in sight where it can.
    const bottom = panel.getBoundingClientRect().bottom;
    if (shown.getBoundingClientRect().top > bottom - 120) shown.scrollIntoView({ block: 'nearest' });
  }

  // The Description typed in the grid or in the properties; the other input follows.
  function describe(c, text, from) {
    c.comment = text;
    const other = from === 'grid' ? (selected === c.id ? 'comment' : null) : `comment-${c.id}`;
    const input = other && root.querySelector(`[data-key="${CSS.escape(other)}"]`);
    if (input) input.value = text;
    edited(true);
  }

  function rename(c, name) {
    const was = c.name;
    c.name = name;
    // A rule written in this session names the field itself; it follows the new name. A rule
    // that is in the database already is renamed along with the field by PostgreSQL.
    const liveCheck = ctx.live?.tables?.find((x) => x.id === t.id)?.columns?.find((x) => x.id === c.id)?.check;
    if (c.check?.expression && c.check.expression !== liveCheck?.expression) {
      c.check.expression = storeRule(showRule(c.check.expression, was), name);
    }
    const heading = root.querySelector('.field-properties h2');
    if (heading && selected === c.id) heading.textContent = `Field properties: ${name}`;
    edited(true);
  }

  function chooseKind(c, kind) {
    const note = setKind(c, kind);
    defaultNote = note ? { column: c.id, text: note } : null;
    // A new Yes/No field is Yes or No, never empty: required, and No until told otherwise.
    if (kind === 'Yes/No' && c.id.startsWith('new') && !c.default) {
      c.nullable = false;
      c.default = 'false';
    }
    if (isAutoKind(kind) && !(t.primaryKey ?? []).length) t.primaryKey = [c.id];
    edited();
    render();
  }

  // Into the key in the order of the fields (a key field always has a value); out of it alone.
  function toggleKey(c) {
    const key = new Set(t.primaryKey ?? []);
    if (key.has(c.id)) {
      key.delete(c.id);
      t.primaryKey = (t.primaryKey ?? []).filter((id) => id !== c.id);
    } else {
      key.add(c.id);
      t.primaryKey = t.columns.filter((x) => key.has(x.id)).map((x) => x.id);
      c.nullable = false;
    }
    selected = c.id;
    edited();
    render();
  }

  function removeField(c) {
    if (t.columns.length === 1) return alert('A table needs at least one field.');
    const design = ctx.draft;
    const used = design.relationships.filter((r) => usesColumn(r, t.id, c.id));
    if (used.length) {
      const what = used.length === 1 ? 'a relationship' : `${used.length} relationships`;
      if (!confirm(`${c.name} is used by ${what}, which will be removed too. Delete it?`)) return;
      design.relationships = design.relationships.filter((r) => !used.includes(r));
    }
    const at = t.columns.indexOf(c);
    t.columns = t.columns.filter((x) => x !== c);
    t.indexes = (t.indexes ?? []).filter((x) => !(x.columns ?? []).includes(c.id));
    t.checks = (t.checks ?? []).filter((k) => !(k.columns ?? []).includes(c.id));
    t.uniques = (t.uniques ?? []).filter((u) => !(u.columns ?? []).includes(c.id));
    t.primaryKey = (t.primaryKey ?? []).filter((id) => id !== c.id);
    if (adder) adder.order = adder.order.filter((id) => id !== c.id);
    if (selected === c.id) selected = t.columns[Math.min(at, t.columns.length - 1)].id;
    edited();
    render();
  }

  function addField() {
    const used = new Set(t.columns.map((c) => c.name));
    let n = 1;
    while (used.has(`Field${n}`)) n++;
    const c = {
      id: ctx.newId('c'), name: `Field${n}`, type: '', nullable: true, default: '', comment: '',
      autoNumber: false, identity: false, unique: false, indexed: false,
    };
    setKind(c, 'Short Text');
    t.columns.push(c);
    selected = c.id;
    edited();
    render();
    const input = root.querySelector(`[data-key="name-${CSS.escape(c.id)}"]`);
    input.focus();
    input.select();
  }

  // Fields deleted from the table, each kept again with one click until the changes are applied.
  function deletedFields() {
    const gone = ctx.pending?.deletedColumns.get(t.id) ?? [];
    if (!gone.length) return [];
    return [el('ul', { class: 'plain-list to-delete' },
      gone.map((c) => toBeDeleted(`The field ${c.name}`, () => ctx.restore.column(t.id, c.id))))];
  }

  // --- the selected field's properties --------------------------------------------------------

  function properties() {
    const c = t.columns.find((x) => x.id === selected);
    if (!c) return el('div', { class: 'field-properties' });
    const kind = kindOf(c);
    const inKey = (t.primaryKey ?? []).includes(c.id);
    const generated = c.generated !== undefined;
    const typeLine = el('p', { class: 'muted type-line' }, `PostgreSQL type: ${c.type}`);
    const retyped = () => {
      retype(c);
      typeLine.textContent = `PostgreSQL type: ${c.type}`;
      edited();
    };
    const parts = [el('h2', {}, `Field properties: ${c.name}`)];
    if (generated) parts.push(el('p', {}, `Calculated by PostgreSQL: ${c.generated}`));

    if (kind === 'Short Text') {
      parts.push(whole('Field Size', 'characters at most', c.length, 1, () => MAX_LENGTH, (v) => { c.length = v; retyped(); }));
    }
    if (kind === 'Decimal') {
      parts.push(whole('Precision', 'digits in all', c.precision, 1, () => MAX_PRECISION, (v) => {
        c.precision = v;
        c.scale = Math.min(c.scale ?? 0, v);
        retyped();
        const scale = root.querySelector('[data-key="scale"]');
        if (scale) {
          scale.max = v;
          scale.value = c.scale;
        }
      }));
      parts.push(whole('Scale', 'digits after the decimal point', c.scale, 0, () => c.precision ?? MAX_PRECISION,
        (v) => { c.scale = v; retyped(); }, 'scale'));
    }
    if (kind === 'Other…') {
      const type = el('input', {
        value: c.type, placeholder: 'e.g. uuid, jsonb, inet, integer[]', 'data-key': 'type', autocomplete: 'off',
        oninput: () => {
          c.type = type.value.trim();
          c.accessType = c.type;
          typeLine.textContent = `PostgreSQL type: ${c.type}`;
          edited(true);
        },
      });
      parts.push(field('PostgreSQL type', null, type));
    }

    const why = inKey ? 'key fields always are' : c.autoNumber ? 'an AutoNumber always has a value' : null;
    const required = el('input', {
      type: 'checkbox', checked: c.nullable === false || inKey || !!c.autoNumber, disabled: !!why, 'data-key': 'required',
      onchange: () => { c.nullable = !required.checked; edited(); },
    });
    parts.push(el('label', { class: 'check' }, required, ' Required', why ? el('span', { class: 'hint' }, ` (${why})`) : null));

    const wholeKey = inKey && t.primaryKey.length === 1;
    const indexed = el('select', {
      'data-key': 'indexed', disabled: wholeKey,
      onchange: () => {
        c.unique = indexed.value === 'unique';
        c.indexed = indexed.value === 'yes';
        edited();
      },
    }, [['no', 'No'], ['yes', 'Yes (Duplicates OK)'], ['unique', 'Yes (No Duplicates)']].map(([value, text]) =>
      el('option', { value, selected: value === (wholeKey || c.unique ? 'unique' : c.indexed ? 'yes' : 'no') }, text)));
    parts.push(field('Indexed', wholeKey ? 'the primary key is indexed already' : null, indexed));

    if (!c.autoNumber && !generated) parts.push(defaultInput(c, kind));
    if (!generated) parts.push(...ruleInputs(c));

    const comment = el('input', {
      value: c.comment ?? '', 'data-key': 'comment', autocomplete: 'off',
      oninput: () => describe(c, comment.value, 'properties'),
    });
    parts.push(field('Description', null, comment), typeLine);
    return el('div', { class: 'field-properties' }, parts);
  }

  // A whole-number property; a value outside its limits is shown as refused and not taken.
  function whole(name, hint, value, min, max, take, key = name) {
    const input = el('input', {
      type: 'number', min, max: max(), step: 1, value: value ?? '', 'data-key': key,
      onchange: () => {
        const v = input.valueAsNumber;
        const ok = Number.isInteger(v) && v >= min && v <= max();
        error.textContent = ok ? '' : `${name} is a whole number from ${min} to ${max()}.`;
        if (ok) take(v);
      },
    });
    const error = el('p', { class: 'error', role: 'alert' });
    return el('div', {}, field(name, hint, input), error);
  }

  function defaultInput(c, kind) {
    const error = el('p', { class: 'error', role: 'alert' });
    const input = el('input', {
      value: showDefault(c.default), 'data-key': 'default', autocomplete: 'off',
      onchange: () => {
        const stored = storeDefault(input.value, kind);
        error.textContent = stored.error ?? '';
        if (stored.error) return;
        c.default = stored.value;
        input.value = showDefault(c.default);
        defaultNote = null;
        note.hidden = true;
        edited();
      },
    });
    const cleared = defaultNote?.column === c.id ? defaultNote.text : '';
    const note = el('p', { class: 'muted default-note', role: 'status', hidden: !cleared }, cleared);
    return el('div', {}, field('Default Value', 'Text, a number, Yes/No, Now() or Date(); =expression for PostgreSQL', input),
      error, note);
  }

  function ruleInputs(c) {
    const check = () => (c.check ??= { id: ctx.newId('k'), name: '', expression: '', text: '' });
    const rule = el('input', {
      value: c.check?.expression ? showRule(c.check.expression, c.name) : '', placeholder: 'e.g. >= 0',
      'data-key': 'rule', autocomplete: 'off',
      oninput: () => { check().expression = storeRule(rule.value, c.name); edited(true); },
    });
    const text = el('input', {
      value: c.check?.text ?? '', 'data-key': 'rule-text', autocomplete: 'off',
      oninput: () => { check().text = text.value; edited(true); },
    });
    return [field('Validation Rule', null, rule), field('Validation Text', null, text)];
  }

  // --- what the table has besides its fields --------------------------------------------------

  function relationships() {
    const design = ctx.draft;
    const tableOf = (id) => design.tables.find((x) => x.id === id);
    const ours = (r) => r.from.table === t.id || r.to.table === t.id;
    const list = design.relationships.filter(ours);
    const gone = (ctx.pending?.deletedRelationships ?? []).filter(ours);
    return [
      el('h2', {}, 'Relationships'),
      list.length || gone.length ? el('ul', { class: 'plain-list' }, list.map((r) => {
        const from = tableOf(r.from.table);
        const to = tableOf(r.to.table);
        const other = r.from.table === t.id ? to : from;
        return el('li', {}, `${label(other)} (${columnNames(from, r.from.columns)} → ${columnNames(to, r.to.columns)})`);
      }), gone.map((r) => toBeDeleted(relationshipLabel(r, ctx.pending.base), () => ctx.restore.relationship(r.id))))
        : el('p', { class: 'muted' }, 'None.'),
      el('button', { type: 'button', class: 'link', onclick: () => ctx.newRelationship?.(t.id) }, 'New relationship…'),
    ];
  }

  // No-duplicates rules on several fields are listed with the indexes, as the unique ones they are.
  function uniques() {
    const combined = (t.uniques ?? []).filter((u) => (u.columns ?? []).length > 1);
    return combined.map((u) => el('li', { 'data-unique': u.name ?? '' },
      el('span', {}, columnNames(t, u.columns, ' + '), ' (no duplicates)')));
  }

  // The key fields with what the index keeps of each (order, operator class, collation), and the
  // fields it carries along; read-only.
  function indexColumns(x) {
    const keys = (x.columns ?? []).map((id, i) => {
      const name = columnNames(t, [id], '');
      return x.options?.[i] ? `${name} ${x.options[i]}` : name;
    }).join(' + ');
    return x.include?.length ? `${keys} (carrying ${columnNames(t, x.include, ', ')})` : keys;
  }

  function indexes() {
    const list = t.indexes ?? [];
    const combined = uniques();
    return [
      el('h2', {}, 'Indexes on several fields'),
      list.length || combined.length ? el('ul', { class: 'plain-list' }, ...combined, list.map((x) => el('li', {},
        el('span', {}, (x.columns ?? []).length ? indexColumns(x) : indexBody(x.definition),
          x.unique ? ' (no duplicates)' : '', x.id.startsWith('new') ? ' · new' : ''),
        el('button', {
          type: 'button', class: 'remove', 'aria-label': 'Remove this index', title: 'Remove this index',
          onclick: () => {
            t.indexes = t.indexes.filter((y) => y !== x);
            edited();
            render();
          },
        }, '✕')))) : null,
      adder ? indexAdder() : el('button', {
        type: 'button', class: 'link', 'data-key': 'add-index',
        onclick: () => {
          adder = { order: [], unique: false };
          render();
        },
      }, '+ Add an index'),
    ].filter(Boolean);
  }

  // Tick boxes of every field; the index takes them in the order they were ticked.
  function indexAdder() {
    const order = el('span', { class: 'muted' });
    const showOrder = () => { order.textContent = adder.order.length ? ` ${columnNames(t, adder.order, ' + ')}` : ''; };
    showOrder();
    const unique = el('input', { type: 'checkbox', checked: adder.unique, onchange: () => { adder.unique = unique.checked; } });
    return el('fieldset', { class: 'index-adder' },
      el('legend', {}, 'Fields in this index, in order of ticking:'),
      t.columns.map((c) => el('label', { class: 'check' }, el('input', {
        type: 'checkbox', checked: adder.order.includes(c.id),
        onchange: (e) => {
          adder.order = adder.order.filter((id) => id !== c.id);
          if (e.target.checked) adder.order.push(c.id);
          showOrder();
        },
      }), ` ${c.name}`)),
      order,
      el('label', { class: 'check' }, unique, ' No duplicates (the combination)'),
      el('div', { class: 'actions' },
        el('button', {
          type: 'button', 'data-key': 'add-the-index',
          onclick: () => {
            if (!adder.order.length) return;
            (t.indexes ??= []).push({ id: ctx.newId('i'), name: '', columns: adder.order, unique: adder.unique });
            adder = null;
            edited();
            render();
          },
        }, 'Add the index'),
        el('button', { type: 'button', class: 'link', onclick: () => { adder = null; render(); } }, 'Cancel')));
  }

  function rules() {
    const list = t.checks ?? [];
    return [
      el('h2', {}, 'Validation rules for the table'),
      list.length ? el('ul', { class: 'table-rules' }, list.map((k, i) => {
        const expression = el('input', {
          value: unwrap(k.expression), 'aria-label': `Table rule ${i + 1}`, 'data-key': `rule-${k.id}`, autocomplete: 'off',
          oninput: () => { k.expression = expression.value.trim(); edited(true); },
        });
        const text = el('input', {
          value: k.text ?? '', placeholder: 'Validation Text', 'aria-label': `Validation Text of table rule ${i + 1}`,
          'data-key': `rule-text-${k.id}`, autocomplete: 'off', oninput: () => { k.text = text.value; edited(true); },
        });
        return el('li', {}, expression, text, el('button', {
          type: 'button', class: 'remove', 'aria-label': `Remove table rule ${i + 1}`, title: 'Remove this rule',
          onclick: () => {
            t.checks = t.checks.filter((x) => x !== k);
            edited();
            render();
          },
        }, '✕'));
      })) : el('p', { class: 'muted' }, 'None. A rule here can compare fields, e.g. "Shipped" >= "Ordered".'),
      el('button', {
        type: 'button', class: 'link', 'data-key': 'add-rule',
        onclick: () => {
          (t.checks ??= []).push({ id: ctx.newId('k'), name: '', expression: '', text: '' });
          edited();
          render();
          root.querySelector('.table-rules li:last-child input')?.focus();
        },
      }, '+ Add a rule'),
    ];
  }
}
