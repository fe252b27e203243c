// Work in the designer is never lost: every way out asks first, the draft survives a crashed page
// and comes back in a new one (also onto a database changed meanwhile), and a screen chosen while
// the designer is still loading is the one that stays. Checked in Chromium and in the database.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { dropDatabase, freshDatabase, skipReason, sql, startQuarn } from './harness.mjs';

const skip = skipReason();
const shop = 'browser_keeping_shop';
const LEAVE = 'You have changes that are not applied. Leave anyway?';
let q;
let id;

const SHOP = `
CREATE TABLE customers (id serial PRIMARY KEY, name text NOT NULL);
CREATE TABLE orders (id serial PRIMARY KEY, customer_id integer REFERENCES customers, note text);`;

before(async () => {
  if (skip) return;
  freshDatabase(shop);
  sql(shop, SHOP);
  q = await startQuarn('keeping');
  id = q.addConnection('Shop', shop);
});
after(async () => {
  await q?.stop();
  if (!skip) dropDatabase(shop);
});

const box = (page, label) => page.locator(`g.box[aria-label="${label}"]`);
const designer = () => `${q.url}/#/db/${id}`;
const storedKeys = (page) => page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('quarnel.draft:')));
const columns = (table) => sql(shop, `SELECT attname FROM pg_attribute WHERE attrelid = '${table}'::regclass
  AND attnum > 0 AND NOT attisdropped ORDER BY attnum`).map((r) => r[0]);

// Opens the connection from the start screen (the test cluster trusts its socket); later pages of
// the same sign-in find it open.
async function openDesigner(page) {
  await page.goto(q.url + '/');
  const row = page.locator('li.connection').first();
  await row.waitFor();
  const password = row.getByLabel('Password for Shop');
  if (await password.count()) await password.fill('any');
  await row.getByRole('button', { name: 'Open' }).click();
  await page.waitForURL(designer());
  await page.locator('g.box').first().waitFor();
}

// Renames a field of a table in the panel, as typed.
async function rename(page, table, field, name) {
  await box(page, table).locator('.box-title').click();
  await page.locator('.table-editor').waitFor();
  await page.locator(`.field-grid input[value="${field}"]`).fill(name);
  await box(page, table).locator('text.field-name', { hasText: name }).waitFor();
}

// The page's renderer dies: no unload handler runs. (The answer to the command never comes.)
async function crash(page) {
  const crashed = page.waitForEvent('crash');
  const cdp = await page.context().newCDPSession(page);
  cdp.send('Page.crash').catch(() => {});
  await crashed;
}

// Answers the next question of the page and returns its text, or fails when none comes.
function answer(page, accept) {
  return new Promise((done, fail) => {
    const timer = setTimeout(() => fail(new Error('no question was asked')), 5000);
    page.once('dialog', async (d) => {
      clearTimeout(timer);
      const text = d.message();
      await (accept ? d.accept() : d.dismiss());
      done(text);
    });
  });
}

test('every way out of the designer asks first, and cancelling keeps it as it was, address included', { skip, timeout: 120000 }, async () => {
  const page = await q.signedInPage();
  // A page after the designer in the history, so that Forward leaves it too.
  await openDesigner(page);
  await page.evaluate(() => { location.hash = '#/signins'; });
  await page.getByRole('heading', { name: 'Who can sign in' }).waitFor();
  await page.goBack();
  await page.locator('g.box').first().waitFor();
  await rename(page, 'customers', 'name', 'full_name');

  const stays = async (what) => {
    await page.waitForURL(designer());
    await box(page, 'customers').locator('text.field-name', { hasText: 'full_name' }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Review 1 change' }).isEnabled(), true, what);
    assert.equal(await page.locator('.table-editor').count(), 1, `${what}: the panel is as it was`);
  };
  const ways = {
    Back: () => page.goBack(),
    Forward: () => page.goForward(),
    'a changed address': () => page.evaluate(() => { location.hash = '#/'; }),
    'the sign-ins link': () => page.getByRole('link', { name: q.user.name }).click(),
    Close: () => page.getByRole('button', { name: 'Close' }).click(),
    'Sign out': () => page.getByRole('button', { name: 'Sign out' }).click(),
    Reload: () => page.getByRole('button', { name: 'Reload' }).click(),
  };
  for (const [what, go] of Object.entries(ways)) {
    const asked = answer(page, false);
    await go();
    assert.equal(await asked, LEAVE, what);
    await stays(what);
  }
  // The browser's own question when the page itself goes.
  const asked = answer(page, false);
  await page.close({ runBeforeUnload: true });
  assert.equal(await asked, '');
  assert.equal(page.isClosed(), false);

  // Leaving anyway leaves, and the work stays in the browser for the next visit.
  const left = answer(page, true);
  await page.getByRole('link', { name: q.user.name }).click();
  assert.equal(await left, LEAVE);
  await page.getByRole('heading', { name: 'Who can sign in' }).waitFor();
  assert.equal((await storedKeys(page)).length, 1);
  assert.deepEqual(columns('customers'), ['id', 'name']);
  await page.context().close();
});

test('a page killed in the middle of editing leaves its work to the next page, which restores and applies it', { skip, timeout: 120000 }, async () => {
  const page = await q.signedInPage();
  await openDesigner(page);
  await rename(page, 'customers', 'name', 'full_name');
  await page.getByRole('button', { name: 'New table' }).click();
  await box(page, 'Table1').waitFor();
  const head = await box(page, 'orders').locator('.box-head').boundingBox();
  await page.mouse.move(head.x + 20, head.y + 10);
  await page.mouse.down();
  await page.mouse.move(head.x + 140, head.y + 200, { steps: 5 });
  await page.mouse.up();
  const place = await box(page, 'orders').getAttribute('transform');
  // The work is kept a moment after the last edit, once the browser is idle: here the box where it was dropped.
  await page.waitForFunction((place) => Object.entries(localStorage).some(([k, v]) => k.startsWith('quarnel.draft:') &&
    Object.values(JSON.parse(v).places).some(([x, y]) => `translate(${x},${y})` === place)), place);
  await crash(page);

  const next = await page.context().newPage();
  await next.goto(designer());
  const question = next.locator('dialog[open]');
  await question.getByText(/^Restore your unapplied changes from \d\d:\d\d\?$/).waitFor();
  assert.equal(await question.getByText('The database has changed since').count(), 0);
  await question.getByRole('button', { name: 'Restore' }).click();
  await box(next, 'Table1').waitFor();
  await box(next, 'customers').locator('text.field-name', { hasText: 'full_name' }).waitFor();
  assert.equal(await box(next, 'orders').getAttribute('transform'), place);
  await next.getByRole('button', { name: 'Review 2 changes' }).click();
  await next.locator('dialog[open]').getByRole('button', { name: /^Apply \d+ changes?$/ }).click();
  await next.getByRole('status').filter({ hasText: '2 changes applied.' }).waitFor();
  assert.deepEqual(columns('customers'), ['id', 'full_name']);
  assert.deepEqual(sql(shop, `SELECT count(*) FROM pg_class WHERE relname = 'Table1'`), [['1']]);
  assert.deepEqual(await storedKeys(next), [], 'an applied draft is no longer kept');

  // Opened again: nothing to restore.
  await next.reload();
  await next.locator('g.box').first().waitFor();
  assert.equal(await next.locator('dialog[open]').count(), 0);
  await next.context().close();
});

test('stored work onto a database changed meanwhile is shown in the review; Discard drops it; a broken entry is ignored', { skip, timeout: 120000 }, async () => {
  const page = await q.signedInPage();
  await openDesigner(page);
  await rename(page, 'orders', 'note', 'remark');
  await page.waitForFunction(() => Object.keys(localStorage).some((k) => k.startsWith('quarnel.draft:')));
  await crash(page);
  // Meanwhile someone else changes the database.
  sql(shop, 'ALTER TABLE customers ADD COLUMN phone text');

  const next = await page.context().newPage();
  await next.goto(designer());
  const question = next.locator('dialog[open]');
  await question.getByText('The database has changed since: you will see what they do to it now.').waitFor();
  await q.screenshot(next, 'keeping-restore-question');
  await question.getByRole('button', { name: 'Restore' }).click();
  const review = next.locator('dialog[open].review');
  await review.getByRole('heading', { name: 'Review the changes' }).waitFor();
  await review.locator('ol.steps li').first().waitFor();
  const steps = await review.locator('ol.steps li').allTextContents();
  assert.equal(steps.length, 1, steps.join('\n'));
  assert.match(steps[0], /remark/);
  await review.getByRole('button', { name: /^Apply \d+ changes?$/ }).click();
  await next.getByRole('status').filter({ hasText: 'applied.' }).waitFor();
  assert.deepEqual(columns('orders'), ['id', 'customer_id', 'remark']);
  assert.deepEqual(columns('customers'), ['id', 'full_name', 'phone'], 'what the database gained stays');

  // Discard: the stored work goes and the design is the database's.
  await rename(next, 'orders', 'remark', 'memo');
  next.once('dialog', (d) => d.accept());  // the browser's own question, if it asks
  await next.reload();
  await next.locator('dialog[open]').getByRole('button', { name: 'Discard' }).click();
  assert.deepEqual(await storedKeys(next), []);
  await box(next, 'orders').locator('text.field-name', { hasText: 'remark' }).waitFor();
  assert.equal(await next.getByRole('button', { name: 'Review changes' }).isDisabled(), true);

  // Broken or foreign entries: no question, the designer works, the entry is gone.
  for (const text of ['{not json', '{"savedAt":1,"base":"x","order":"all","tables":[]}',
    JSON.stringify({ savedAt: 1, base: 'x', order: ['1'], tables: [{ id: '1', name: 'x', schema: 'public', columns: 'many' }] })]) {
    const key = (await next.evaluate(() => Object.keys(localStorage)))[0] ?? `quarnel.draft:${q.user.name}:${id}`;
    await next.evaluate(([k, v]) => localStorage.setItem(k, v), [key, text]);
    await next.reload();
    await next.locator('g.box').first().waitFor();
    await next.waitForTimeout(200);
    assert.equal(await next.locator('dialog[open]').count(), 0, text);
    assert.deepEqual(await storedKeys(next), [], text);
  }
  assert.deepEqual(columns('orders'), ['id', 'customer_id', 'remark']);
  await next.context().close();
});

test('a screen chosen while the designer loads its module or its design is the screen shown', { skip, timeout: 120000 }, async () => {
  for (const slow of ['**/static/diagram.js', '**/api/model*']) {
    const page = await q.signedInPage();
    let release;
    const held = new Promise((done) => { release = done; });
    await page.route(slow, async (route) => {
      await held;
      await route.continue();
    });
    await page.evaluate((id) => { location.hash = `#/db/${id}`; }, id);
    if (slow.includes('model')) await page.getByText('Reading the database…').waitFor();
    await page.getByRole('link', { name: q.user.name }).click();
    await page.getByRole('heading', { name: 'Who can sign in' }).waitFor();
    const answered = page.waitForResponse((r) => r.url().includes(slow.includes('model') ? '/api/model' : 'diagram.js'));
    release();
    await answered;
    await page.waitForTimeout(500);
    assert.equal(await page.getByRole('heading', { name: 'Who can sign in' }).count(), 1, slow);
    assert.equal(await page.locator('svg.diagram').count(), 0, slow);
    assert.equal(await page.locator('#where').textContent(), 'Sign-ins', slow);
    assert.equal(page.url(), `${q.url}/#/signins`, slow);
    await page.context().close();
  }
});
