// The Access import dialog, clicked through in the real designer with the real mdbtools and the
// sample Access files, ending with a look at the database itself through psql.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { cluster, dropDatabase, freshDatabase, skipReason, sql, startQuarn } from './harness.mjs';

const skip = skipReason();
const target = 'browser_import_shop';
const fixtures = join(process.env.QUARN_SOURCE_DIR ?? '.', 'tests', 'fixtures', 'access');
let q;
let page;
let connection;

before(async () => {
  if (skip) return;
  freshDatabase(target);
  sql(target, `CREATE TABLE "Products" (id serial PRIMARY KEY, title text);
    CREATE SCHEMA archive; CREATE TABLE archive."Orders" (id integer)`);
  // An upload limit of 1 MiB: the shop files fit, big.mdb (26 MB) does not.
  q = await startQuarn('import', { config: ['[import]', 'max_mb=1'] });
  connection = q.sql(`INSERT INTO quarn.connections (user_id, name, host, port, dbname, username)
    SELECT id, 'Shop', '${cluster.host}', ${cluster.port}, '${target}', '${cluster.user}' FROM quarn.users
    RETURNING id`)[0][0];
  page = await q.signedInPage();
});
after(async () => {
  await q?.stop();
  if (!skip) dropDatabase(target);
});

const dialog = () => page.locator('dialog[open]');
const tableBox = (name) => dialog().getByRole('checkbox', { name: new RegExp(`^${name} `) });

async function openDesigner() {
  await page.evaluate(() => { location.hash = ''; });
  const row = page.locator('li.connection').filter({ has: page.locator('b', { hasText: /^Shop$/ }) });
  await row.waitFor();
  const password = page.getByLabel('Password for Shop');
  if (await password.count()) await password.fill('any');
  await row.getByRole('button', { name: 'Open' }).click();
  await page.waitForURL((url) => url.hash === `#/db/${connection}`);
  await page.locator('svg.diagram g.box').first().waitFor();
}

async function openImport() {
  await page.getByRole('button', { name: 'More…' }).click();
  await page.getByRole('menuitem', { name: 'Import a Microsoft Access file…' }).click();
  await dialog().getByRole('heading', { name: 'Import an Access file' }).waitFor();
}

test('the import waits until the design has no unapplied changes', { skip }, async () => {
  await openDesigner();
  await page.getByRole('button', { name: 'New table' }).click();
  const said = [];
  const answer = (d) => { said.push(d.message()); d.accept(); };
  page.on('dialog', answer);
  await page.getByRole('button', { name: 'More…' }).click();
  await page.getByRole('menuitem', { name: 'Import a Microsoft Access file…' }).click();
  await page.evaluate(() => { location.hash = ''; });  // leaving asks about the new table
  await page.locator('li.connection').first().waitFor();
  page.off('dialog', answer);
  assert.equal(said[0], 'Review and apply your changes first (or discard them), then import.');
  assert.equal(await dialog().count(), 0);
  // The new table was kept for the next visit; the tests that follow start afresh.
  await page.evaluate(() => localStorage.clear());
});

test('a file over the limit and a choice of nothing are refused in the dialog', { skip }, async () => {
  await openDesigner();
  await openImport();
  await dialog().getByText(`Bring the tables of an Access database (.mdb or .accdb) into ${target}:`).waitFor();
  const input = dialog().getByLabel('Access file');
  await input.setInputFiles(join(fixtures, 'big.mdb'));
  await dialog().getByText('The file is larger than this server accepts.').waitFor();
  assert.equal(await input.isEnabled(), true);

  await input.setInputFiles(join(fixtures, 'not_access.mdb'));
  await dialog().getByText('That is not a Microsoft Access database (.mdb or .accdb).').waitFor();

  await input.setInputFiles(join(fixtures, 'shop.mdb'));
  await dialog().getByText('shop.mdb: 7 tables, 4 relationships.').waitFor();
  let planned = 0;
  page.on('request', (r) => { if (r.url().endsWith('/api/import/plan')) planned += 1; });
  for (const name of ['Customers', 'Orders', 'Order Lines', 'Notes', 'Umsätze 2024', 'EmptyTable']) {
    await tableBox(name).uncheck();
  }
  await dialog().getByRole('button', { name: 'Review the import' }).click();
  await dialog().getByText('Choose at least one table.').waitFor();
  assert.equal(planned, 0);
  await dialog().getByRole('button', { name: 'Cancel' }).click();
  assert.equal(await dialog().count(), 0);
});

test('choose a file, leave out a table and the rows, review, apply, see the summary', { skip }, async () => {
  await openDesigner();
  await openImport();
  await dialog().getByLabel('Access file').setInputFiles(join(fixtures, 'shop.accdb'));
  await dialog().getByText('shop.accdb: 7 tables, 4 relationships.').waitFor();
  await dialog().getByText('1,234 rows').waitFor();
  // "Products" is taken in "public"; "Orders" only in another schema.
  const products = tableBox('Products');
  assert.equal(await products.isDisabled(), true);
  assert.equal(await products.isChecked(), false);
  await dialog().getByText(`${target} already has a table with this name`).waitFor();
  assert.equal(await tableBox('Orders').isChecked(), true);
  await dialog().getByText('does not enforce integrity in Access', { exact: false }).waitFor();

  await tableBox('Notes').uncheck();
  await q.screenshot(page, 'import-choose');
  await dialog().getByRole('checkbox', { name: 'Copy the rows too (not only the design)' }).uncheck();
  await dialog().getByRole('button', { name: 'Review the import' }).click();
  await dialog().getByRole('heading', { name: `Import shop.accdb into ${target}` }).waitFor();
  await dialog().getByText('Create the table Customers', { exact: true }).waitFor();
  await q.screenshot(page, 'import-review');
  assert.equal(await dialog().getByText(/^Copy .* rows into/).count(), 0);
  await dialog().getByRole('button', { name: /^Apply \d+ changes$/ }).click();

  await dialog().getByRole('heading', { name: 'Import finished' }).waitFor();
  await dialog().getByText('5 tables and 0 rows imported.').waitFor();
  await q.screenshot(page, 'import-summary');
  await dialog().getByRole('button', { name: 'Close' }).click();
  await page.locator('g.box[aria-label="Customers"]').waitFor();

  const tables = sql(target, `SELECT string_agg(tablename, ',' ORDER BY tablename) FROM pg_tables
    WHERE schemaname = 'public'`)[0][0];
  assert.equal(tables, 'Customers,EmptyTable,Order Lines,Orders,Products,Umsätze 2024');
  assert.equal(sql(target, 'SELECT count(*) FROM "Customers"')[0][0], '0');
  assert.deepEqual(sql(target, `SELECT conrelid::regclass::text, confrelid::regclass::text FROM pg_constraint
    WHERE contype = 'f' ORDER BY 1, 2`), [['"Order Lines"', '"Orders"'], ['"Orders"', '"Customers"']]);

  // The table left out comes in later on its own, with its rows.
  await openImport();
  await dialog().getByLabel('Access file').setInputFiles(join(fixtures, 'shop.mdb'));
  await dialog().getByText('shop.mdb: 7 tables, 4 relationships.').waitFor();
  for (const name of ['Customers', 'Orders', 'Order Lines', 'Umsätze 2024', 'EmptyTable']) {
    assert.equal(await tableBox(name).isDisabled(), true, name);
  }
  await dialog().getByRole('button', { name: 'Review the import' }).click();
  await dialog().getByText('Copy 12 rows into Notes', { exact: true }).waitFor();
  await dialog().getByRole('button', { name: /^Apply \d+ changes?$/ }).click();
  await dialog().getByText('1 table and 12 rows imported.').waitFor();
  await dialog().getByRole('button', { name: 'Close' }).click();
  await page.locator('g.box[aria-label="Notes"]').waitFor();
  assert.equal(sql(target, 'SELECT count(*), max("ID") FROM "Notes"')[0].join(' '), '12 12');
  assert.equal(sql(target, `INSERT INTO "Notes" ("CustomerID") VALUES (NULL) RETURNING "ID"`)[0][0], '13');
});
