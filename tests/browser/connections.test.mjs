// The start screen: saving, opening, editing and forgetting connections, and the hash router.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  cluster, dropDatabase, freshDatabase, passwordRole, skipReason, sql, startQuarn, unlabelledInputs,
} from './harness.mjs';

const skip = skipReason();
const shop = { database: 'browser_connections_shop', role: 'browser_connections_owner', password: 'open sesame 42' };
let q;
let page;

// The designer is another module's business: here a stand-in shows which connection it was asked
// for, and refuses connection 999 the way the real one refuses a database it cannot read.
const designerStandIn = `
export async function openDesigner(id, main, where, tools) {
  if (id === 999) return false;
  where.textContent = 'designer';
  const p = document.createElement('p');
  p.id = 'designer';
  p.textContent = 'designer for ' + id;
  main.replaceChildren(p);
  return true;
}`;

before(async () => {
  if (skip) return;
  passwordRole(shop.role, shop.password);
  freshDatabase(shop.database, shop.role);
  q = await startQuarn('connections');
  page = await q.signedInPage();
  await page.context().route('**/static/diagram.js',
    (route) => route.fulfill({ contentType: 'text/javascript', body: designerStandIn }));
});
after(async () => {
  await q?.stop();
  if (!skip) dropDatabase(shop.database);
});

const row = (name) => page.locator('li.connection').filter({ has: page.getByText(name, { exact: true }) });
const saved = () => q.sql('SELECT name, host, port, dbname, username FROM quarn.connections ORDER BY id');

async function startScreen() {
  await page.evaluate(() => { location.hash = ''; });
  await page.getByRole('heading', { name: 'Your databases' }).waitFor();
}

test('add a connection to a password-protected database and open it', { skip }, async () => {
  await page.getByText('None yet. Add the first one below.').waitFor();
  await page.getByRole('button', { name: 'Add a connection' }).click();
  await page.getByRole('heading', { name: 'Add a connection' }).waitFor();
  assert.deepEqual(await unlabelledInputs(page), []);
  assert.equal(await page.evaluate(() => document.activeElement.name), 'name', 'the form starts at Name');
  assert.equal(await page.getByLabel('Server').inputValue(), '/var/run/postgresql');
  assert.equal(await page.getByLabel('Port').inputValue(), '5432');
  await page.getByText('Passwords are never saved: you type them each time you open the database.').waitFor();

  await page.getByLabel('Name').fill('Shop');
  await page.getByLabel('Database').fill(shop.database);
  await page.getByLabel('Server').fill('127.0.0.1');
  await page.getByLabel('Port').fill(String(cluster.port));
  await page.getByLabel('User').fill(shop.role);
  await page.getByLabel('User').press('Enter');

  await row('Shop').waitFor();
  assert.equal(await row('Shop').locator('.muted').textContent(),
    `${shop.database} on 127.0.0.1:${cluster.port} as ${shop.role}`);
  assert.deepEqual(saved(), [['Shop', '127.0.0.1', String(cluster.port), shop.database, shop.role]]);
  const id = q.sql("SELECT id FROM quarn.connections WHERE name = 'Shop'")[0][0];

  // A wrong password: PostgreSQL's own words under the row, and the hash stays.
  const password = page.getByLabel('Password for Shop');
  assert.equal(await password.getAttribute('placeholder'), 'password (if needed)');
  await password.fill('wrong password');
  await password.press('Enter');
  await row('Shop').getByRole('alert').filter({ hasText: 'password authentication failed' }).waitFor();
  assert.equal(new URL(page.url()).hash, '');

  await password.fill(shop.password);
  await row('Shop').getByRole('button', { name: 'Open' }).click();
  await page.waitForURL((url) => url.hash === `#/db/${id}`);
  await page.locator('#designer').filter({ hasText: `designer for ${id}` }).waitFor();

  // Open now: the row offers Open alone, and Open goes straight to the designer.
  await startScreen();
  await row('Shop').getByRole('button', { name: 'Open' }).waitFor();
  assert.equal(await row('Shop').locator('input').count(), 0);
  await row('Shop').getByRole('button', { name: 'Open' }).click();
  await page.waitForURL((url) => url.hash === `#/db/${id}`);
  await startScreen();
});

test('edit a connection: an empty port is saved as 5432 and hidden, an empty user shows no "as"', { skip }, async () => {
  await row('Shop').getByRole('button', { name: 'Edit' }).click();
  await page.getByRole('heading', { name: 'Edit Shop' }).waitFor();
  assert.equal(await page.getByLabel('Name').inputValue(), 'Shop');
  await page.getByRole('button', { name: 'Cancel' }).click();
  await row('Shop').waitFor();
  assert.deepEqual(saved(), [['Shop', '127.0.0.1', String(cluster.port), shop.database, shop.role]]);

  await row('Shop').getByRole('button', { name: 'Edit' }).click();
  await page.getByLabel('Name').fill('Corner shop');
  await page.getByLabel('Port').fill('');
  await page.getByLabel('User').fill('');
  await page.getByRole('button', { name: 'Save' }).click();
  await row('Corner shop').waitFor();
  assert.equal(await row('Corner shop').locator('.muted').textContent(), `${shop.database} on 127.0.0.1`);
  assert.deepEqual(saved(), [['Corner shop', '127.0.0.1', '5432', shop.database, '']]);
  // Saving closed the open database: the password field is back.
  await row('Corner shop').getByLabel('Password for Corner shop').waitFor();

  // Put it back the way it was, for the tests that follow.
  await row('Corner shop').getByRole('button', { name: 'Edit' }).click();
  await page.getByLabel('Name').fill('Shop');
  await page.getByLabel('Port').fill(String(cluster.port));
  await page.getByLabel('User').fill(shop.role);
  await page.getByRole('button', { name: 'Save' }).click();
  await row('Shop').waitFor();
});

test('a refusal, a non-JSON answer and no answer at all are shown where the call was made', { skip }, async () => {
  await page.getByRole('button', { name: 'Add a connection' }).click();
  await page.getByLabel('Name').fill('   ');
  await page.getByLabel('Database').fill('x');
  await page.getByRole('button', { name: 'Save' }).click();
  await page.getByRole('alert').filter({ hasText: 'Give the connection a name and a database.' }).waitFor();

  await page.route('**/api/connections/save', (route) => route.fulfill({ status: 502, body: '<h1>Bad gateway</h1>' }));
  await page.getByLabel('Name').fill('Other');
  await page.getByRole('button', { name: 'Save' }).click();
  await page.getByRole('alert').filter({ hasText: 'the server answered 502' }).waitFor();
  await page.unroute('**/api/connections/save');
  assert.equal(saved().length, 1);
  await page.getByRole('button', { name: 'Cancel' }).click();
  await row('Shop').waitFor();

  // No answer at all: said so, rather than an empty list.
  await page.route('**/api/connections', (route) => route.abort());
  await page.evaluate(() => { location.hash = '#/dbx'; });
  await page.getByRole('alert').filter({ hasText: 'The server did not answer.' }).waitFor();
  assert.equal(await page.getByText('None yet.').count(), 0);
  await page.unroute('**/api/connections');
  await startScreen();
  await row('Shop').waitFor();
});

test('the router: digits after #/db/ open that connection, anything else is the start screen', { skip }, async () => {
  await page.evaluate(() => { location.hash = '#/db/12abc'; });
  await page.locator('#designer').filter({ hasText: 'designer for 12' }).waitFor();
  await page.evaluate(() => { location.hash = '#/dbx'; });
  await row('Shop').waitFor();
  assert.equal(await page.locator('#where').textContent(), '');
  // A designer that cannot show its database sends the browser back to the start screen.
  await page.evaluate(() => { location.hash = '#/db/999'; });
  await page.waitForURL((url) => url.hash === '' || url.hash === '#');
  await row('Shop').waitFor();
});

test('forget asks first and removes only the saved connection', { skip }, async () => {
  const asked = [];
  page.once('dialog', (dialog) => { asked.push(dialog.message()); dialog.dismiss(); });
  await row('Shop').getByRole('button', { name: 'Forget' }).click();
  assert.deepEqual(asked, ['Forget the connection Shop? The database itself is not touched.']);
  assert.equal(saved().length, 1);

  page.once('dialog', (dialog) => dialog.accept());
  await row('Shop').getByRole('button', { name: 'Forget' }).click();
  await page.getByText('None yet. Add the first one below.').waitFor();
  assert.deepEqual(saved(), []);
  assert.equal(sql('postgres', `SELECT count(*) FROM pg_database WHERE datname = '${shop.database}'`)[0][0], '1');
});
