// The application shell: the element builder and the API client that every module shares, the
// header bar, the hash router, the start screen with the saved connections, and the connection form.
import { jsonRequest } from './compress.js';
import { showSignins } from './signins.js';

// Builds an element. Attributes that are undefined, null or false are left out, so callers can
// write `disabled: busy`; "on..." keys become event listeners.
export function el(tag, attrs, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs ?? {})) {
    if (value === undefined || value === null || value === false) continue;
    if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
    else node.setAttribute(key, value === true ? '' : String(value));
  }
  for (const child of children.flat()) {
    if (child !== null && child !== undefined) node.append(child);
  }
  return node;
}

// The one way to call a JSON endpoint. A body (even {}) makes it a POST with the header the server
// demands of every state-changing call. A 401 means the session is gone: the page goes to the
// sign-in page and the caller's work stops with an error.
export async function api(path, body) {
  const init = body === undefined || body === null ? {} : await jsonRequest(path, body);
  let res;
  try {
    res = await fetch(path, init);
  } catch {
    return { ok: false, error: 'The server did not answer. Is Quarnel still running?' };
  }
  if (res.status === 401) {
    location.replace('/login');
    throw new Error('signed out');
  }
  try {
    return await res.json();
  } catch {
    return { ok: false, error: `the server answered ${res.status}` };
  }
}

// A labelled input with an optional hint beside the label; the hint is the input's description,
// so the label alone stays its name.
let fields = 0;
export function field(label, hint, input) {
  if (!input.id) input.id = `field-${++fields}`;
  const hintId = `${input.id}-hint`;
  if (hint) input.setAttribute('aria-describedby', hintId);
  return el('div', { class: 'field' },
    el('span', { class: 'label-line' },
      el('label', { for: input.id }, label),
      hint ? el('span', { class: 'hint', id: hintId }, ' ', hint) : null),
    input);
}

// Puts a result line into a status paragraph: red for refusals, green for done.
export function tell(node, text, good = false) {
  node.textContent = text ?? '';
  node.classList.toggle('good', good);
}

// Every screen change takes a number; an answer that arrives after the user moved on to another
// screen sees that its number is no longer current and draws nothing.
let screens = 0;
export function newScreen() {
  const mine = ++screens;
  return () => mine === screens;
}

const main = document.getElementById('main');
const where = document.getElementById('where');
const tools = document.getElementById('tools');

async function route() {
  const hash = location.hash;
  if (hash === '#/signins') return showSignins(main, where, tools);
  const db = /^#\/db\/(\d+)/.exec(hash);
  if (db) {
    if (!(await showDesigner(Number(db[1])))) location.hash = '';
    return;
  }
  return showStart();
}

// The designer is loaded on first use: the start screen never waits for it.
async function showDesigner(connectionId) {
  newScreen();
  try {
    const { openDesigner } = await import('./diagram.js');
    return await openDesigner(connectionId, main, where, tools);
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
  await api('/api/connections/delete', { id: c.id });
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
  try {
    await api('/api/logout', {});
  } catch {
    // Signed out already; the sign-in page is where the browser goes either way.
  }
  location.replace('/login');
});
addEventListener('hashchange', route);
api('/api/me').then((me) => {
  document.getElementById('user').textContent = me.name ?? '';
  route();
});
