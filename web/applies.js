// The history of the changes applied to the open database: newest first, each opening its steps,
// with its SQL to download as a file that psql runs.
import { api } from './api.js';
import { el } from './dom.js';
import { buttons, modal } from './modal.js';

const when = (iso) => new Date(iso).toLocaleString();
const plural = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;
const seconds = (ms) => (ms < 1000 ? `${ms} ms` : `${(ms / 1000).toFixed(1)} s`);

function outcome(a) {
  // The list carries the number of steps, an opened apply the steps themselves.
  const count = Array.isArray(a.steps) ? a.steps.length : a.steps;
  if (a.result === 'applied') return `Applied ${plural(count, 'step')}`;
  return a.failedStep ? `Failed at “${a.failedStep}”: ${a.error}` : `Failed: ${a.error}`;
}

export async function openHistory(ctx) {
  const { dialog, body, close } = modal(`History of ${ctx.database}`, 'applies');
  const back = el('button', { type: 'button', onclick: close }, 'Close');
  body.append(el('p', { class: 'muted' }, 'Reading the history…'));
  const answer = await api(`/api/applies?connection=${encodeURIComponent(ctx.connectionId)}`);
  if (!dialog.open) return;
  if (!answer.ok) {
    body.replaceChildren(el('p', { class: 'error', role: 'alert' }, answer.error ?? 'The history could not be read.'), buttons(back));
    return;
  }
  const applies = answer.applies ?? [];
  if (!applies.length) {
    body.replaceChildren(el('p', {}, 'Nothing has been applied to this database from Quarnel yet.'), buttons(back));
    return;
  }
  const detail = el('div', { class: 'apply-detail' });
  const rows = applies.map((a) => el('tr', {},
    el('td', {}, el('button', { type: 'button', class: 'link', onclick: () => show(a) }, when(a.at))),
    el('td', {}, a.user),
    el('td', {}, a.kind === 'import' ? 'Import' : 'Design'),
    el('td', { class: a.result === 'applied' ? '' : 'failed' }, outcome(a)),
    el('td', {}, seconds(a.ms))));
  body.replaceChildren(
    el('table', { class: 'history' },
      el('thead', {}, el('tr', {}, ['When', 'Who', 'What', 'Result', 'Took'].map((h) => el('th', {}, h)))),
      el('tbody', {}, rows)),
    detail,
    buttons(back));

  let shown = 0;
  async function show(a) {
    const mine = ++shown;
    detail.replaceChildren(el('p', { class: 'muted' }, 'Reading the steps…'));
    const one = await api(`/api/applies/steps?id=${encodeURIComponent(a.id)}`);
    if (mine !== shown || !dialog.open) return;
    if (!one.ok) {
      detail.replaceChildren(el('p', { class: 'error', role: 'alert' }, one.error ?? 'The steps could not be read.'));
      return;
    }
    const it = one.apply;
    detail.replaceChildren(
      el('h3', {}, `${when(it.at)} by ${it.user} on ${it.database}`),
      el('p', { class: it.result === 'applied' ? '' : 'failed' }, outcome(it)),
      el('ol', { class: 'steps' }, it.steps.map((s) => el('li', {}, s.say))),
      el('details', { class: 'sql' }, el('summary', {}, 'Show the SQL'),
        el('pre', {}, it.steps.filter((s) => s.sql).map((s) => `${s.sql};`).join('\n\n'))),
      el('p', { class: 'muted' }, `Plan ${it.hash}`),
      el('a', { href: `/api/applies/sql?id=${encodeURIComponent(it.id)}`, download: '', class: 'button' }, 'Download as SQL'));
  }
}
