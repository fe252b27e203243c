// Undo and redo in the designer, the marks of what is not applied yet, and the side panel following
// the design: clicked through in Chromium against a real database, which is read afterwards.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { dropDatabase, freshDatabase, skipReason, sql, startQuarn } from './harness.mjs';

const skip = skipReason();
const shop = 'browser_undo_shop';
let q;
let page;
let id;

const SHOP = `
CREATE TABLE customers (id serial PRIMARY KEY, name varchar(40) NOT NULL, email text, phone text);
CREATE TABLE orders (id serial PRIMARY KEY, customer_id integer REFERENCES customers, note text);
CREATE TABLE products (id serial PRIMARY KEY, title text, price numeric(10,2));`;

before(async () => {
  if (skip) return;
  freshDatabase(shop);
  sql(shop, SHOP);
  q = await startQuarn('undo');
  id = q.addConnection('Shop', shop);
  page = await q.signedInPage({ viewport: { width: 1200, height: 700 } });
});
after(async () => {
  await q?.stop();
  if (!skip) dropDatabase(shop);
});

// Opens the connection from the start screen (the test cluster trusts its socket).
async function open() {
  await page.evaluate(() => { location.hash = ''; });
  const row = page.locator('li.connection').first();
  await row.waitFor();
  const password = row.getByLabel('Password for Shop');
  if (await password.count()) await password.fill('any');
  await row.getByRole('button', { name: 'Open' }).click();
  await page.waitForURL((url) => url.hash === `#/db/${id}`);
  await page.locator('g.box').first().waitFor();
}

const box = (label) => page.locator(`g.box[aria-label="${label}"]`);
const panel = () => page.locator('aside.panel');
const editor = () => page.locator('.table-editor');
const reviewButton = () => page.getByRole('button', { name: /^Review (\d+ )?changes?$/ });
const classes = async (label) => (await box(label).getAttribute('class')).split(' ').sort();
const fieldNames = (label) => box(label).locator('text.field-name').allTextContents();
const gridNames = () => editor().locator('.field-grid tbody input[data-key^="name-"]').evaluateAll((ns) => ns.map((n) => n.value));
const undo = () => page.keyboard.press('Control+z');
const redo = () => page.keyboard.press('Control+Shift+z');
const columnsOf = (table) => sql(shop, `SELECT attname, attnotnull::text, coalesce(col_description(attrelid, attnum), '')
  FROM pg_attribute WHERE attrelid = '${table}'::regclass AND attnum > 0 AND NOT attisdropped ORDER BY attnum`);

async function designTable(label) {
  await box(label).locator('.box-title').click();
  await editor().filter({ has: page.getByLabel('Table name') }).waitFor();
  await page.waitForFunction((l) => document.querySelector('.table-name')?.value === l, label);
}

async function applyAll() {
  await reviewButton().click();
  await page.locator('dialog[open]').getByRole('button', { name: /^Apply \d+ changes?$/ }).click();
  await page.locator('dialog[open].review').waitFor({ state: 'detached' });
  await page.getByRole('button', { name: 'Review changes' }).and(page.locator(':disabled')).waitFor();
}

test('typing into a field is one step; undo and redo go through every kind of edit and the database gets what is left', { skip }, async () => {
  await open();
  await designTable('customers');
  assert.equal(await page.getByRole('button', { name: 'Undo' }).isDisabled(), true);

  // Typing: one step for all its keys.
  const name = editor().getByLabel('Name of field 2');
  await name.click();
  await name.press('End');
  await name.pressSequentially('_full');
  await box('customers').locator('text.field-name', { hasText: 'name_full' }).waitFor();
  // A property, a new field, a deleted field, a kind, the table's description.
  await editor().getByLabel('Name of field 3').click();
  await editor().locator('.field-properties').getByLabel('Required').check();
  await editor().getByRole('button', { name: '+ Add a field' }).click();
  await editor().getByLabel('Delete the field phone').click();
  await editor().getByLabel('Data type of field 4').selectOption('Number');
  await editor().getByLabel('Description (optional)').fill('Who buys');
  await page.getByRole('button', { name: 'New table' }).click();
  await box('Table1').waitFor();
  assert.deepEqual(await fieldNames('customers'), ['id', 'name_full', 'email', 'Field1']);

  // Back, step by step: the table, the description, the kind, the deleted field, the new field,
  // the property, the typing.
  await undo();
  await box('Table1').waitFor({ state: 'detached' });
  await undo();
  assert.equal(await editor().getByLabel('Description (optional)').inputValue(), '');
  await undo();
  assert.equal(await editor().getByLabel('Data type of field 4').inputValue(), 'Short Text');
  await undo();
  assert.deepEqual(await fieldNames('customers'), ['id', 'name_full', 'email', 'phone', 'Field1']);
  await undo();
  assert.deepEqual(await gridNames(), ['id', 'name_full', 'email', 'phone']);
  await undo();
  // Undo shows the field where the change was made, with its properties.
  await editor().locator('.field-properties h2', { hasText: 'Field properties: email' }).waitFor();
  assert.equal(await editor().locator('.field-properties').getByLabel('Required').isChecked(), false);
  await undo();
  assert.deepEqual(await fieldNames('customers'), ['id', 'name', 'email', 'phone']);
  assert.equal(await reviewButton().isDisabled(), true, 'back at the start there is nothing to review');
  assert.equal(await page.getByRole('button', { name: 'Undo' }).isDisabled(), true);

  // Forward again with both keys and the button.
  for (let i = 0; i < 3; i++) await redo();
  await page.keyboard.press('Control+y');
  await page.getByRole('button', { name: 'Redo' }).click();
  await page.getByRole('button', { name: 'Redo' }).click();
  assert.deepEqual(await fieldNames('customers'), ['id', 'name_full', 'email', 'Field1']);
  assert.equal(await editor().getByLabel('Description (optional)').inputValue(), 'Who buys');
  assert.equal(await box('Table1').count(), 0);
  // Undo twice, redo once: the last undone comes back first.
  await undo();
  await undo();
  assert.equal(await editor().getByLabel('Data type of field 4').inputValue(), 'Short Text');
  await redo();
  assert.equal(await editor().getByLabel('Data type of field 4').inputValue(), 'Number');
  assert.equal(await editor().getByLabel('Description (optional)').inputValue(), '');

  await applyAll();
  assert.deepEqual(columnsOf('customers'), [
    ['id', 'true', ''], ['name_full', 'true', ''], ['email', 'true', ''], ['Field1', 'false', ''],
  ]);
  assert.deepEqual(sql(shop, "SELECT format_type(atttypid, atttypmod) FROM pg_attribute WHERE attrelid = 'customers'::regclass AND attname = 'Field1'"),
    [['integer']]);
  assert.deepEqual(sql(shop, "SELECT obj_description('customers'::regclass, 'pg_class')"), [[null]]);
});

test('relationships, rules, indexes and box moves are undone too, and undo brings the selection back', { skip }, async () => {
  await open();
  const at = async () => (await box('products').getAttribute('transform')).match(/-?[\d.]+/g).map(Number);
  const start = await at();
  const head = await box('products').locator('.box-head').boundingBox();
  await page.mouse.move(head.x + 20, head.y + 10);
  await page.mouse.down();
  await page.mouse.move(head.x + 120, head.y + 90, { steps: 6 });
  await page.mouse.up();
  const moved = await at();
  assert.notDeepEqual(moved, start);

  await designTable('orders');
  await panel().getByRole('button', { name: '+ Add a rule' }).click();
  await editor().getByLabel('Table rule 1', { exact: true }).fill('note <> \'\'');
  await editor().getByRole('button', { name: '+ Add an index' }).click();
  await editor().locator('.index-adder').getByLabel('customer_id').check();
  await editor().locator('.index-adder').getByLabel('note').check();
  await editor().getByRole('button', { name: 'Add the index' }).click();
  await editor().getByText('customer_id + note').waitFor();
  await page.locator('g.rel .rel-hit').dispatchEvent('pointerdown', { button: 0, pointerId: 1, isPrimary: true });
  await panel().getByRole('button', { name: 'Delete relationship' }).click();
  await page.locator('#where').filter({ hasText: '0 relationships' }).waitFor();

  // Another table selected: undo goes back to where the change was made.
  await designTable('customers');
  await undo();
  await page.locator('#where').filter({ hasText: '1 relationship' }).waitFor();
  await undo();
  await editor().getByText('customer_id + note').waitFor({ state: 'detached' });
  assert.equal(await page.locator('.table-name').inputValue(), 'orders', 'the table of the change is selected again');
  await undo();
  await undo();
  assert.equal(await editor().getByLabel('Table rule 1', { exact: true }).count(), 0);
  await undo();
  assert.deepEqual(await at(), start);
  // Places are saved a moment after a move; a loaded machine may take longer than the moment.
  const saved = () => q.sql("SELECT x, y FROM quarn.layouts WHERE table_name = 'products'")[0].map(Number);
  for (let waited = 0; waited < 5000 && saved().join() !== start.join(); waited += 200) await page.waitForTimeout(200);
  assert.deepEqual(saved(), start);
  await redo();
  assert.deepEqual(await at(), moved);
  assert.equal(await reviewButton().isDisabled(), true, 'a moved box is no change to apply');
  assert.equal(sql(shop, "SELECT count(*) FROM pg_constraint WHERE contype = 'f'")[0][0], '1');
});

test('what is not applied is marked, deleted things are listed with Restore, the count is on the button and the notice', { skip }, async () => {
  await open();
  await designTable('orders');
  await editor().getByLabel('Name of field 3').fill('remark');
  await editor().getByRole('button', { name: '+ Add a field' }).click();
  page.once('dialog', (d) => d.accept());  // it is used by a relationship
  await editor().getByLabel('Delete the field customer_id').click();
  await page.locator('#where').filter({ hasText: '0 relationships' }).waitFor();
  await page.getByRole('button', { name: 'New table' }).click();
  await box('Table1').waitFor();

  assert.equal(await reviewButton().textContent(), 'Review 5 changes');
  assert.deepEqual(await classes('Table1'), ['box', 'new', 'selected']);
  assert.deepEqual(await classes('orders'), ['box', 'changed']);
  assert.deepEqual(await classes('products'), ['box']);
  const rowMarks = (label) => box(label).locator('g.field').evaluateAll((ns) => ns.map((n) =>
    [n.querySelector('.field-name').textContent, n.classList.contains('new') ? 'new' : n.classList.contains('changed') ? 'changed' : '']));
  assert.deepEqual(await rowMarks('orders'), [['id', ''], ['remark', 'changed'], ['Field1', 'new']]);

  // In the panel: the marks, and the deleted field and relationship with their Restore.
  await designTable('orders');
  const marks = await editor().locator('.field-grid tbody tr').evaluateAll((rows) => rows.map((r) => r.querySelector('.mark').textContent));
  assert.deepEqual(marks, ['', 'changed', 'new']);
  await editor().getByText('The field customer_id — to be deleted').waitFor();
  await editor().getByText('customers → orders — to be deleted').waitFor();
  await q.screenshot(page, 'undo-pending-marks');
  await editor().getByRole('button', { name: 'Restore: The field customer_id' }).click();
  assert.deepEqual(await gridNames(), ['id', 'customer_id', 'remark', 'Field1']);
  await editor().getByRole('button', { name: 'Restore: customers → orders' }).click();
  await page.locator('#where').filter({ hasText: '1 relationship' }).waitFor();
  assert.equal(await reviewButton().textContent(), 'Review 3 changes');

  // A deleted table: listed with nothing selected, and back with its relationships in one click.
  await designTable('customers');
  page.once('dialog', (d) => d.accept());
  await panel().getByRole('button', { name: 'Delete table' }).click();
  await page.locator('#where').filter({ hasText: '3 tables, 0 relationships' }).waitFor();
  await panel().getByText('The table customers — to be deleted').waitFor();
  await panel().getByRole('button', { name: 'Restore: The table customers' }).click();
  await page.locator('#where').filter({ hasText: '4 tables, 1 relationship' }).waitFor();
  assert.equal(await reviewButton().textContent(), 'Review 3 changes');

  // Applied: the notice counts what was applied, and the table selected stays selected.
  await designTable('orders');
  await applyAll();
  await page.getByRole('status').filter({ hasText: '3 changes applied.' }).waitFor();
  assert.equal(await page.locator('.table-name').inputValue(), 'orders');
  assert.deepEqual(await classes('orders'), ['box', 'selected']);
  assert.deepEqual(columnsOf('orders').map((c) => c[0]), ['id', 'customer_id', 'remark', 'Field1']);
  assert.deepEqual(sql(shop, "SELECT relname FROM pg_class WHERE relname = 'table1'"), []);
  assert.deepEqual(sql(shop, "SELECT count(*) FROM pg_class WHERE relname = 'Table1'"), [['1']]);
  assert.equal(sql(shop, "SELECT count(*) FROM pg_constraint WHERE contype = 'f'")[0][0], '1');
});

test('the panel follows the design after Discard and undo, and another table starts at its top', { skip }, async () => {
  await open();
  await designTable('products');
  await editor().getByRole('button', { name: '+ Add a field' }).click();
  assert.deepEqual(await gridNames(), ['id', 'title', 'price', 'Field1']);
  page.once('dialog', (d) => d.accept());
  await page.getByRole('button', { name: 'Discard changes' }).click();
  await page.getByRole('button', { name: 'Discard changes' }).waitFor({ state: 'hidden' });
  assert.deepEqual(await gridNames(), ['id', 'title', 'price'], 'the deleted field is gone from the panel');
  // Typing in the panel after Discard reaches the design.
  await editor().getByLabel('Name of field 2').fill('heading');
  await box('products').locator('text.field-name', { hasText: 'heading' }).waitFor();
  assert.equal(await reviewButton().textContent(), 'Review 1 change');
  // Discard is a step too: undo brings the work back.
  await undo();
  assert.deepEqual(await gridNames(), ['id', 'title', 'price']);
  await undo();
  assert.deepEqual(await gridNames(), ['id', 'title', 'price', 'Field1']);
  await undo();
  assert.equal(await reviewButton().isDisabled(), true);

  // A panel scrolled down starts at the top for the next table.
  await page.setViewportSize({ width: 1200, height: 420 });
  await panel().evaluate((n) => { n.scrollTop = n.scrollHeight; });
  assert.ok(await panel().evaluate((n) => n.scrollTop) > 0, 'the panel can scroll');
  await designTable('orders');
  assert.equal(await panel().evaluate((n) => n.scrollTop), 0);
  await page.setViewportSize({ width: 1200, height: 700 });
  assert.deepEqual(columnsOf('products').map((c) => c[0]), ['id', 'title', 'price']);
});
