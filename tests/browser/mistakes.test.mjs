// Mistakes caught where they are made: names the server would refuse are marked at the field as
// they are typed and keep the review shut; a rule or default the server could not evaluate stops
// the review in plain words; a change of kind keeps the field consistent. Checked in a wide and a
// small window, light and dark, and in the database afterwards.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { dropDatabase, freshDatabase, designerPage, outputDir, skipReason, sql, startQuarn, WINDOWS } from './harness.mjs';

const skip = skipReason();
const DB = 'browser_mistakes_shop';
let q;

const SHOP = `
CREATE TABLE "Invoices" (id serial PRIMARY KEY, "Amount" numeric(10,2), sent date DEFAULT CURRENT_DATE);
INSERT INTO "Invoices" ("Amount") VALUES (5), (7);`;

before(async () => {
  if (skip) return;
  freshDatabase(DB);
  sql(DB, SHOP);
  q = await startQuarn('mistakes');
  q.addConnection('Shop', DB);
});
after(async () => {
  await q?.stop();
  if (!skip) dropDatabase(DB);
});


async function designer(window) {
  const page = await designerPage(q, window);
  await page.locator('g.box[aria-label="Invoices"] .box-title').click();
  await page.locator('.table-editor').waitFor();
  return page;
}

const reviewButton = (page) => page.getByRole('button', { name: /^Review (\d+ )?changes?$/ });
const nameInput = (page, n) => page.locator('.table-editor').getByLabel(`Name of field ${n}`, { exact: true });

for (const window of WINDOWS) {
  const tag = `${window.width}x${window.height}-${window.colorScheme}`;

  test(`${tag}: names are checked while typing, and Review takes the user to the first problem`, { skip }, async () => {
    const page = await designer(window);
    const editor = page.locator('.table-editor');
    await editor.getByRole('button', { name: '+ Add a field' }).click();
    const added = nameInput(page, 4);
    await added.fill('Amount');
    const note = editor.locator(`#${await added.getAttribute('aria-describedby')}`);
    assert.equal(await note.textContent(), 'Invoices has two fields called Amount.');
    assert.equal(await added.getAttribute('aria-invalid'), 'true');
    // The field it clashes with is marked too.
    assert.equal(await nameInput(page, 2).getAttribute('aria-invalid'), 'true');
    const why = 'Fix first: Invoices has two fields called Amount. (and 1 more)';
    assert.equal(await reviewButton(page).getAttribute('title'), `${why} Click to go there.`);
    // Beside the button where there is room; in the small window, its tooltip and description.
    if (window.width >= 1200) await page.locator('#review-why').filter({ hasText: why }).waitFor();
    assert.equal(await page.locator('#review-why').textContent(), why);
    assert.match(await reviewButton(page).getAttribute('class'), /\bblocked\b/);

    // Near the limit a counter shows; past it, the message.
    await added.fill('a'.repeat(55));
    assert.equal(await note.textContent(), '55 of 63 bytes');
    assert.equal(await added.getAttribute('aria-invalid'), 'false');
    await added.fill('é'.repeat(32));
    assert.equal(await note.textContent(), `The name “${'é'.repeat(32)}” is too long: PostgreSQL allows 63 bytes.`);
    await added.fill(' paid');
    assert.equal(await note.textContent(), 'The name “ paid” starts or ends with a space.');
    await editor.getByLabel('Table name').fill('');
    await editor.locator('#' + await editor.getByLabel('Table name').getAttribute('aria-describedby'))
      .filter({ hasText: 'A table needs a name.' }).waitFor();
    await page.screenshot({ path: join(outputDir, `mistakes-names-${tag}.png`) });

    // A click on the shut Review goes to the first problem instead of opening the review.
    await nameInput(page, 1).focus();
    await reviewButton(page).click();
    assert.equal(await page.locator('dialog[open]').count(), 0);
    assert.equal(await editor.getByLabel('Table name').evaluate((e) => e === document.activeElement), true);
    await editor.getByLabel('Table name').fill('Invoices');
    await reviewButton(page).click();
    assert.equal(await nameInput(page, 4).evaluate((e) => e === document.activeElement), true);
    await nameInput(page, 4).fill('paid');
    assert.doesNotMatch(await reviewButton(page).getAttribute('class'), /\bblocked\b/);
    assert.equal(await page.locator('#review-why').isHidden(), true);
    assert.equal(await page.locator('#review-why').textContent(), '');
    await page.context().close();
  });
}

test('a rule or default the server cannot evaluate is a stop at review, in plain words with the details at hand', { skip }, async () => {
  const page = await designer(WINDOWS[0]);
  const editor = page.locator('.table-editor');
  await nameInput(page, 2).click();
  const props = editor.locator('.field-properties');
  await props.getByLabel('Validation Rule', { exact: true }).fill('> zero');
  await props.getByLabel('Validation Rule', { exact: true }).press('Tab');
  await reviewButton(page).click();
  const dialog = page.locator('dialog[open]');
  await dialog.locator('section.warnings.stop').waitFor();
  const stop = dialog.locator('section.warnings.stop li').first();
  assert.match(await stop.textContent(), /^The rule of Amount refers to zero, which is not a field of Invoices\./);
  await stop.getByText('Details').click();
  assert.match(await stop.locator('code').textContent(), /column "zero" does not exist/);
  assert.equal(await dialog.getByRole('button', { name: /^Apply/ }).isDisabled(), true);
  await page.screenshot({ path: join(outputDir, `mistakes-rule-stop.png`) });
  await dialog.getByRole('button', { name: 'Back to the design' }).click();
  // Nothing reached the database.
  assert.deepEqual(sql(DB, `SELECT count(*) FROM pg_constraint WHERE conrelid = '"Invoices"'::regclass AND contype = 'c'`), [['0']]);
  await page.context().close();
});

test('a change of kind clears a default it cannot hold; a new Yes/No field is required, default No', { skip }, async () => {
  const page = await designer(WINDOWS[1]);
  const editor = page.locator('.table-editor');
  const props = editor.locator('.field-properties');
  await nameInput(page, 3).click();
  await editor.getByLabel('Data type of field 3', { exact: true }).selectOption('Yes/No');
  await props.getByText('The default value Date() was cleared: a Yes/No field cannot hold it.').waitFor();
  assert.equal(await props.getByLabel('Default Value').inputValue(), '');
  await editor.getByRole('button', { name: '+ Add a field' }).click();
  await nameInput(page, 4).fill('paid');
  await editor.getByLabel('Data type of field 4', { exact: true }).selectOption('Yes/No');
  assert.equal(await props.getByLabel('Default Value').inputValue(), 'No');
  assert.equal(await props.getByLabel('Required').isChecked(), true);
  await page.screenshot({ path: join(outputDir, `mistakes-kind-1024x700-dark.png`) });

  // Back to Date, sent keeps its default cleared: the change of kind was undone, the clearing was not.
  await editor.getByLabel('Data type of field 3', { exact: true }).selectOption('Date');
  await reviewButton(page).click();
  const dialog = page.locator('dialog[open]');
  await dialog.locator('ol.steps').waitFor();
  await dialog.getByRole('button', { name: /^Apply \d+ changes?$/ }).click();
  await page.locator('dialog[open].review').waitFor({ state: 'detached' });
  assert.deepEqual(sql(DB, `SELECT a.attname, a.attnotnull::text, coalesce(pg_get_expr(d.adbin, d.adrelid), '')
    FROM pg_attribute a LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum
    WHERE a.attrelid = '"Invoices"'::regclass AND a.attname IN ('sent', 'paid') ORDER BY a.attnum`),
  [['sent', 'false', ''], ['paid', 'true', 'false']]);
  assert.deepEqual(sql(DB, `SELECT count(*) FROM "Invoices" WHERE paid = false`), [['2']]);
  await page.context().close();
});
