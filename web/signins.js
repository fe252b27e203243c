// The sign-ins page: one's own password, the people who can sign in here, and adding someone.
import { api } from './api.js';
import { el, field, newScreen, tell } from './dom.js';

export async function showSignins(main, where, tools) {
  const still = newScreen();
  where.replaceChildren('Sign-ins');
  tools.replaceChildren(
    el('button', { type: 'button', onclick: () => { location.hash = ''; } }, 'Back to your databases'));
  const answer = await api('/api/users');
  if (!still()) return;
  const users = answer.users ?? [];
  const redraw = () => showSignins(main, where, tools);
  main.replaceChildren(ownPasswordCard(users.find((u) => u.you)), everyoneCard(users, answer.error, redraw),
    addCard(redraw));
}

function password(autocomplete, attrs = {}) {
  return el('input', { type: 'password', autocomplete, minlength: 12, ...attrs });
}

function statusLine() {
  return el('p', { class: 'error', role: 'alert' });
}

function ownPasswordCard(me) {
  const current = password('current-password', { required: true });
  const fresh = password('new-password', { required: true });
  const again = password('new-password', { required: true });
  const status = statusLine();
  const change = async (event) => {
    event.preventDefault();
    tell(status, '');
    if (fresh.value !== again.value) return tell(status, 'The two new passwords are not the same.');
    const answer = await api('/api/users/password',
      { id: me?.id, current: current.value, password: fresh.value });
    if (!answer.ok) return tell(status, answer.error);
    event.target.reset();
    tell(status, 'Changed. Anywhere else you were signed in, you are signed out now.', true);
  };
  return el('form', { class: 'card', onsubmit: change },
    el('h2', {}, 'Your password'),
    // Tells password managers whose password this is.
    el('input', { type: 'text', autocomplete: 'username', value: me?.name ?? '', hidden: true }),
    el('div', { class: 'fields' },
      field('Current password', null, current),
      field('New password', '(12 or more characters)', fresh),
      field('New password again', null, again)),
    el('div', { class: 'actions' }, el('button', { type: 'submit', class: 'primary' }, 'Change my password')),
    status);
}

// `problem`: why the list could not be read, if it could not.
function everyoneCard(users, problem, redraw) {
  const status = statusLine();
  tell(status, problem);
  const newPassword = async (u) => {
    const typed = prompt(`A new password for ${u.name} (12 or more characters). Tell them yourself; they are signed out everywhere.`);
    if (typed === null) return;
    const answer = await api('/api/users/password', { id: u.id, password: typed });
    if (answer.ok) tell(status, `${u.name} has a new password.`, true);
    else tell(status, answer.error);
  };
  const remove = async (u) => {
    if (!confirm(`Remove the sign-in ${u.name}? Their saved connections and diagram layouts go too. The databases themselves are not touched.`)) return;
    const answer = await api('/api/users/remove', { id: u.id });
    if (answer.ok) redraw();
    else tell(status, answer.error);
  };
  const row = (u) => el('li', { class: 'person' },
    el('b', {}, u.name),
    el('span', { class: 'muted' }, u.you ? 'you' : `since ${u.since}`),
    u.you ? null : el('span', { class: 'links' },
      el('button', { type: 'button', class: 'link', onclick: () => newPassword(u) }, 'New password…'),
      el('button', { type: 'button', class: 'link bad', onclick: () => remove(u) }, 'Remove')));
  return el('section', { class: 'card' },
    el('h2', {}, 'Who can sign in'),
    el('ul', { class: 'signins' }, users.map(row)),
    status,
    el('p', { class: 'muted' }, 'Everyone signed in here can add and remove sign-ins and set new passwords.'));
}

function addCard(redraw) {
  const name = el('input', {
    required: true, autocomplete: 'off', maxlength: 64,
    pattern: '[A-Za-z0-9._\\-]{1,64}', title: 'Letters, digits, dots, dashes and underscores',
  });
  const first = password('new-password', { required: true });
  const again = password('new-password', { required: true });
  const status = statusLine();
  const add = async (event) => {
    event.preventDefault();
    tell(status, '');
    if (first.value !== again.value) return tell(status, 'The two passwords are not the same.');
    const answer = await api('/api/users/add', { name: name.value, password: first.value });
    if (answer.ok) redraw();
    else tell(status, answer.error);
  };
  return el('form', { class: 'card', onsubmit: add },
    el('h2', {}, 'Add a sign-in'),
    el('p', { class: 'muted' }, 'For someone else who uses Quarnel here. They keep their own saved connections; give them the password yourself.'),
    el('div', { class: 'fields' },
      field('Name', '(letters, digits, . _ -)', name),
      field('Password', '(12 or more)', first),
      field('Password again', null, again)),
    el('div', { class: 'actions' }, el('button', { type: 'submit', class: 'primary' }, 'Add')),
    status);
}
