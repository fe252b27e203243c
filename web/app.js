// The application shell: the header bar, the hash router, the start screen with the saved
// connections, and the connection form.
import { api } from './api.js';
import { el, field, mayLeave, newScreen, tell } from './dom.js';
import { showSignins } from './signins.js';

const main = document.getElementById('main');
const where = document.getElementById('where');
const tools = document.getElementById('tools');

// Each entry of the browser's history that shows a screen is stamped with the time it was first
// shown, so that a move the screen refuses can be walked back: an older entry means Back was
// used (so forward again), a newer or unstamped one Forward or a typed address (so back again).
let lastStamp = 0;
function stamp() {
  const at = history.state?.shown;
  if (Number.isFinite(at)) return at;
  lastStamp = Math.max(Date.now(), lastStamp + 1);
  history.replaceState({ ...history.state, shown: lastStamp }, '');
  return lastStamp;
}

let shown = location.hash;    // the address of the screen on show
let shownAt = stamp();
let returning = false;        // walking back a refused move

async function route() {
  const hash = location.hash;
  if (returning) {
    returning = false;
    if (hash === shown) return;
  }
  if (hash !== shown && !mayLeave()) {
    const at = history.state?.shown;
    returning = true;
    if (Number.isFinite(at) && at < shownAt) history.forward();
    else history.back();
    return;
  }
  shown = hash;
  shownAt = stamp();
  if (hash === '#/signins') return showSignins(main, where, tools);
  const db = /^#\/db\/(\d+)/.exec(hash);
  if (db) {
    const still = newScreen();
    if (!(await showDesigner(Number(db[1]), still)) && still()) location.hash = '';
    return;
  }
  return showStart();
}

// The designer is loaded on first use: the start screen never waits for it. Its screen number is
// taken before the module loads, so that a screen chosen meanwhile stays.
async function showDesigner(connectionId, still) {
  try {
    const { openDesigner } = await import('./diagram.js');
    if (!still()) return true;
    return await openDesigner(connectionId, main, where, tools, { still, user: signedIn });
  } catch (e) {
    console.error(e);
    return false;
  }
}

function describe(c) {
  return c.dbname + ' on ' + c.host + (c.port !== 5432 ? ':' + c.port : '') +
    (c.username ? ' as ' + c.username : '');
}

async function showStart() {
  const still = newScreen();
  where.replaceChildren();
  tools.replaceChildren();
  const answer = await api('/api/connections');
  if (!still()) return;
  const connections = answer.connections ?? [];
  const adder = el('button', {
    type: 'button', class: 'primary add',
    onclick: () => {
      const form = connectionForm(null, showStart);
      adder.replaceWith(form);
      form.querySelector('input').focus();
    },
  }, 'Add a connection');
  main.replaceChildren(
    el('section', { class: 'card' },
      el('h2', {}, 'Your databases'),
      answer.error ? el('p', { class: 'error', role: 'alert' }, answer.error)
      : connections.length
        ? el('ul', { class: 'connections' }, connections.map(connectionRow))
        : el('p', { class: 'muted' }, 'None yet. Add the first one below.')),
    adder);
}

function connectionRow(c) {
  const error = el('p', { class: 'error', role: 'alert' });
  const go = () => { location.hash = `#/db/${c.id}`; };
  return el('li', { class: 'connection' },
    el('div', { class: 'what' }, el('b', {}, c.name), el('div', { class: 'muted' }, describe(c))),
    c.open
      ? el('div', { class: 'open' }, el('button', { type: 'button', class: 'primary', onclick: go }, 'Open'))
      : opener(c, error, go),
    el('div', { class: 'links' },
      el('button', { type: 'button', class: 'link', onclick: () => edit(c) }, 'Edit'),
      el('button', { type: 'button', class: 'link bad', onclick: () => forget(c) }, 'Forget')),
    error);
}

// The password field and Open button of a connection that is not open yet; a form of its own, so
// Enter in the field opens too.
function opener(c, error, go) {
  const id = `password-${c.id}`;
  const password = el('input', { id, type: 'password', placeholder: 'password (if needed)', autocomplete: 'off' });
  const button = el('button', { type: 'submit', class: 'primary' }, 'Open');
  const open = async (event) => {
    event.preventDefault();
    tell(error, '');
    button.disabled = true;  // connecting may take up to the server's ten-second time-out
    const answer = await api('/api/open', { id: c.id, password: password.value });
    button.disabled = false;
    if (answer.ok) go();
    else tell(error, answer.error);
  };
  return el('form', { class: 'open', onsubmit: open },
    el('label', { for: id, class: 'sr-only' }, `Password for ${c.name}`), password, button);
}

function edit(c) {
  newScreen();
  const form = connectionForm(c, showStart);
  main.replaceChildren(form);
  form.querySelector('input').focus();
}

async function forget(c) {
  if (!confirm(`Forget the connection ${c.name}? The database itself is not touched.`)) return;
  // Only a connection with applies in its history has anything to keep.
  const history = await api(`/api/applies?connection=${encodeURIComponent(c.id)}`);
  const keepHistory = !history.applies?.length
    || confirm(`Keep the history of the changes applied to ${c.dbname}? OK keeps it, Cancel deletes it with the connection.`);
  await api('/api/connections/delete', { id: c.id, keepHistory });
  showStart();
}

// The form for a new connection (c null) or for changing a saved one; `done` runs after a save
// or on Cancel.
function connectionForm(c, done) {
  const input = (attrs) => el('input', { autocomplete: 'off', ...attrs });
  const name = input({ name: 'name', required: true, value: c?.name ?? '' });
  const dbname = input({ name: 'dbname', required: true, value: c?.dbname ?? '' });
  const host = input({ name: 'host', value: c?.host ?? '/var/run/postgresql' });
  const port = input({ name: 'port', type: 'number', min: 1, max: 65535, value: c?.port ?? 5432 });
  const username = input({ name: 'username', value: c?.username ?? '' });
  const error = el('p', { class: 'error', role: 'alert' });
  const save = async (event) => {
    event.preventDefault();
    tell(error, '');
    const typed = port.valueAsNumber;
    const answer = await api('/api/connections/save', {
      id: c?.id, name: name.value, dbname: dbname.value, host: host.value,
      port: Number.isFinite(typed) ? typed : 5432, username: username.value,
    });
    if (answer.ok) done();
    else tell(error, answer.error);
  };
  return el('form', { class: 'card connection-form', onsubmit: save },
    el('h2', {}, c ? `Edit ${c.name}` : 'Add a connection'),
    el('div', { class: 'fields' },
      field('Name', '(yours, e.g. Shop)', name),
      field('Database', null, dbname),
      field('Server', '(a socket folder or host name)', host),
      field('Port', null, port),
      field('User', '(empty: your own)', username)),
    el('p', { class: 'muted' }, 'Passwords are never saved: you type them each time you open the database.'),
    el('div', { class: 'actions' },
      el('button', { type: 'submit', class: 'primary' }, 'Save'),
      el('button', { type: 'button', onclick: () => done() }, 'Cancel')),
    error);
}

document.getElementById('signout').addEventListener('click', async () => {
  if (!mayLeave()) return;
  try {
    await api('/api/logout', {});
  } catch {
    // Signed out already; the sign-in page is where the browser goes either way.
  }
  location.replace('/login');
});
addEventListener('hashchange', route);
let signedIn = '';
api('/api/me').then((me) => {
  signedIn = me.name ?? '';
  document.getElementById('user').textContent = signedIn;
  route();
});
