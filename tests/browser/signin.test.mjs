// Signing in and out, and what a lost session does to the page.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { skipReason, startQuarn, unlabelledInputs } from './harness.mjs';

const skip = skipReason();
let q;
before(async () => { if (!skip) q = await startQuarn('signin'); });
after(async () => { await q?.stop(); });

const sessions = () => Number(q.sql('SELECT count(*) FROM quarn.sessions')[0][0]);

test('sign in with the keyboard: a wrong password shows the server\'s message, the right one opens the start screen', { skip }, async () => {
  const page = await q.newPage();
  await page.goto(q.url + '/login');
  assert.equal(await page.title(), 'Sign in · Quarnel');
  assert.deepEqual(await unlabelledInputs(page), []);

  // The name field has the focus; Tab goes to the password, Enter sends the form.
  await page.keyboard.type(q.user.name);
  await page.keyboard.press('Tab');
  await page.keyboard.type('not the password');
  await page.keyboard.press('Enter');
  await page.getByRole('alert').filter({ hasText: 'Wrong name or password.' }).waitFor();
  assert.equal(page.url(), q.url + '/login');
  assert.equal(sessions(), 0);

  await page.getByLabel('Password').fill(q.user.password);
  await page.getByLabel('Password').press('Enter');
  await page.waitForURL(q.url + '/');
  assert.equal(await page.title(), 'Quarnel');
  await page.locator('#user').filter({ hasText: q.user.name }).waitFor();
  assert.equal(await page.locator('#user').getAttribute('href'), '#/signins');
  await page.getByRole('heading', { name: 'Your databases' }).waitFor();
  assert.equal(sessions(), 1);
  await page.context().close();
});

test('signing out from any screen lands on the sign-in page and ends the session', { skip }, async () => {
  const before = sessions();
  const page = await q.signedInPage();
  assert.equal(sessions(), before + 1);
  await page.getByRole('link', { name: q.user.name }).click();
  await page.getByRole('heading', { name: 'Who can sign in' }).waitFor();
  await page.getByRole('button', { name: 'Sign out' }).click();
  await page.waitForURL(q.url + '/login');
  assert.equal(sessions(), before);
  await page.goto(q.url + '/');
  assert.equal(page.url(), q.url + '/login', 'the old cookie no longer signs in');
  await page.context().close();
});

test('signing out lands on the sign-in page even when the call fails', { skip }, async () => {
  // The server ends the session but its answer is lost: the connection breaks, or a proxy
  // answers 502 in its place.
  const failures = [(route) => route.abort(), (route) => route.fulfill({ status: 502, body: 'Bad gateway' })];
  for (const fail of failures) {
    const page = await q.signedInPage();
    const before = sessions();
    await page.route('**/api/logout', async (route) => { await route.fetch(); await fail(route); });
    await page.getByRole('button', { name: 'Sign out' }).click();
    await page.waitForURL(q.url + '/login');
    await page.getByRole('button', { name: 'Sign in' }).waitFor();
    assert.equal(sessions(), before - 1);
    await page.context().close();
  }
});

test('a 401 from any call sends the browser to the sign-in page', { skip }, async () => {
  // A read: the session ends on the server, then the sign-ins page asks for the list.
  let page = await q.signedInPage();
  q.sql('DELETE FROM quarn.sessions');
  await page.getByRole('link', { name: q.user.name }).click();
  await page.waitForURL(q.url + '/login');
  await page.context().close();

  // A change: saving a connection after the session ended saves nothing.
  page = await q.signedInPage();
  await page.getByRole('button', { name: 'Add a connection' }).click();
  await page.getByLabel('Name').fill('Lost');
  await page.getByLabel('Database').fill('lost');
  q.sql('DELETE FROM quarn.sessions');
  await page.getByRole('button', { name: 'Save' }).click();
  await page.waitForURL(q.url + '/login');
  assert.deepEqual(q.sql('SELECT name FROM quarn.connections'), []);
  await page.context().close();
});
