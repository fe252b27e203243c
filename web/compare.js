// "Compare with another database": makes one of two saved databases match the other, through the
// review dialog, so every change and its warnings are seen before anything is applied.
import { api } from './api.js';
import { el, field } from './dom.js';
import { buttons, modal } from './modal.js';
import { openReview } from './review.js';
import { explained } from './plain.js';

export async function openCompare(ctx) {
  const { dialog, body, close } = modal('Compare with another database', 'compare');
  body.append(el('p', { class: 'muted' }, 'Reading your saved databases…'));
  const answer = await api('/api/connections');
  if (!dialog.open) return;
  const cancel = el('button', { type: 'button', onclick: close }, 'Close');
  if (!answer.connections) {
    body.replaceChildren(el('p', { class: 'error', role: 'alert' }, explained(answer.error ?? 'The saved databases could not be read.')), buttons(cancel));
    return;
  }
  const others = answer.connections.filter((c) => c.id !== ctx.connectionId);
  if (!others.length) {
    body.replaceChildren(el('p', {}, 'Add the other database on the start screen first (Close, then Add a connection).'),
      buttons(cancel));
    return;
  }
  const self = answer.connections.find((c) => c.id === ctx.connectionId)?.name ?? ctx.database;

  const menu = el('select', { id: 'compare-other', onchange: () => follow() },
    others.map((c) => el('option', { value: c.id }, `${c.name} (${c.dbname})`)));
  const password = el('input', { id: 'compare-password', type: 'password', autocomplete: 'off', placeholder: 'password (if needed)' });
  const passwordRow = field('Password', null, password);
  const toOther = el('input', { type: 'radio', name: 'compare-direction', value: 'other', checked: true });
  const toSelf = el('input', { type: 'radio', name: 'compare-direction', value: 'self' });
  const toOtherText = el('span');
  const toSelfText = el('span');
  const error = el('p', { class: 'error', role: 'alert' });
  const show = el('button', { type: 'button', class: 'primary', onclick: () => go() }, 'Show the differences');
  const other = () => others.find((c) => String(c.id) === menu.value);

  function follow() {
    const o = other();
    passwordRow.hidden = o.open;
    toOtherText.textContent = ` Make ${o.name} match ${self} (as on screen)`;
    toSelfText.textContent = ` Make ${self} match ${o.name}`;
  }

  body.replaceChildren(
    field('The other database', null, menu),
    passwordRow,
    el('fieldset', { class: 'direction' }, el('legend', {}, 'Which one changes'),
      el('label', {}, toOther, toOtherText),
      el('label', {}, toSelf, toSelfText)),
    el('p', { class: 'muted' }, 'Tables, fields, rules and relationships are matched by name. You see every change, ' +
      'with its warnings, before anything is applied.'),
    error,
    buttons(show, el('button', { type: 'button', onclick: close }, 'Cancel')));
  follow();

  async function go() {
    const o = other();
    error.textContent = '';
    show.disabled = true;
    try {
      if (!o.open) {
        const opened = await api('/api/open', { id: o.id, password: password.value });
        if (!opened.ok) return error.replaceChildren(...explained(opened.error));
        o.open = true;
        follow();
      }
      const selfChanges = toSelf.checked;
      const [target, from, to] = selfChanges ? [ctx.connectionId, o.name, self] : [o.id, self, o.name];
      const compared = await api('/api/compare', selfChanges
        ? { target: ctx.connectionId, source: o.id }
        : { target: o.id, model: ctx.draft });
      if (!compared.ok) return error.replaceChildren(...explained(compared.error));
      close();
      openReview(ctx, {
        title: `Make ${to} match ${from}`,
        notes: compared.notes ?? [],
        body: { connection: target, model: compared.model },
        onApplied: () => (selfChanges ? ctx.reload() : alert(`${to} now matches ${from}.`)),
      });
    } finally {
      show.disabled = false;
    }
  }
}
