// The sign-ins page: one's own password, adding, re-passwording and removing someone else.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { skipReason, startQuarn, unlabelledInputs } from './harness.mjs';

const skip = skipReason();
let q;
let page;
before(async () => {
  if (skip) return;
  q = await startQuarn('signins');
  page = await q.signedInPage();
  await page.getByRole('link', { name: q.user.name }).click();
  await page.getByRole('heading', { name: 'Who can sign in' }).waitFor();
});
after(async () => { await q?.stop(); });

const hashOf = (name) => q.sql(`SELECT password_hash FROM quarn.users WHERE username = '${name}'`)[0]?.[0];
const sessionsOf = (name) => Number(q.sql(
  `SELECT count(*) FROM quarn.sessions s JOIN quarn.users u ON u.id = s.user_id WHERE u.username = '${name}'`)[0][0]);

// Watches the calls to one endpoint, to prove that some refusals never reach the server.
function calls(path) {
  const seen = [];
  page.on('request', (request) => { if (new URL(request.url()).pathname === path) seen.push(request.postDataJSON()); });
  return seen;
}

const card = (title) => page.locator('.card').filter({ has: page.getByRole('heading', { name: title }) });
const person = (name) => page.locator('li.person').filter({ has: page.getByText(name, { exact: true }) });

test('the page: where, the way back, three cards and a label on every input', { skip }, async () => {
  assert.equal(await page.locator('#where').textContent(), 'Sign-ins');
  for (const title of ['Your password', 'Who can sign in', 'Add a sign-in']) await card(title).waitFor();
  assert.deepEqual(await unlabelledInputs(page), []);
  assert.equal(await person(q.user.name).locator('.muted').textContent(), 'you');
  assert.equal(await person(q.user.name).getByRole('button').count(), 0, 'nobody removes their own sign-in');
  await page.getByRole('button', { name: 'Back to your databases' }).click();
  await page.getByRole('heading', { name: 'Your databases' }).waitFor();
  await page.getByRole('link', { name: q.user.name }).click();
  await card('Your password').waitFor();
});

test('changing one\'s own password signs out the other browsers and keeps this one', { skip }, async () => {
  const other = await q.signedInPage();
  const sent = calls('/api/users/password');
  const own = card('Your password');
  const status = own.getByRole('alert');
  const oldHash = hashOf(q.user.name);

  await own.getByLabel('Current password').fill(q.user.password);
  await own.getByLabel('New password', { exact: true }).fill('a brand new password');
  await own.getByLabel('New password again').fill('a brand new passw0rd');
  await own.getByRole('button', { name: 'Change my password' }).click();
  await status.filter({ hasText: 'The two new passwords are not the same.' }).waitFor();
  assert.deepEqual(sent, []);

  await own.getByLabel('Current password').fill('not my password at all');
  await own.getByLabel('New password again').fill('a brand new password');
  await own.getByRole('button', { name: 'Change my password' }).click();
  await status.filter({ hasText: 'Your current password is not right.' }).waitFor();
  assert.equal(hashOf(q.user.name), oldHash);

  await own.getByLabel('Current password').fill(q.user.password);
  await own.getByLabel('New password again').press('Enter');
  await status.filter({ hasText: 'Changed. Anywhere else you were signed in, you are signed out now.' }).waitFor();
  assert.equal(sent.length, 2);
  assert.deepEqual(Object.keys(sent[1]).sort(), ['current', 'id', 'password']);
  for (const label of ['Current password', 'New password again']) assert.equal(await own.getByLabel(label).inputValue(), '');
  assert.notEqual(hashOf(q.user.name), oldHash);
  assert.equal(sessionsOf(q.user.name), 1);
  q.user.password = 'a brand new password';

  await other.reload();
  await other.waitForURL(q.url + '/login');
  await other.context().close();
  await page.reload();
  await card('Your password').waitFor();
});

test('add a second sign-in, give it a new password and remove it', { skip }, async () => {
  const sent = calls('/api/users/add');
  const add = card('Add a sign-in');
  const status = add.getByRole('alert');

  // With the keyboard alone: type, Tab to the next field, Enter to send.
  await add.getByLabel('Name').focus();
  await page.keyboard.type('grace');
  await page.keyboard.press('Tab');
  await page.keyboard.type('graces own password');
  await page.keyboard.press('Tab');
  await page.keyboard.type('graces own passwort');
  await page.keyboard.press('Enter');
  await status.filter({ hasText: 'The two passwords are not the same.' }).waitFor();
  assert.deepEqual(sent, []);

  await add.getByLabel('Password again').fill('graces own password');
  await add.getByLabel('Password again').press('Enter');
  await person('grace').waitFor();
  const since = q.sql("SELECT created_at::date FROM quarn.users WHERE username = 'grace'")[0][0];
  assert.equal(await person('grace').locator('.muted').textContent(), `since ${since}`);

  // The same name in other letters is refused by the server, in its words.
  await card('Add a sign-in').getByLabel('Name').fill('GRACE');
  await card('Add a sign-in').getByLabel('Password', { exact: true }).fill('another password');
  await card('Add a sign-in').getByLabel('Password again').fill('another password');
  await card('Add a sign-in').getByRole('button', { name: 'Add' }).click();
  await card('Add a sign-in').getByRole('alert').filter({ hasText: 'There is a sign-in called GRACE already.' }).waitFor();
  assert.equal(q.sql('SELECT count(*) FROM quarn.users')[0][0], '2');

  // A new password for grace signs her out everywhere; cancelling the prompt sends nothing.
  const graceBrowser = await q.signedInPage({}, { name: 'grace', password: 'graces own password' });
  assert.equal(sessionsOf('grace'), 1);
  const passwords = calls('/api/users/password');
  const graceHash = hashOf('grace');
  page.once('dialog', (dialog) => dialog.dismiss());
  await person('grace').getByRole('button', { name: 'New password…' }).click();
  assert.deepEqual(passwords, []);

  const prompts = [];
  page.once('dialog', (dialog) => { prompts.push(dialog.message()); dialog.accept('grace gets this one'); });
  await person('grace').getByRole('button', { name: 'New password…' }).click();
  await card('Who can sign in').getByRole('alert').filter({ hasText: 'grace has a new password.' }).waitFor();
  assert.deepEqual(prompts, ['A new password for grace (12 or more characters). Tell them yourself; they are signed out everywhere.']);
  assert.notEqual(hashOf('grace'), graceHash);
  assert.equal(sessionsOf('grace'), 0);
  await graceBrowser.reload();
  await graceBrowser.waitForURL(q.url + '/login');
  await graceBrowser.context().close();

  // Remove: dismissed, nothing happens; confirmed, grace and her saved connections are gone.
  q.sql("INSERT INTO quarn.connections (user_id, name, dbname) SELECT id, 'Hers', 'hers' FROM quarn.users WHERE username = 'grace'");
  const confirms = [];
  page.once('dialog', (dialog) => { confirms.push(dialog.message()); dialog.dismiss(); });
  await person('grace').getByRole('button', { name: 'Remove' }).click();
  assert.deepEqual(confirms, ['Remove the sign-in grace? Their saved connections and diagram layouts go too. The databases themselves are not touched.']);
  assert.equal(q.sql("SELECT count(*) FROM quarn.users WHERE username = 'grace'")[0][0], '1');
  page.once('dialog', (dialog) => dialog.accept());
  await person('grace').getByRole('button', { name: 'Remove' }).click();
  await person('grace').waitFor({ state: 'detached' });
  assert.deepEqual(q.sql('SELECT username FROM quarn.users'), [[q.user.name]]);
  assert.deepEqual(q.sql('SELECT name FROM quarn.connections'), []);
});
