// Room to work and ways around a design: the side panel widened by its edge and kept, the
// Description column, properties brought into sight, the tools on one row, the search box that
// zooms to a table, the card of an empty database, and relating tables from menus by keyboard
// alone (checked in the database).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { dropDatabase, freshDatabase, openConnection, outputDir, skipReason, sql, startQuarn, WINDOWS } from './harness.mjs';

const skip = skipReason();
const DB = 'browser_room_shop';
const EMPTY = 'browser_room_empty';
const LONG = 'a_field_name_of_thirty_chars_x';  // 30 characters
let q;

const FIELDS = Array.from({ length: 24 }, (_, i) => `f${i} integer`).join(', ');
before(async () => {
  if (skip) return;
  freshDatabase(DB);
  freshDatabase(EMPTY);
  sql(DB, `CREATE TABLE customers (id serial PRIMARY KEY, "${LONG}" varchar(20), ${FIELDS});
    CREATE TABLE orders (id serial PRIMARY KEY, customers_id integer, placed date);
    ${Array.from({ length: 40 }, (_, i) => `CREATE TABLE filler_${i} (id integer PRIMARY KEY);`).join('\n')}
    CREATE TABLE zebra_crossings (id integer PRIMARY KEY, stripes integer);`);
  q = await startQuarn('room');
  q.addConnection('Shop', DB);
  q.addConnection('Empty', EMPTY);
});
after(async () => {
  await q?.stop();
  if (!skip) {
    dropDatabase(DB);
    dropDatabase(EMPTY);
  }
});


async function designer(window, name = 'Shop') {
  const page = await q.signedInPage({ viewport: { width: window.width, height: window.height }, colorScheme: window.colorScheme });
  await openConnection(page, name);
  await page.locator('.canvas').waitFor();
  return page;
}

const inside = (inner, outer) => inner.x >= outer.x - 1 && inner.y >= outer.y - 1
  && inner.x + inner.width <= outer.x + outer.width + 1 && inner.y + inner.height <= outer.y + outer.height + 1;

for (const window of WINDOWS) {
  const tag = `${window.width}x${window.height}-${window.colorScheme}`;

  test(`${tag}: the tools stay on one row; the panel shows long names, widens by its edge and keeps its width`, { skip }, async () => {
    const page = await designer(window);
    await page.locator('g.box[aria-label="customers"] .box-title').click();
    const editor = page.locator('.table-editor');
    await editor.waitFor();

    // With work pending (Discard and the count on Review show), nothing runs past the window
    // or over the sign-in name.
    await editor.getByLabel('Name of field 3', { exact: true }).fill('f0 renamed');
    await page.getByRole('button', { name: 'Discard changes' }).waitFor();
    const tops = await page.$$eval('#tools > :not([hidden])', (nodes) => nodes.map((n) => Math.round(n.getBoundingClientRect().top)));
    assert.ok(Math.max(...tops) - Math.min(...tops) < 10, `tools on more than one row: ${tops}`);
    const right = await page.$eval('#tools', (n) => Math.max(...[...n.children].filter((c) => !c.hidden).map((c) => c.getBoundingClientRect().right)));
    const user = await page.locator('#user').boundingBox();
    assert.ok(right <= user.x, `the tools end at ${right}, the sign-in name starts at ${user.x}`);
    await page.screenshot({ path: join(outputDir, `room-toolbar-${tag}.png`) });
    await page.keyboard.press('Control+z');
    const bar = await page.locator('header.bar').boundingBox();
    assert.ok(bar.height < 60, `the bar is ${bar.height} px high`);

    // The grid's Description column has room at the wider window's default width, and gives way
    // in a narrow panel instead of shrinking to a sliver.
    const described = await editor.locator('th', { hasText: 'Description' }).isVisible();
    assert.equal(described, window.width >= 1440);
    if (described) {
      const box = await editor.getByLabel('Description of field 2', { exact: true }).boundingBox();
      assert.ok(box.width >= 80, `the Description column is ${box.width} px wide`);
    }
    const long = editor.getByLabel('Name of field 2', { exact: true });
    assert.equal(await long.inputValue(), LONG);
    if (window.width >= 1440) {
      assert.ok(await long.evaluate((n) => n.scrollWidth <= n.clientWidth), 'a 30-character name shows in full');
      const kinds = editor.getByLabel('Data type of field 2', { exact: true });
      await kinds.selectOption('AutoNumber (large)');
      // The widest kind name fits its menu (the arrow takes about 20 px).
      const fits = await kinds.evaluate((s) => {
        const probe = document.createElement('span');
        probe.style.cssText = `position: absolute; white-space: nowrap; font: ${getComputedStyle(s).font}`;
        probe.textContent = 'Attachment (bytes)';
        document.body.append(probe);
        const w = probe.getBoundingClientRect().width;
        probe.remove();
        return [w, s.clientWidth];
      });
      assert.ok(fits[0] + 20 <= fits[1], `every kind name shows in full: ${fits}`);
      await page.keyboard.press('Control+z');
    }

    // Choosing a field far down the grid brings its properties into sight.
    await editor.getByLabel('Name of field 24', { exact: true }).click();
    const props = await editor.locator('.field-properties').boundingBox();
    const panel = await page.locator('aside.panel').boundingBox();
    assert.ok(props.y < panel.y + panel.height - 60, 'the properties start in sight');
    await page.screenshot({ path: join(outputDir, `room-panel-${tag}.png`) });

    // The edge, dragged 120 px to the left, widens the panel; the width stays for the next visit.
    const edge = await page.locator('.splitter').boundingBox();
    await page.mouse.move(edge.x + 3, edge.y + 200);
    await page.mouse.down();
    await page.mouse.move(edge.x - 60, edge.y + 200, { steps: 4 });
    await page.mouse.move(edge.x - 117, edge.y + 200, { steps: 4 });
    await page.mouse.up();
    const wider = (await page.locator('aside.panel').boundingBox()).width;
    assert.ok(Math.abs(wider - Math.min(panel.width + 120, window.width * 0.62)) <= 2, `${panel.width} → ${wider}`);
    await page.reload();
    await page.locator('svg.diagram g.box').first().waitFor();
    assert.ok(Math.abs((await page.locator('aside.panel').boundingBox()).width - wider) <= 1, 'the width is kept');
    // And by keyboard.
    await page.locator('.splitter').focus();
    await page.keyboard.press('ArrowRight');
    assert.ok(Math.abs((await page.locator('aside.panel').boundingBox()).width - (wider - 24)) <= 1);
    await page.context().close();
  });

  test(`${tag}: Ctrl+F finds a table or a field by part of its name and zooms to the table`, { skip }, async () => {
    const page = await designer(window);
    await page.locator('svg.diagram g.box').first().waitFor();
    await page.locator('.canvas').click({ position: { x: 300, y: 300 } });
    await page.keyboard.press('Control+f');
    const search = page.getByRole('combobox', { name: 'Find a table or field' });
    assert.equal(await search.evaluate((n) => n === document.activeElement), true);
    await page.keyboard.type('zebra');
    await page.getByRole('option', { name: 'zebra_crossings' }).waitFor();
    await page.screenshot({ path: join(outputDir, `room-search-${tag}.png`) });
    await page.keyboard.press('Enter');
    await page.locator('.table-editor .table-name').and(page.locator('[value="zebra_crossings"]')).waitFor();
    const box = await page.locator('g.box[aria-label="zebra_crossings"]').boundingBox();
    assert.ok(inside(box, await page.locator('.canvas').boundingBox()), 'the table is in view');

    // A field: the table of it, with the field chosen.
    await page.keyboard.press('Control+f');
    await page.keyboard.type('STRIPE');
    await page.getByRole('option', { name: 'stripes in zebra_crossings' }).click();
    await page.locator('.field-properties h2', { hasText: 'Field properties: stripes' }).waitFor();
    await page.keyboard.press('Control+f');
    await page.keyboard.type('no such thing');
    await page.getByRole('option', { name: 'Nothing found' }).waitFor();
    await page.keyboard.press('Escape');
    assert.equal(await search.inputValue(), '');
    await page.context().close();
  });
}

test('an empty database shows how to begin; a table made from its card is applied', { skip }, async () => {
  const page = await designer(WINDOWS[1], 'Empty');
  const card = page.locator('.empty-card');
  await card.getByRole('heading', { name: 'This database has no tables yet' }).waitFor();
  await card.getByRole('button', { name: 'Import an Access file' }).waitFor();
  await page.screenshot({ path: join(outputDir, 'room-empty-1024x700-dark.png') });
  await card.getByRole('button', { name: 'New table' }).click();
  await page.locator('.table-editor').waitFor();
  assert.equal(await card.isHidden(), true);
  await page.locator('.table-editor').getByLabel('Table name').fill('first_table');
  await page.getByRole('button', { name: /^Review \d+ changes?$/ }).click();
  await page.locator('dialog[open]').getByRole('button', { name: /^Apply \d+ changes?$/ }).click();
  await page.locator('dialog[open].review').waitFor({ state: 'detached' });
  assert.deepEqual(sql(EMPTY, `SELECT table_name FROM information_schema.tables WHERE table_schema = 'public'`), [['first_table']]);
  await page.context().close();
});

test('New relationship… relates two tables by keyboard alone', { skip }, async () => {
  const page = await designer(WINDOWS[0]);
  await page.locator('svg.diagram g.box').first().waitFor();
  const button = page.getByRole('button', { name: 'New relationship…' });
  await button.focus();
  await page.keyboard.press('Enter');
  const dialog = page.locator('dialog[open]');
  await dialog.getByRole('heading', { name: 'New relationship' }).waitFor();
  // The first menu has the focus: tables with a key, in name order (customers first).
  assert.equal(await dialog.getByLabel('Table on the "one" side').evaluate((n) => n === document.activeElement), true);
  assert.equal(await dialog.getByLabel('Its key field').inputValue() !== '', true);
  await page.keyboard.press('Tab');  // its key field, id
  await page.keyboard.press('Tab');  // the many side: typing picks a table, as in any menu
  await page.keyboard.type('orders');
  assert.equal(await dialog.getByLabel('Related table (the "many" side)').evaluate((n) => n.selectedOptions[0].text), 'orders');
  // customers_id is taken as the partner of the key of customers.
  assert.equal(await dialog.getByLabel('Related field').evaluate((n) => n.selectedOptions[0].text), 'customers_id');
  await page.keyboard.press('Tab');
  await page.screenshot({ path: join(outputDir, 'room-new-relationship.png') });
  await page.keyboard.press('Tab');
  await page.keyboard.press('Enter');  // Next…
  await dialog.getByRole('heading', { name: 'Edit Relationships' }).waitFor();
  await dialog.getByRole('button', { name: 'Create' }).focus();
  await page.keyboard.press('Enter');
  await page.locator('g.rel').first().waitFor();
  await page.getByRole('button', { name: /^Review \d+ changes?$/ }).focus();
  await page.keyboard.press('Enter');
  await dialog.locator('ol.steps').waitFor();
  await dialog.getByRole('button', { name: /^Apply \d+ changes?$/ }).focus();
  await page.keyboard.press('Enter');
  await page.locator('dialog[open].review').waitFor({ state: 'detached' });
  assert.deepEqual(sql(DB, `SELECT pg_get_constraintdef(oid) FROM pg_constraint WHERE conrelid = 'orders'::regclass AND contype = 'f'`),
    [['FOREIGN KEY (customers_id) REFERENCES customers(id)']]);
  await page.context().close();
});
