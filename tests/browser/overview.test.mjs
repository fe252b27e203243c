// Finding the way in a diagram larger than the window: the overview map in the corner shows where
// the window is, a drag of its frame or a press beside it moves the view, and so do its arrow
// keys; it keeps out of the way while the whole diagram fits. And the review in the user's words:
// a step the planner takes only to make way for another is shown as part of it, and a default
// that only changes is one step. Checked in a wide and a small window, light and dark.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { accessibilityFaults, dropDatabase, freshDatabase, designerPage, outputDir, skipReason, sql, startQuarn, WINDOWS } from './harness.mjs';

const skip = skipReason();
const DB = 'browser_overview_shop';
let q;

before(async () => {
  if (skip) return;
  freshDatabase(DB);
  sql(DB, `CREATE TABLE items (id serial PRIMARY KEY, qty integer DEFAULT 0, n integer DEFAULT 1, m integer DEFAULT 7);
    INSERT INTO items (qty) VALUES (3), (4);
    ${Array.from({ length: 60 }, (_, i) => `CREATE TABLE part_${i} (id integer PRIMARY KEY, label text);`).join('\n')}`);
  q = await startQuarn('overview');
  q.addConnection('Shop', DB);
});
after(async () => {
  await q?.stop();
  if (!skip) dropDatabase(DB);
});

const designer = (window) => designerPage(q, window);

const settle = (page) => page.waitForTimeout(400);  // the view at rest and the map painted
const boxAt = async (page, name) => page.locator(`g.box[aria-label="${name}"]`).boundingBox();

for (const window of WINDOWS) {
  const tag = `${window.width}x${window.height}-${window.colorScheme}`;

  test(`${tag}: the overview map shows where the window is, and moves the view by drag, press and keys`, { skip }, async () => {
    const page = await designer(window);
    const map = page.getByRole('group', { name: 'Overview map' });
    const frame = map.locator('.overview-frame');
    await page.getByRole('button', { name: 'Show everything' }).click();
    await settle(page);
    assert.equal(await map.isHidden(), true, 'no map while the whole diagram is in the window');

    for (let i = 0; i < 4; i++) await page.getByRole('button', { name: 'Zoom in' }).click();
    await map.waitFor();
    await settle(page);
    const canvas = await page.locator('.canvas').boundingBox();
    const mapBox = await map.boundingBox();
    let f = await frame.boundingBox();
    assert.ok(mapBox.width <= 202 && mapBox.height <= 142, `the map is small: ${mapBox.width}×${mapBox.height}`);
    assert.ok(f.width < mapBox.width && f.height < mapBox.height, 'the frame is a part of the map');
    // In the corner, clear of the zoom buttons.
    const zoom = await page.locator('.zoom').boundingBox();
    assert.ok(mapBox.x + mapBox.width < zoom.x && mapBox.y + mapBox.height <= canvas.y + canvas.height, 'bottom left');
    await page.screenshot({ path: join(outputDir, `overview-${tag}.png`) });
    assert.deepEqual(await accessibilityFaults(page), []);
    // The frame is to the window what the map is to the diagram.
    const scale = canvas.width / f.width;

    // Dragging the frame by (d, d) map pixels moves the drawing by d × scale the other way.
    const before = await boxAt(page, 'items');
    const d = 12;
    await page.mouse.move(f.x + f.width / 2, f.y + f.height / 2);
    await page.mouse.down();
    await page.mouse.move(f.x + f.width / 2 + d / 2, f.y + f.height / 2 + d / 2, { steps: 3 });
    await page.mouse.move(f.x + f.width / 2 + d, f.y + f.height / 2 + d, { steps: 3 });
    await page.mouse.up();
    await settle(page);
    const dragged = await boxAt(page, 'items');
    assert.ok(Math.abs(before.x - dragged.x - d * scale) < 3 * scale, `${before.x} → ${dragged.x}, expected ${d * scale} px`);
    assert.ok(Math.abs(before.y - dragged.y - d * scale) < 3 * scale, `${before.y} → ${dragged.y}`);
    f = await frame.boundingBox();

    // A press beside the frame brings the view there: the frame's middle goes to the point.
    const to = [mapBox.x + mapBox.width - 6, mapBox.y + mapBox.height - 6];
    await page.mouse.click(...to);
    await settle(page);
    const g = await frame.boundingBox();
    assert.ok(Math.abs(g.x + g.width / 2 - to[0]) < 2 && Math.abs(g.y + g.height / 2 - to[1]) < 2,
      `the frame's middle at ${g.x + g.width / 2},${g.y + g.height / 2}, pressed at ${to}`);
    await page.screenshot({ path: join(outputDir, `overview-moved-${tag}.png`) });

    // An arrow key moves the view by a fifth of the window.
    const keyed = await boxAt(page, 'items');
    await map.focus();
    await page.keyboard.press('ArrowLeft');
    await settle(page);
    assert.ok(Math.abs((await boxAt(page, 'items')).x - keyed.x - canvas.width * 0.2) < 2, 'ArrowLeft shows more to the left');

    // A table moved far out grows the diagram: the map is painted anew with it.
    const painted = await map.locator('canvas').evaluate((c) => c.toDataURL());
    await page.getByRole('button', { name: 'Show everything' }).click();
    await settle(page);
    const part = await boxAt(page, 'part_0');
    await page.mouse.move(part.x + 10, part.y + 8);
    await page.mouse.down();
    await page.mouse.move(part.x + 60, part.y + 60, { steps: 4 });
    await page.mouse.move(canvas.x + canvas.width - 60, canvas.y + canvas.height - 40, { steps: 4 });
    await page.mouse.up();
    await settle(page);
    for (let i = 0; i < 3; i++) await page.getByRole('button', { name: 'Zoom in' }).click();
    await map.waitFor();
    await settle(page);
    assert.notEqual(await map.locator('canvas').evaluate((c) => c.toDataURL()), painted);
    await page.context().close();
  });
}

test('the review folds the planner\'s own step into the type change, and a changed default is one step', { skip }, async () => {
  for (const window of WINDOWS) {
    const tag = `${window.width}x${window.height}-${window.colorScheme}`;
    const page = await designer(window);
    await page.locator('g.box[aria-label="items"] .box-title').click();
    const editor = page.locator('.table-editor');
    await editor.waitFor();
    const dialog = page.locator('dialog[open]');
    if (window === WINDOWS[0]) {
      // qty keeps its default 0 through the change of kind: the default comes down for a moment
      // and back, shown as part of the change of kind.
      await editor.getByLabel('Data type of field 2', { exact: true }).selectOption('Large Number');
    } else {
      await editor.getByLabel('Name of field 3', { exact: true }).click();
      const value = editor.locator('.field-properties').getByLabel('Default Value');
      await value.fill('2');
      await value.press('Tab');
    }
    await page.getByRole('button', { name: /^Review \d+ changes?$/ }).click();
    await dialog.locator('ol.steps').waitFor();
    const steps = await dialog.locator('ol.steps > li > span').allTextContents();
    await page.screenshot({ path: join(outputDir, `overview-review-${tag}.png`) });
    if (window === WINDOWS[0]) {
      assert.deepEqual(steps, ['Change the type of qty in items to Large Number', 'The default value of qty in items becomes 0']);
      // The SQL still has all of it.
      assert.match(await dialog.locator('details.sql pre').textContent(), /DROP DEFAULT/);
      await dialog.getByRole('button', { name: 'Apply 2 changes' }).click();
    } else {
      assert.deepEqual(steps, ['The default value of n in items becomes 2']);
      assert.doesNotMatch(await dialog.locator('details.sql pre').textContent(), /DROP DEFAULT/);
      await dialog.getByRole('button', { name: 'Apply 1 change' }).click();
    }
    await page.locator('dialog[open].review').waitFor({ state: 'detached' });
    await page.context().close();
  }
  assert.deepEqual(sql(DB, `SELECT a.attname, format_type(a.atttypid, a.atttypmod), pg_get_expr(d.adbin, d.adrelid)
    FROM pg_attribute a JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum
    WHERE a.attrelid = 'items'::regclass AND a.attname IN ('qty', 'n', 'm') ORDER BY a.attnum`),
  [['qty', 'bigint', '0'], ['n', 'integer', '2'], ['m', 'integer', '7']]);
  assert.deepEqual(sql(DB, 'SELECT qty FROM items ORDER BY id'), [['3'], ['4']]);
});
