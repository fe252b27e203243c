// The table editor, the review dialog, the relationship and comparison dialogs and the exports,
// clicked through in the real designer against real databases. Every test ends by looking at the
// database itself through psql, not at the page.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  cluster, dragOnto as harnessDrag, dropDatabase, freshDatabase, outputDir, skipReason, sql, startQuarn,
} from './harness.mjs';

const skip = skipReason();
const dbs = {
  Shop: 'browser_editor_shop',
  Stock: 'browser_editor_stock',
  Copy: 'browser_editor_copy',
  Wide: 'browser_editor_wide',
};
let q;
let page;
const ids = {};

const SHOP = `
CREATE TABLE customers (id serial PRIMARY KEY, name varchar(40) NOT NULL DEFAULT 'O''Brien');
INSERT INTO customers (name) VALUES ('Ada'), ('Grace');`;

const STOCK = `
CREATE TABLE stock (id serial PRIMARY KEY, "Qty" integer, note text, code varchar(10));
INSERT INTO stock ("Qty", note, code) VALUES (5, 'first', 'A1'), (-1, 'second', 'B2');
CREATE TABLE kinds (code varchar(10) PRIMARY KEY, title text);`;

// Many tables of eight fields: arranged, they stand in more columns than a 16000-pixel picture
// holds at twice the size.
const WIDE = Array.from({ length: 220 }, (_, i) => `CREATE TABLE wide_${i} (id serial PRIMARY KEY, ` +
  Array.from({ length: 7 }, (_, j) => `field_${j} integer`).join(', ') + ');').join('\n');

before(async () => {
  if (skip) return;
  for (const [name, db] of Object.entries(dbs)) freshDatabase(db);
  sql(dbs.Shop, SHOP);
  sql(dbs.Stock, STOCK);
  sql(dbs.Wide, WIDE);
  q = await startQuarn('editor');
  for (const [name, db] of Object.entries(dbs)) {
    ids[name] = q.sql(`INSERT INTO quarn.connections (user_id, name, host, port, dbname, username)
      SELECT id, '${name}', '${cluster.host}', ${cluster.port}, '${db}', '${cluster.user}' FROM quarn.users
      RETURNING id`)[0][0];
  }
  page = await q.signedInPage({ acceptDownloads: true });
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
});
after(async () => {
  await q?.stop();
  if (!skip) for (const db of Object.values(dbs)) dropDatabase(db);
});

// Opens a saved connection from the start screen (the test cluster trusts its socket).
async function open(name) {
  await page.evaluate(() => { location.hash = ''; });
  const row = page.locator('li.connection').filter({ has: page.locator('b', { hasText: new RegExp(`^${name}$`) }) });
  await row.waitFor();
  const password = page.getByLabel(`Password for ${name}`);
  if (await password.count()) await password.fill('any');
  await row.getByRole('button', { name: 'Open' }).click();
  await page.waitForURL((url) => url.hash === `#/db/${ids[name]}`);
  await page.locator('svg.diagram g.box').first().waitFor();
}

const box = (label) => page.locator(`g.box[aria-label="${label}"]`);
const field = (table, name) => box(table).locator('g.field')
  .filter({ has: page.locator('text.field-name', { hasText: new RegExp(`^${name}$`) }) });
const editor = () => page.locator('.table-editor');
const dialog = () => page.locator('dialog[open]');

const dragOnto = (from, to) => harnessDrag(page, from, to);

// A selected table shows its editor in the panel.
async function designTable(label) {
  await box(label).locator('.box-title').click();
  await editor().waitFor();
}

// The row of the field grid whose name input holds `name`.
async function gridRow(name) {
  const rows = editor().locator('table.field-grid tbody tr');
  for (let i = 0; i < await rows.count(); i++) {
    if (await rows.nth(i).locator('input').first().inputValue() === name) return rows.nth(i);
  }
  throw new Error(`no field ${name} in the grid`);
}

async function addField(name, kind) {
  await editor().getByRole('button', { name: '+ Add a field' }).click();
  const focused = editor().locator('table.field-grid input:focus');
  await focused.fill(name);
  const row = await gridRow(name);
  if (kind) await row.locator('select').selectOption(kind);
  return row;
}

const props = () => editor().locator('.field-properties');

// Sets a property input and leaves it, as a user does by pressing Tab.
async function setProperty(label, value) {
  const input = props().getByLabel(label, { exact: true });
  await input.fill(String(value));
  await input.press('Tab');
}

async function review() {
  await page.getByRole('button', { name: /^Review (\d+ )?changes?$/ }).click();
  await dialog().getByRole('heading', { name: 'Review the changes' }).waitFor();
  await dialog().locator('ol.steps, .error, p:has-text("Nothing to change")').first().waitFor();
}

async function applyAndWait() {
  const apply = dialog().getByRole('button', { name: /^Apply \d+ changes?$/ });
  await apply.click();
  await page.locator('dialog[open].review').waitFor({ state: 'detached' });
  await page.getByRole('button', { name: /^Review (\d+ )?changes?$/ }).and(page.locator(':disabled')).waitFor();
}

const columns = (db, table) => sql(db, `SELECT a.attname, format_type(a.atttypid, a.atttypmod), a.attnotnull::text,
    coalesce(pg_get_expr(d.adbin, d.adrelid), ''), coalesce(col_description(a.attrelid, a.attnum), '')
  FROM pg_attribute a LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum
  WHERE a.attrelid = '${table}'::regclass AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum`);
const constraints = (db, table, type) => sql(db, `SELECT pg_get_constraintdef(oid), coalesce(obj_description(oid, 'pg_constraint'), '')
  FROM pg_constraint WHERE conrelid = '${table}'::regclass AND contype = '${type}' ORDER BY conname`);
const tables = (db) => sql(db, `SELECT table_name FROM information_schema.tables WHERE table_schema = 'public'
  ORDER BY table_name`).map((r) => r[0]);

test('main road: a new table with fields of several kinds, a rule, an index and a relationship, reviewed and applied', { skip }, async () => {
  await open('Shop');
  await page.getByRole('button', { name: 'New table' }).click();
  await editor().waitFor();
  const name = editor().getByLabel('Table name');
  assert.equal(await name.inputValue(), 'Table1');
  await name.fill('deliveries');
  await box('deliveries').waitFor();
  await editor().getByLabel('Description (optional)').fill('What leaves the shop');

  await addField('code', 'Short Text');
  await setProperty('Field Size', 20);
  await setProperty('Description', 'The label on the parcel');
  await addField('price', 'Decimal');
  await setProperty('Precision', 10);
  await setProperty('Scale', 3);
  await setProperty('Validation Rule', '>= 0');
  await setProperty('Validation Text', 'A price is never negative.');
  await addField('paid', 'Yes/No');
  await setProperty('Default Value', '-1');
  assert.equal(await props().getByLabel('Default Value').inputValue(), 'Yes');
  await addField('sent', 'Date/Time');
  await setProperty('Default Value', 'now()');
  assert.equal(await props().getByLabel('Default Value').inputValue(), 'Now()');
  await addField('customer', 'Number');
  await props().getByLabel('Required').check();

  await editor().getByRole('button', { name: '+ Add an index' }).click();
  const adder = editor().locator('fieldset.index-adder');
  await adder.getByLabel('sent').check();
  await adder.getByLabel('code').check();
  await adder.getByRole('button', { name: 'Add the index' }).click();
  await editor().getByText('sent + code · new').waitFor();
  await q.screenshot(page, 'editor-table-light');

  // Relate by dragging the key of customers onto the new field.
  await dragOnto(field('customers', 'id'), field('deliveries', 'customer'));
  await dialog().getByRole('heading', { name: 'Edit Relationships' }).waitFor();
  assert.equal(await dialog().locator('select').first().inputValue() !== '', true);
  await dialog().getByText('One-To-Many').waitFor();
  await q.screenshot(page, 'editor-relationship-light');
  await dialog().getByRole('button', { name: 'Create' }).click();
  await page.locator('g.rel').first().waitFor();
  await editor().getByText('customers (customer → id)').waitFor();

  await review();
  const steps = await dialog().locator('ol.steps li').allTextContents();
  assert.ok(steps.length >= 4, steps.join('\n'));
  assert.ok(steps.some((s) => s.startsWith('Create the table deliveries')), steps.join('\n'));
  await dialog().getByText('Show the SQL').click();
  const shown = await dialog().locator('details.sql pre').textContent();
  assert.match(shown, /CREATE TABLE "public"."deliveries"/);
  await dialog().getByRole('button', { name: 'Copy the SQL' }).click();
  await dialog().getByRole('button', { name: 'Copied' }).waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), shown);
  await q.screenshot(page, 'editor-review-light');
  await applyAndWait();

  assert.deepEqual(tables(dbs.Shop), ['customers', 'deliveries']);
  const cols = columns(dbs.Shop, 'deliveries').map(([n, type, notNull, def, comment]) => [n, type, notNull, def.includes('nextval') ? 'auto' : def, comment]);
  assert.deepEqual(cols, [
    ['ID', 'integer', 'true', cols[0][3], ''],
    ['code', 'character varying(20)', 'false', '', 'The label on the parcel'],
    ['price', 'numeric(10,3)', 'false', '', ''],
    ['paid', 'boolean', 'true', 'true', ''],
    ['sent', 'timestamp with time zone', 'false', 'now()', ''],
    ['customer', 'integer', 'true', '', ''],
  ]);
  assert.deepEqual(constraints(dbs.Shop, 'deliveries', 'c'), [['CHECK ((price >= (0)::numeric))', 'A price is never negative.']]);
  assert.deepEqual(constraints(dbs.Shop, 'deliveries', 'p'), [['PRIMARY KEY ("ID")', '']]);
  assert.deepEqual(constraints(dbs.Shop, 'deliveries', 'f'), [['FOREIGN KEY (customer) REFERENCES customers(id)', '']]);
  const indexes = sql(dbs.Shop, "SELECT indexdef FROM pg_indexes WHERE tablename = 'deliveries' ORDER BY indexdef").map((r) => r[0]);
  assert.ok(indexes.some((d) => / USING btree \(sent, code\)$/.test(d)), indexes.join('\n'));
  assert.ok(indexes.some((d) => / USING btree \(customer\)$/.test(d)), 'the many side of the new relationship is indexed:\n' + indexes.join('\n'));
  assert.deepEqual(sql(dbs.Shop, "SELECT obj_description('deliveries'::regclass, 'pg_class')"), [['What leaves the shop']]);

  // The designer read the database again: the applied design plans to nothing.
  await designTable('deliveries');
  await (await gridRow('price')).locator('input').first().click();
  // PostgreSQL keeps the rule with a cast of the number to the field's type.
  assert.equal(await props().getByLabel('Validation Rule').inputValue(), '>= (0)::numeric');
  assert.equal(await props().getByLabel('Validation Text').inputValue(), 'A price is never negative.');
  assert.equal(await page.getByRole('button', { name: /^Review (\d+ )?changes?$/ }).isDisabled(), true);
});

test('loss warnings wait for the tick box, stop warnings keep Apply off, and a stale preview changes nothing', { skip }, async () => {
  await open('Stock');
  await designTable('stock');
  // A rule that a row breaks: a stop warning.
  await (await gridRow('Qty')).locator('input').first().click();
  await setProperty('Validation Rule', '>= 0');
  await review();
  await dialog().getByRole('heading', { name: 'Cannot be applied yet' }).waitFor();
  const apply = dialog().getByRole('button', { name: /^Apply/ });
  assert.equal(await apply.isDisabled(), true);
  assert.equal(await dialog().getByText('I understand').count(), 0);
  await q.screenshot(page, 'editor-review-stop-light');
  await dialog().getByRole('button', { name: 'Back to the design' }).click();
  await setProperty('Validation Rule', '');

  // Deleting a field that holds data: a loss warning.
  await (await gridRow('note')).getByRole('button', { name: 'Delete the field note' }).click();
  await review();
  await dialog().getByRole('heading', { name: 'Data that is deleted or changed' }).waitFor();
  assert.equal(await apply.isDisabled(), true);
  await dialog().getByLabel('I understand: this data is deleted or changed when I apply.').check();
  assert.equal(await apply.isDisabled(), false);
  await q.screenshot(page, 'editor-review-loss-light');

  // Another connection changes the database after the preview.
  sql(dbs.Stock, 'ALTER TABLE stock RENAME COLUMN code TO kind_code');
  await apply.click();
  await dialog().getByText('The database changed since the preview. Look at the changes again before applying.').waitFor();
  assert.match(await apply.textContent(), /^Apply \d+ changes?$/);
  assert.deepEqual(columns(dbs.Stock, 'stock').map((r) => r[0]), ['id', 'Qty', 'note', 'kind_code']);
  await dialog().getByRole('button', { name: 'Back to the design' }).click();
  page.once('dialog', (d) => d.accept());
  await page.getByRole('button', { name: 'Reload' }).click();
  await box('stock').waitFor();
  assert.deepEqual(columns(dbs.Stock, 'stock').map((r) => r[0]), ['id', 'Qty', 'note', 'kind_code']);
});

test('the edge cases people meet: Yes/No defaults, quoted text, rules shown back, which fields may be related', { skip }, async () => {
  sql(dbs.Stock, 'UPDATE stock SET "Qty" = 0 WHERE "Qty" < 0');
  await open('Stock');
  await designTable('stock');
  await addField('in_stock', 'Yes/No');
  await setProperty('Default Value', 'maybe');
  await props().getByText('A Yes/No default is Yes or No.').waitFor();
  await setProperty('Default Value', '-1');
  await props().getByText('A Yes/No default is Yes or No.').waitFor({ state: 'detached' });
  await setProperty('Default Value', 'maybe');
  await props().getByText('A Yes/No default is Yes or No.').waitFor();
  await (await gridRow('Qty')).locator('input').first().click();
  await setProperty('Validation Rule', '>= 0');
  await review();
  await applyAndWait();
  assert.equal(columns(dbs.Stock, 'stock').find((r) => r[0] === 'in_stock')[3], 'true', '"maybe" left the stored default as it was');
  assert.deepEqual(constraints(dbs.Stock, 'stock', 'c'), [['CHECK (("Qty" >= 0))', '']]);

  await designTable('stock');
  await (await gridRow('Qty')).locator('input').first().click();
  assert.equal(await props().getByLabel('Validation Rule').inputValue(), '>= 0');

  // O''Brien as stored is O'Brien as shown.
  await open('Shop');
  await designTable('customers');
  await (await gridRow('name')).locator('input').first().click();
  assert.equal(await props().getByLabel('Default Value').inputValue(), "O'Brien");

  // An AutoNumber goes with a Number, not with a Short Text.
  await dragOnto(field('customers', 'id'), field('deliveries', 'ID'));
  await dialog().getByRole('heading', { name: 'Edit Relationships' }).waitFor();
  assert.equal(await dialog().getByRole('button', { name: 'Create' }).isDisabled(), false);
  await dialog().getByText('One-To-One').waitFor();
  await dialog().locator('select').nth(1).selectOption('set null');
  await dialog().getByText('ID in deliveries is Required, so it cannot be emptied. Untick Required first, or choose another rule.').waitFor();
  assert.equal(await dialog().getByRole('button', { name: 'Create' }).isDisabled(), true);
  await dialog().locator('select').nth(1).selectOption('no action');
  await dialog().locator('select').first().selectOption({ label: 'code' });
  await dialog().getByText('code in deliveries is Short Text, but id in customers is AutoNumber. Related fields need the same kind of data (an AutoNumber goes with a Number).').waitFor();
  assert.equal(await dialog().getByRole('button', { name: 'Create' }).isDisabled(), true);
  await q.screenshot(page, 'editor-relationship-refused-light');
  await dialog().getByRole('button', { name: 'Cancel' }).click();
  assert.equal(await page.getByRole('button', { name: /^Review (\d+ )?changes?$/ }).isDisabled(), true);
  assert.deepEqual(constraints(dbs.Shop, 'deliveries', 'f').length, 1);
});

async function compare(other, direction, { password } = {}) {
  await page.getByRole('button', { name: 'More…' }).click();
  await page.getByRole('menuitem', { name: 'Compare with another database…' }).click();
  await dialog().getByRole('heading', { name: 'Compare with another database' }).waitFor();
  await dialog().getByLabel('The other database').selectOption({ label: `${other} (${dbs[other]})` });
  if (password) await dialog().getByLabel('Password').fill(password);
  await dialog().getByLabel(direction).check();
  await dialog().getByRole('button', { name: 'Show the differences' }).click();
  await dialog().locator('ol.steps, .error, p:has-text("Nothing to change")').first().waitFor();
}

async function applyComparison() {
  const understood = dialog().getByLabel('I understand: this data is deleted or changed when I apply.');
  if (await understood.count()) await understood.check();
  await dialog().getByRole('button', { name: /^Apply \d+ changes?$/ }).click();
  await page.locator('dialog[open].review').waitFor({ state: 'detached' });
}

async function matches(other, direction) {
  await compare(other, direction);
  await dialog().getByText('Nothing to change: the designs match.').waitFor();
  await dialog().getByRole('button', { name: 'Back to the design' }).click();
}

const design = (db) => sql(db, `SELECT c.table_name, c.column_name, c.data_type, c.is_nullable
  FROM information_schema.columns c JOIN information_schema.tables t USING (table_schema, table_name)
  WHERE c.table_schema = 'public' AND t.table_type = 'BASE TABLE' ORDER BY 1, c.ordinal_position`);

test('compare with another database in both directions, until the two plan to no steps', { skip }, async () => {
  sql(dbs.Copy, `CREATE TABLE customers (id serial PRIMARY KEY, name text, extra integer);
    CREATE TABLE old_stuff (x integer); INSERT INTO old_stuff VALUES (1);`);
  await open('Shop');
  await compare('Copy', 'Make Copy match Shop (as on screen)', { password: 'any' });
  await dialog().getByRole('heading', { name: 'Make Copy match Shop' }).waitFor();
  await q.screenshot(page, 'editor-compare-review-light');
  let said = '';
  page.once('dialog', (d) => { said = d.message(); d.accept(); });
  await applyComparison();
  await page.waitForFunction(() => true);
  assert.equal(said, 'Copy now matches Shop.');
  assert.deepEqual(design(dbs.Copy), design(dbs.Shop));
  await matches('Copy', 'Make Copy match Shop (as on screen)');

  sql(dbs.Copy, `CREATE TABLE notes (id serial PRIMARY KEY, body text);
    ALTER TABLE customers ADD COLUMN phone varchar(20);`);
  await compare('Copy', 'Make Shop match Copy');
  await dialog().getByRole('heading', { name: 'Make Shop match Copy' }).waitFor();
  await applyComparison();
  await box('notes').waitFor();
  assert.deepEqual(design(dbs.Shop), design(dbs.Copy));
  assert.ok(design(dbs.Shop).some((r) => r[0] === 'customers' && r[1] === 'phone'));
  await matches('Copy', 'Make Shop match Copy');
  await matches('Copy', 'Make Copy match Shop (as on screen)');
});

async function download(entry) {
  await page.getByRole('button', { name: 'More…' }).click();
  const [file] = await Promise.all([page.waitForEvent('download'), page.getByRole('menuitem', { name: entry }).click()]);
  const path = join(outputDir, file.suggestedFilename());
  await file.saveAs(path);
  return { name: file.suggestedFilename(), path };
}

// Width and height from a PNG's header.
function pngSize(path) {
  const bytes = readFileSync(path);
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

const svgSize = (text) => text.match(/<svg[^>]* width="(\d+)" height="(\d+)"/).slice(1).map(Number);

// Opens a saved file in a window of its own (not watched for requests: it is a file) and keeps a
// screenshot of it.
async function look(path, shot) {
  const context = await q.browser.newContext({ viewport: { width: 900, height: 700 } });
  const viewer = await context.newPage();
  await viewer.goto('file://' + path);
  await q.screenshot(viewer, shot);
  await context.close();
}

test('pictures and the script are saved under the database name; the PNG follows the scale rule', { skip }, async () => {
  await open('Shop');
  await box('customers').locator('.box-title').click();  // a selected box is drawn without its mark

  const svg = await download('Diagram as a drawing (SVG)');
  assert.equal(svg.name, 'browser_editor_shop-relationships.svg');
  const text = readFileSync(svg.path, 'utf8');
  assert.match(text, /<title>Relationships of browser_editor_shop<\/title>/);
  assert.match(text, /<style>[^<]*\.box-head \{ fill: #2b5c9e; \}/);
  for (const left of ['rel-hit', 'row-bg', 'grid', 'selected', 'tabindex', 'url(#']) assert.ok(!text.includes(left), `the drawing has no ${left}`);
  await look(svg.path, 'editor-export-svg');

  const png = await download('Diagram as a picture (PNG)');
  assert.equal(png.name, 'browser_editor_shop-relationships.png');
  const [w, h] = svgSize(text);
  assert.deepEqual(pngSize(png.path), [w * 2, h * 2]);

  const script = await download('Design as an SQL script');
  assert.equal(script.name, 'browser_editor_shop-design.sql');
  const fresh = 'browser_editor_script';
  freshDatabase(fresh);
  try {
    sql(fresh, readFileSync(script.path, 'utf8'));
    assert.deepEqual(design(fresh), design(dbs.Shop));
  } finally {
    dropDatabase(fresh);
  }

  // A diagram wider than 8000 units: its longer side is drawn at 16000 pixels.
  await open('Wide');
  const wide = svgSize(readFileSync((await download('Diagram as a drawing (SVG)')).path, 'utf8'));
  assert.ok(Math.max(...wide) > 8000, `the wide diagram is ${wide}`);
  const scale = 16000 / Math.max(...wide);
  assert.deepEqual(pngSize((await download('Diagram as a picture (PNG)')).path), wide.map((v) => Math.round(v * scale)));
});

for (const colorScheme of ['light', 'dark']) {
  test(`${colorScheme}: how the editor and the dialogs look; going back changes nothing`, { skip }, async () => {
    const before = design(dbs.Stock);
    const main = page;
    page = await q.signedInPage({ colorScheme });
    try {
      await open('Stock');
      await designTable('stock');
      await (await gridRow('Qty')).locator('input').first().click();
      await editor().getByRole('button', { name: '+ Add an index' }).click();
      await editor().locator('fieldset.index-adder').getByLabel('Qty').check();
      const panel = page.locator('aside.panel');
      await panel.evaluate((n) => { n.scrollTop = 0; });
      await panel.screenshot({ path: join(outputDir, `editor-panel-top-${colorScheme}.png`) });
      await panel.evaluate((n) => { n.scrollTop = n.scrollHeight; });
      await panel.screenshot({ path: join(outputDir, `editor-panel-end-${colorScheme}.png`) });

      await dragOnto(field('kinds', 'code'), field('stock', 'note'));
      await dialog().getByRole('heading', { name: 'Edit Relationships' }).waitFor();
      await q.screenshot(page, `editor-relationship-${colorScheme}`);
      await dialog().getByRole('button', { name: 'Create' }).click();

      let asked = '';
      page.once('dialog', (d) => { asked = d.message(); d.accept(); });
      await (await gridRow('note')).getByRole('button', { name: 'Delete the field note' }).click();
      assert.equal(asked, 'note is used by a relationship, which will be removed too. Delete it?');
      assert.equal(await page.locator('g.rel').count(), 0);
      await review();
      await dialog().getByText('Show the SQL').click();
      await q.screenshot(page, `editor-review-${colorScheme}`);
      await dialog().getByRole('button', { name: 'Back to the design' }).click();

      await page.getByRole('button', { name: 'More…' }).click();
      await page.getByRole('menuitem', { name: 'Compare with another database…' }).click();
      await dialog().getByRole('button', { name: 'Show the differences' }).waitFor();
      await q.screenshot(page, `editor-compare-${colorScheme}`);
      await dialog().getByRole('button', { name: 'Cancel' }).click();
    } finally {
      await page.context().close();
      page = main;
    }
    assert.deepEqual(design(dbs.Stock), before);
  });
}
