// A long Access import in the browser: the review dialog follows the copy with a progress bar,
// Stop rolls everything back, and the same import then runs to its end. Checked through psql.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { cluster, dropDatabase, freshDatabase, skipReason, sql, startQuarn } from './harness.mjs';

const skip = skipReason();
const target = 'browser_import_big';
const fixtures = join(process.env.QUARN_SOURCE_DIR ?? '.', 'tests', 'fixtures', 'access');
let q;
let page;
let connection;

before(async () => {
  if (skip) return;
  freshDatabase(target);
  sql(target, 'CREATE TABLE "Existing" (id serial PRIMARY KEY)');
  q = await startQuarn('import-progress');
  connection = q.sql(`INSERT INTO quarn.connections (user_id, name, host, port, dbname, username)
    SELECT id, 'Big', '${cluster.host}', ${cluster.port}, '${target}', '${cluster.user}' FROM quarn.users
    RETURNING id`)[0][0];
  page = await q.signedInPage();
});
after(async () => {
  await q?.stop();
  if (!skip) dropDatabase(target);
});

const dialog = () => page.locator('dialog[open]');
const tables = () => sql(target, `SELECT string_agg(tablename, ',' ORDER BY tablename) FROM pg_tables
  WHERE schemaname = 'public'`)[0][0];

test('a long import shows its progress, stops on request and runs again to its end', { skip }, async () => {
  const row = page.locator('li.connection').filter({ has: page.locator('b', { hasText: /^Big$/ }) });
  await row.waitFor();
  const password = page.getByLabel('Password for Big');
  if (await password.count()) await password.fill('any');
  await row.getByRole('button', { name: 'Open' }).click();
  await page.waitForURL((url) => url.hash === `#/db/${connection}`);
  await page.locator('svg.diagram g.box').first().waitFor();

  await page.getByRole('button', { name: 'More…' }).click();
  await page.getByRole('menuitem', { name: 'Import a Microsoft Access file…' }).click();
  await dialog().getByLabel('Access file').setInputFiles(join(fixtures, 'big.mdb'));
  await dialog().getByText('big.mdb: 2 tables, 1 relationship.').waitFor({ timeout: 60000 });
  await dialog().getByRole('button', { name: 'Review the import' }).click();
  await dialog().getByText('Copy 300,000 rows into Measurements', { exact: true }).waitFor();
  const apply = dialog().getByRole('button', { name: /^Apply \d+ changes$/ });
  await apply.click();

  await dialog().getByText(/^Copying Measurements: [\d,]+ of 300,100 rows$/).waitFor({ timeout: 30000 });
  assert.equal(await dialog().locator('progress').count(), 1);
  assert.equal(await dialog().getByRole('button', { name: 'Back to the design' }).isDisabled(), true);
  await q.screenshot(page, 'import-progress');
  await dialog().getByRole('button', { name: 'Stop' }).click();
  await dialog().getByText('The import was stopped. Nothing was imported.').waitFor({ timeout: 30000 });
  assert.equal(tables(), 'Existing');

  await apply.click();
  await dialog().getByRole('heading', { name: 'Import finished' }).waitFor({ timeout: 120000 });
  await dialog().getByText('2 tables and 300,100 rows imported.').waitFor();
  assert.equal(tables(), 'Existing,Measurements,Stations');
  assert.equal(sql(target, 'SELECT count(*) FROM "Measurements"')[0][0], '300000');
});
