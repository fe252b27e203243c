// The dialog that shows what a design change will do (steps, warnings found in the data, SQL) and
// applies it. The import of an Access file uses it too, with its own title, paths and request.
import { api } from './api.js';
import { el } from './dom.js';
import { buttons, modal } from './modal.js';
import { explained } from './plain.js';

const plural = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;

// Steps that read or rewrite a table over this size are called out; each user chooses their own.
const limitKey = 'quarn.lockLimitMB';
const defaultLimit = 100;
const lockLimit = () => {
  const stored = Number(localStorage.getItem(limitKey));
  return localStorage.getItem(limitKey) !== null && Number.isFinite(stored) && stored >= 0 ? stored : defaultLimit;
};

// replaceChildren() would write null as the text "null".
const fill = (node, ...children) => node.replaceChildren(...children.filter((c) => c !== null));

// options: title, notes (extra info lines), planPath, applyPath, body (the plan request; by default
// the designer's draft), onApplied(answer) (by default the designer saves positions and reloads).
export async function openReview(ctx, options = {}) {
  const {
    title = 'Review the changes',
    notes = [],
    planPath = '/api/plan',
    applyPath = '/api/apply',
    body = { connection: ctx.connectionId, model: ctx.draft },
    onApplied = () => ctx.afterApply(),
  } = options;
  const { dialog, body: content, close } = modal(title, 'review');
  const back = el('button', { type: 'button', onclick: close }, 'Back to the design');
  content.append(el('p', { class: 'muted' }, 'Working out the changes…'));

  // The request is written out now: later edits of the design must not reach this plan's apply.
  const request = { ...JSON.parse(JSON.stringify(body)), lockLimit: lockLimit() };
  const plan = await api(planPath, request);
  if (!dialog.open) return;
  if (!plan.ok) {
    content.replaceChildren(el('p', { class: 'error', role: 'alert' }, explained(plan.error ?? 'The changes could not be worked out.')),
      buttons(back));
    return;
  }
  const steps = plan.steps ?? [];
  if (!steps.length) {
    fill(content, el('p', {}, 'Nothing to change: the designs match.'),
      notes.length ? el('ul', { class: 'notes' }, notes.map((n) => el('li', {}, n))) : null,
      buttons(back));
    return;
  }

  const warnings = [...(plan.warnings ?? []), ...notes.map((text) => ({ level: 'info', text }))];
  // The server's own words behind a plain-words warning stay one click away.
  const of = (level) => warnings.filter((w) => w.level === level).map((w) => el('li', {}, w.text,
    w.details ? el('details', {}, el('summary', {}, 'Details'), el('code', {}, w.details)) : null));
  const stops = of('stop');
  const losses = of('loss');
  const infos = of('info');
  const locks = of('lock');
  const limit = el('input', {
    type: 'number', min: 0, step: 'any', value: lockLimit(), class: 'lock-limit',
    onchange: () => {
      if (!(limit.valueAsNumber >= 0)) return;
      localStorage.setItem(limitKey, String(limit.valueAsNumber));
      close();
      openReview(ctx, options);
    },
  });

  // A step the planner takes only to make way for the next (a default cleared so that the type can
  // change) is shown as part of that step.
  const shown = steps.filter((s) => !s.partOfNext);
  const understood = el('input', { type: 'checkbox', onchange: () => refresh() });
  const applyLabel = `Apply ${plural(shown.length, 'change')}`;
  const apply = el('button', { type: 'button', class: 'primary', onclick: () => run() }, applyLabel);
  const copy = el('button', { type: 'button', onclick: () => copySql() }, 'Copy the SQL');
  const failure = el('div', { class: 'failure', role: 'alert' });
  const refresh = () => { apply.disabled = stops.length > 0 || (losses.length > 0 && !understood.checked); };

  fill(content,
    stops.length ? el('section', { class: 'warnings stop' }, el('h3', {}, 'Cannot be applied yet'), el('ul', {}, stops)) : null,
    losses.length ? el('section', { class: 'warnings loss' },
      el('h3', {}, 'Data that is deleted or changed'), el('ul', {}, losses),
      stops.length ? null : el('label', { class: 'understood' }, understood,
        ' I understand: this data is deleted or changed when I apply.')) : null,
    infos.length ? el('ul', { class: 'warnings info' }, infos) : null,
    el('section', { class: `warnings lock${locks.length ? ' heavy' : ''}` },
      plan.summary ? el('p', { class: 'summary' }, plan.summary) : null,
      locks.length ? el('ul', {}, locks) : null,
      el('label', { class: 'limit' }, 'Point out steps that read or rewrite a table over ', limit, ' MB')),
    el('h3', {}, 'What will be done, in this order'),
    el('ol', { class: 'steps' }, shown.map((s) => el('li', {}, el('span', {}, s.say),
      s.locks || s.work ? el('div', { class: 'effect' }, [s.locks, s.work].filter(Boolean).join('; ')) : null))),
    el('details', { class: 'sql' }, el('summary', {}, 'Show the SQL'), el('pre', {}, plan.sql ?? '')),
    el('p', { class: 'muted' }, 'Everything runs in one transaction: either all of it is applied, or none of it.'),
    failure,
    buttons(apply, copy, back));
  refresh();

  async function run() {
    apply.disabled = true;
    apply.textContent = 'Applying…';
    failure.replaceChildren();
    let answer = await api(applyPath, { ...request, hash: plan.hash });
    if (answer.ok && answer.job) answer = await follow(answer.job);
    if (!dialog.open) return;
    if (answer.ok) {
      close();
      return onApplied(answer);
    }
    apply.textContent = applyLabel;
    refresh();
    fill(failure, el('p', { class: 'error' }, explained(answer.error ?? 'The changes could not be applied.')),
      answer.sql ? el('pre', { class: 'failed-sql' }, answer.sql) : null);
  }

  // An import answers at once with a job and copies its rows while the dialog shows how far it
  // is; Stop rolls everything back. The dialog stays open until the job has ended.
  async function follow(job) {
    const bar = el('progress', { max: 1, value: 0 });
    const said = el('p', { role: 'status' }, 'Applying…');
    const stop = el('button', { type: 'button' }, 'Stop');
    stop.onclick = async () => {
      stop.disabled = true;
      said.textContent = 'Stopping…';
      await api('/api/import/stop', { job });
    };
    const keepOpen = (event) => event.preventDefault();
    dialog.addEventListener('cancel', keepOpen);
    back.disabled = true;
    fill(failure, el('div', { class: 'import-progress' }, bar, said, buttons(stop)));
    const grouped = (n) => Number(n ?? 0).toLocaleString('en-US');
    try {
      for (;;) {
        const state = await api(`/api/import/progress?job=${encodeURIComponent(job)}`);
        if (state.done || !state.ok) return state;
        bar.max = Math.max(1, state.total ?? 0);
        bar.value = state.copied ?? 0;
        if (state.table && !stop.disabled) {
          said.textContent = `Copying ${state.table}: ${grouped(state.copied)} of ${grouped(state.total)} rows`;
        }
        await new Promise((resolve) => setTimeout(resolve, 250));
      }
    } finally {
      dialog.removeEventListener('cancel', keepOpen);
      back.disabled = false;
      failure.replaceChildren();
    }
  }

  let copyTimer = null;
  async function copySql() {
    try {
      await navigator.clipboard.writeText(plan.sql ?? '');
      copy.textContent = 'Copied';
    } catch {
      copy.textContent = 'Copy failed';
    }
    clearTimeout(copyTimer);
    copyTimer = setTimeout(() => { copy.textContent = 'Copy the SQL'; }, 2500);
  }
}
