// What the review says each step locks and does, and the history of applies: a change applied in
// the designer is found under More… → History…, its SQL downloaded and run with psql on a copy of
// the database as it was, which then matches the original.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { cluster, dropDatabase, freshDatabase, outputDir, skipReason, sql, startQuarn } from './harness.mjs';

const skip = skipReason();
const shop = 'browser_applies_shop';
const copy = 'browser_applies_copy';
let q;
let page;
let id;

const SHOP = `
CREATE TABLE customers (id serial PRIMARY KEY, name varchar(40));
INSERT INTO customers (name) SELECT 'c' || g FROM generate_series(1, 200) g;`;

before(async () => {
  if (skip) return;
  for (const db of [shop, copy]) {
    freshDatabase(db);
    sql(db, SHOP);
  }
  q = await startQuarn('applies');
  id = q.sql(`INSERT INTO quarn.connections (user_id, name, host, port, dbname, username)
    SELECT id, 'Shop', '${cluster.host}', ${cluster.port}, '${shop}', '${cluster.user}' FROM quarn.users
    RETURNING id`)[0][0];
  page = await q.signedInPage({ acceptDownloads: true });
});
after(async () => {
  await q?.stop();
  if (!skip) for (const db of [shop, copy]) dropDatabase(db);
});

const dialog = () => page.locator('dialog[open]');
const columns = (db) => sql(db, `SELECT attname, format_type(atttypid, atttypmod) FROM pg_attribute
  WHERE attrelid = 'customers'::regclass AND attnum > 0 AND NOT attisdropped ORDER BY attnum`);

test('an applied change is in the history, and its SQL file brings a copy to the same design', { skip }, async () => {
  await page.getByLabel('Password for Shop').fill('any');
  await page.getByRole('button', { name: 'Open' }).click();
  await page.waitForURL((url) => url.hash === `#/db/${id}`);
  await page.locator('g.box[aria-label="customers"] .box-title').click();
  await page.locator('.table-editor').getByRole('button', { name: '+ Add a field' }).click();
  await page.locator('.table-editor table.field-grid input:focus').fill('Email');
  await page.locator('.table-editor table.field-grid input:focus').press('Tab');

  // The review says, step by step, what is blocked and what happens to the rows.
  await page.getByRole('button', { name: /^Review (\d+ )?changes?$/ }).click();
  await dialog().locator('ol.steps').waitFor();
  const step = dialog().locator('ol.steps li').first();
  assert.match(await step.textContent(), /^Add the field Email to customers/);
  assert.equal(await step.locator('.effect').textContent(), 'blocks reading and writing customers; changes only the catalog');
  assert.equal(await dialog().locator('.warnings.lock .summary').textContent(),
    'No step reads or rewrites a whole table, so tables are blocked only for a moment.');
  await q.screenshot(page, 'review-locks');
  await dialog().getByRole('button', { name: 'Apply 1 change' }).click();
  await page.locator('dialog[open].review').waitFor({ state: 'detached' });
  assert.deepEqual(columns(shop).map((c) => c[0]), ['id', 'name', 'Email']);

  // More… → History…: the apply, newest first, opening its steps.
  await page.getByRole('button', { name: 'More…' }).click();
  await page.getByRole('menuitem', { name: 'History…' }).click();
  await dialog().getByRole('heading', { name: `History of ${shop}` }).waitFor();
  const rows = dialog().locator('table.history tbody tr');
  await rows.first().waitFor();
  assert.equal(await rows.count(), 1);
  const cells = await rows.first().locator('td').allTextContents();
  assert.deepEqual(cells.slice(1, 4), ['ada', 'Design', 'Applied 1 step']);
  await rows.first().getByRole('button').click();
  await dialog().locator('.apply-detail ol.steps li').first().waitFor();
  await q.screenshot(page, 'history');
  assert.deepEqual(await dialog().locator('.apply-detail ol.steps li').allTextContents(), ['Add the field Email to customers']);

  // Its SQL, run with psql on a copy of the database as it was, gives the copy the same fields.
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    dialog().getByRole('link', { name: 'Download as SQL' }).click(),
  ]);
  assert.match(download.suggestedFilename(), new RegExp(`^${shop}-apply-\\d+\\.sql$`));
  const file = join(outputDir, download.suggestedFilename());
  await download.saveAs(file);
  execFileSync('psql', ['-X', '-q', '-h', cluster.host, '-p', String(cluster.port), '-U', cluster.user, '-d', copy, '-f', file],
    { encoding: 'utf8', env: { ...process.env, PGOPTIONS: '-c client_min_messages=warning' } });
  assert.deepEqual(columns(copy), columns(shop));
  await dialog().getByRole('button', { name: 'Close' }).click();
});

test('forgetting the connection asks about its history and drops it when told', { skip }, async () => {
  await page.locator('#tools').getByRole('button', { name: 'Close' }).click();
  const row = page.locator('li.connection').filter({ hasText: 'Shop' });
  await row.waitFor();
  const asked = [];
  const answer = (dialog) => {
    asked.push(dialog.message());
    if (asked.length === 1) dialog.accept();
    else dialog.dismiss();  // Cancel: the history goes with the connection
  };
  page.on('dialog', answer);
  await row.getByRole('button', { name: 'Forget' }).click();
  await row.waitFor({ state: 'detached' });
  page.off('dialog', answer);
  assert.deepEqual(asked, [
    'Forget the connection Shop? The database itself is not touched.',
    `Keep the history of the changes applied to ${shop}? OK keeps it, Cancel deletes it with the connection.`,
  ]);
  assert.deepEqual(q.sql('SELECT count(*) FROM quarn.applies'), [['0']]);
  assert.deepEqual(q.sql('SELECT count(*) FROM quarn.connections'), [['0']]);
});
