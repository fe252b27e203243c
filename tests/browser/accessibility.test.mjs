// Every screen and dialog put through a real accessibility checker (axe-core), light and dark, in
// a wide and a small window: any fault it reports fails the test, with the rule and the place.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { accessibilityFaults, dropDatabase, freshDatabase, openConnection, skipReason, sql, startQuarn, WINDOWS } from './harness.mjs';

const skip = skipReason();
const DB = 'browser_accessibility_shop';
let q;

before(async () => {
  if (skip) return;
  freshDatabase(DB);
  sql(DB, `CREATE TABLE customers (id serial PRIMARY KEY, name varchar(40) NOT NULL);
    CREATE TABLE orders (id serial PRIMARY KEY, customer integer REFERENCES customers, placed date DEFAULT CURRENT_DATE);`);
  q = await startQuarn('accessibility');
  q.addConnection('Shop', DB);
  q.addConnection('Copy', DB);
});
after(async () => {
  await q?.stop();
  if (!skip) dropDatabase(DB);
});


for (const window of WINDOWS) {
  test(`${window.width}×${window.height} ${window.colorScheme}: no screen or dialog has an accessibility fault`, { skip }, async () => {
    const page = await q.newPage({ viewport: { width: window.width, height: window.height }, colorScheme: window.colorScheme });
    const faults = [];
    const check = async (what) => {
      for (const f of await accessibilityFaults(page)) faults.push(`${what}: ${f}`);
    };
    const dialog = page.locator('dialog[open]');
    const closeDialog = async () => {
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
    };

    await page.goto(q.url + '/login');
    await page.getByLabel('Name').waitFor();
    await check('sign-in');
    await q.signIn(page);
    await page.locator('li.connection').first().waitFor();
    await check('start');
    await page.getByRole('link', { name: q.user.name }).click();
    await page.getByRole('heading', { name: 'Who can sign in' }).waitFor();
    await check('sign-ins');

    await page.evaluate(() => { location.hash = ''; });
    await openConnection(page, 'Shop');
    await page.locator('svg.diagram g.box').first().waitFor();
    await check('designer');
    await page.locator('g.box[aria-label="orders"] .box-title').click();
    await page.locator('.table-editor').waitFor();
    await check('table editor');

    await page.getByRole('button', { name: 'New relationship…' }).first().click();
    await dialog.getByRole('heading', { name: 'New relationship' }).waitFor();
    await check('new relationship');
    await closeDialog();
    await page.locator('g.rel').first().dblclick();
    await dialog.getByRole('heading', { name: 'Edit Relationships' }).waitFor();
    await check('relationship');
    await closeDialog();

    await page.locator('g.box[aria-label="orders"] .box-title').click();
    await page.locator('.table-editor').getByLabel('Name of field 3', { exact: true }).fill('placed_on');
    await page.getByRole('button', { name: /^Review \d+ changes?$/ }).click();
    await dialog.locator('ol.steps').waitFor();
    await check('review');
    await dialog.getByRole('button', { name: 'Back to the design' }).click();
    await dialog.waitFor({ state: 'detached' });
    page.once('dialog', (d) => d.accept());
    await page.getByRole('button', { name: 'Discard changes' }).click();
    await page.getByRole('button', { name: 'Review changes' }).and(page.locator(':disabled')).waitFor();

    for (const [item, heading] of [['Compare with another database…', 'Compare with another database'],
      ['Import a Microsoft Access file…', 'Import an Access file']]) {
      await page.getByRole('button', { name: 'More…' }).click();
      await check('the More… menu');
      await page.getByRole('menuitem', { name: item }).or(page.getByRole('button', { name: item })).click();
      await dialog.getByRole('heading', { name: heading }).waitFor();
      await check(heading);
      await closeDialog();
    }
    await page.context().close();
    assert.deepEqual(faults, []);
  });
}
