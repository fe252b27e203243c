// "Import an Access file": uploads an .mdb or .accdb file, lets the user choose its tables, and
// hands the preview and the apply to the review dialog with the import's own paths and request.
import { upload } from './api.js';
import { el } from './dom.js';
import { buttons, modal } from './modal.js';
import { openReview } from './review.js';
import { explained } from './plain.js';

const grouped = (n) => Number(n ?? 0).toLocaleString('en-US');
const count = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;

// ctx: the designer's context; the designer opens this only while its design has no unapplied edits.
export function openImport(ctx) {
  const database = ctx.database;
  const taken = new Set(((ctx.live ?? ctx.draft)?.tables ?? [])
    .filter((t) => t.schema === 'public').map((t) => t.name));
  const { dialog, body, close } = modal('Import an Access file', 'import');
  const input = el('input', { type: 'file', accept: '.mdb,.accdb', 'aria-label': 'Access file', onchange: () => read() });
  const status = el('p', { class: 'muted', role: 'status' });
  const choice = el('div', { class: 'import-choice' });
  const error = el('p', { class: 'error', role: 'alert' });
  const review = el('button', { type: 'button', class: 'primary', hidden: true, onclick: () => go() }, 'Review the import');
  body.append(
    el('p', {}, `Bring the tables of an Access database (.mdb or .accdb) into ${database}: fields with their types, ` +
      'keys, indexes, descriptions, relationships and, if you like, all the rows. Nothing changes until you have ' +
      'reviewed it.'),
    input, status, choice, error,
    buttons(review, el('button', { type: 'button', onclick: close }, 'Cancel')));

  let uploaded = null;
  let boxes = [];    // [{ name, box }] for the tables that can be chosen
  let withRows = null;
  let sqlNames = null;

  async function read() {
    const file = input.files[0];
    if (!file) return;
    input.disabled = true;
    error.textContent = '';
    status.textContent = `Reading ${file.name}…`;
    choice.replaceChildren();
    review.hidden = true;
    uploaded = null;
    const answer = await upload('/api/import/upload', file, { 'X-File-Name': encodeURIComponent(file.name) });
    if (!dialog.open) return;
    input.disabled = false;
    status.textContent = '';
    if (!answer.ok) {
      error.replaceChildren(...explained(answer.error ?? 'The file could not be read.'));
      return;
    }
    uploaded = answer;
    show(answer);
  }

  function show(answer) {
    const tables = answer.tables ?? [];
    boxes = [];
    const rows = tables.map((t) => {
      const clash = taken.has(t.name);
      const box = el('input', { type: 'checkbox', checked: !clash, disabled: clash });
      if (!clash) boxes.push({ name: t.name, box });
      return el('li', {}, el('label', {}, box, ` ${t.name} `,
        el('span', { class: 'muted' }, clash
          ? `${database} already has a table with this name`
          : `${t.fields} fields · ${grouped(t.rows)} rows`)));
    });
    withRows = el('input', { type: 'checkbox', checked: true });
    // Off by default: the names stay as the Access users know them.
    sqlNames = el('input', { type: 'checkbox' });
    const notes = answer.notes ?? [];
    choice.replaceChildren(...[
      el('p', {}, `${answer.name}: ${count(tables.length, 'table')}, ${count(answer.relationships ?? 0, 'relationship')}.`),
      el('ul', { class: 'import-tables' }, rows),
      el('label', { class: 'import-rows' }, withRows, ' Copy the rows too (not only the design)'),
      el('label', { class: 'import-rows' }, sqlNames, ' Use SQL-friendly names (order_lines)'),
      notes.length ? el('ul', { class: 'notes' }, notes.map((n) => el('li', {}, n))) : null,
    ].filter((node) => node !== null));  // replaceChildren() would write null as text
    review.hidden = false;
  }

  function go() {
    const chosen = boxes.filter((b) => b.box.checked).map((b) => b.name);
    if (!chosen.length) {
      error.textContent = 'Choose at least one table.';
      return;
    }
    close();
    openReview(ctx, {
      title: `Import ${uploaded.name} into ${database}`,
      planPath: '/api/import/plan',
      applyPath: '/api/import/apply',
      body: {
        connection: ctx.connectionId, token: uploaded.token, tables: chosen, data: withRows.checked,
        sqlNames: sqlNames.checked,
      },
      onApplied: async (done) => {
        const known = new Set(ctx.draft.tables.map((t) => `${t.schema}.${t.name}`));
        await ctx.reload();
        // The view goes to what came in, wherever the arrangement put it.
        ctx.show?.(ctx.draft.tables.filter((t) => !known.has(`${t.schema}.${t.name}`)));
        showSummary(done);
      },
    });
  }
}

function showSummary(done) {
  const { body, close } = modal('Import finished', 'import');
  const list = (heading, items) => (items?.length
    ? [el('h3', {}, heading), el('ul', { class: 'notes' }, items.map((t) => el('li', {}, t)))]
    : []);
  body.append(
    el('p', {}, `${count(done.tables ?? 0, 'table')} and ${grouped(done.rows)} rows imported.`),
    ...list('Left out (the rows break them)', done.leftOut),
    ...list('Values left empty', done.emptied),
    buttons(el('button', { type: 'button', class: 'primary', onclick: close }, 'Close')));
}
