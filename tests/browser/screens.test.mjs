// How the pages look: light and dark colours, wide and narrow windows. The screenshots land in the
// test output folder for a person to look at; the checks catch a missing colour set or layout.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { skipReason, startQuarn } from './harness.mjs';

const skip = skipReason();
let q;
before(async () => {
  if (skip) return;
  q = await startQuarn('screens', {
    users: [{ name: 'ada', password: 'correct horse battery' }, { name: 'grace.hopper', password: 'another long password' }],
  });
  q.sql(`INSERT INTO quarn.connections (user_id, name, host, port, dbname, username)
         SELECT u.id, c.name, c.host, c.port, c.dbname, c.username FROM quarn.users u,
           (VALUES ('Shop', '/var/run/postgresql', 5432, 'shop', ''),
                   ('Accounts 2024', 'db.example.internal', 5433, 'accounts_with_a_rather_long_name', 'bookkeeper')) AS c(name, host, port, dbname, username)
         WHERE u.username = 'ada'`);
});
after(async () => { await q?.stop(); });

const background = (page, selector) => page.$eval(selector, (n) => getComputedStyle(n).backgroundColor);

for (const colorScheme of ['light', 'dark']) {
  test(`${colorScheme}: sign-in page, start screen and sign-ins page, wide and narrow`, { skip }, async () => {
    for (const [size, viewport] of [['wide', { width: 1200, height: 760 }], ['narrow', { width: 390, height: 760 }]]) {
      const page = await q.newPage({ colorScheme, viewport });
      await page.goto(q.url + '/login');
      await page.getByLabel('Name').fill('ada');
      await page.getByLabel('Password').fill('wrong password!');
      await page.getByRole('button', { name: 'Sign in' }).click();
      await page.getByText('Wrong name or password.').waitFor();
      await q.screenshot(page, `login-${colorScheme}-${size}`);
      await q.signIn(page);

      const row = page.locator('li.connection').first();
      await row.waitFor();
      await page.locator('li.connection').nth(1).locator('input').fill('x');
      await q.screenshot(page, `start-${colorScheme}-${size}`);
      const name = await row.locator('.what').boundingBox();
      const open = await row.locator('.open').boundingBox();
      if (size === 'narrow') assert.ok(open.y >= name.y + name.height, 'narrow: the open field goes under the name');
      else assert.ok(Math.abs(open.y - name.y) < name.height, 'wide: the open field stands beside the name');

      await page.getByRole('button', { name: 'Add a connection' }).click();
      await q.screenshot(page, `start-form-${colorScheme}-${size}`);

      await page.getByRole('link', { name: 'ada' }).click();
      await page.getByRole('heading', { name: 'Who can sign in' }).waitFor();
      await q.screenshot(page, `signins-${colorScheme}-${size}`);
      await page.context().close();
    }
  });
}

test('the dark set follows the system unless the page asks for one set', { skip }, async () => {
  const dark = await q.newPage({ colorScheme: 'dark' });
  const light = await q.newPage({ colorScheme: 'light' });
  await dark.goto(q.url + '/login');
  await light.goto(q.url + '/login');
  const darkBg = await background(dark, 'body');
  const lightBg = await background(light, 'body');
  assert.notEqual(darkBg, lightBg);

  await dark.evaluate(() => { document.documentElement.dataset.theme = 'light'; });
  assert.equal(await background(dark, 'body'), lightBg);
  await light.evaluate(() => { document.documentElement.dataset.theme = 'dark'; });
  assert.equal(await background(light, 'body'), darkBg);

  // Every colour variable exists in both sets.
  const names = ['--bg', '--panel', '--ink', '--muted', '--line', '--brand', '--brand-ink', '--brand-soft',
    '--canvas', '--grid', '--box', '--box-head', '--box-head-ink', '--key', '--rel', '--rel-hi', '--sel',
    '--good', '--bad', '--radius'];
  const read = (page) => page.evaluate((list) => list.map((n) =>
    getComputedStyle(document.documentElement).getPropertyValue(n).trim()), names);
  const inDark = await read(light);
  await light.evaluate(() => { delete document.documentElement.dataset.theme; });
  const inLight = await read(light);
  assert.deepEqual(names.filter((_, i) => !inLight[i] || !inDark[i]), []);
  assert.equal(inLight[names.indexOf('--brand')], '#2b5c9e');
  assert.equal(inLight[names.indexOf('--bad')], '#b8402f');
  assert.equal(inLight[names.indexOf('--good')], '#2e8b57');
  assert.equal(inLight[names.indexOf('--box-head')], '#2b5c9e');
  await dark.context().close();
  await light.context().close();
});
