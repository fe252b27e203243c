// A design larger than the ordinary 4 MiB body limit goes the whole road from the browser:
// previewed and applied through the client's one API function, which sends it gzip-compressed.
// The database is looked at through psql afterwards.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { cluster, dropDatabase, freshDatabase, skipReason, sql, startQuarn } from './harness.mjs';

const skip = skipReason();
const db = 'browser_large_design';
const TABLES = 1800;
let q;
let page;
let id;

before(async () => {
  if (skip) return;
  freshDatabase(db);
  // Ten fields, a key, two indexes, a rule and a relationship per table; a commit every hundred
  // tables keeps the lock table small.
  sql(db, `DO $$
BEGIN
  FOR i IN 1..${TABLES} LOOP
    EXECUTE format('CREATE TABLE t%s (id serial PRIMARY KEY, parent integer %s,'
      ' name character varying(50) NOT NULL, note text, amount numeric(19,4),'
      ' qty integer CHECK (qty >= 0), created timestamp with time zone DEFAULT now(),'
      ' flag boolean DEFAULT false, code character(3), score double precision)',
      i, CASE WHEN i > 1 THEN format('REFERENCES t%s (id)', i - 1) ELSE '' END);
    EXECUTE format('CREATE INDEX t%s_name ON t%s (name)', i, i);
    EXECUTE format('CREATE INDEX t%s_qty_created ON t%s (qty, created)', i, i);
    IF i % 100 = 0 THEN COMMIT; END IF;
  END LOOP;
END
$$`);
  q = await startQuarn('large');
  id = q.sql(`INSERT INTO quarn.connections (user_id, name, host, port, dbname, username)
    SELECT id, 'Large', '${cluster.host}', ${cluster.port}, '${db}', '${cluster.user}' FROM quarn.users
    RETURNING id`)[0][0];
  page = await q.signedInPage();
});
after(async () => {
  await q?.stop();
  if (!skip) dropDatabase(db);
});

test('a design over 4 MiB is previewed and applied, sent compressed', { skip }, async () => {
  const encodings = new Map();
  page.on('request', (request) => {
    const path = new URL(request.url()).pathname;
    if (path === '/api/plan' || path === '/api/apply') encodings.set(path, request.headers()['content-encoding']);
  });
  const outcome = await page.evaluate(async (id) => {
    const { api } = await import('/static/api.js');
    const opened = await api('/api/open', { id: Number(id), password: '' });
    if (!opened.ok) return { error: opened.error };
    const design = await api(`/api/model?connection=${id}`);
    delete design.layout;
    delete design.database;
    const table = design.tables.find((t) => t.name === 't900');
    table.columns.push({ id: 'new-wide', name: 'wide_note', type: 'text' });
    const size = new Blob([JSON.stringify(design)]).size;
    const plan = await api('/api/plan', { connection: Number(id), model: design });
    const applied = await api('/api/apply', { connection: Number(id), model: design, hash: plan.hash });
    return { size, steps: plan.steps?.map((s) => s.sql), planError: plan.error, applied };
  }, id);
  assert.equal(outcome.error, undefined);
  assert.ok(outcome.size > 4 * 1024 * 1024, `the design is only ${outcome.size} bytes`);
  assert.equal(outcome.planError, undefined);
  assert.equal(outcome.steps.length, 1);
  assert.match(outcome.steps[0], /^ALTER TABLE .*t900.* ADD COLUMN "wide_note" text$/);
  assert.deepEqual(outcome.applied, { ok: true, applied: 1 });
  assert.equal(encodings.get('/api/plan'), 'gzip');
  assert.equal(encodings.get('/api/apply'), 'gzip');
  assert.deepEqual(sql(db, `SELECT data_type FROM information_schema.columns
    WHERE table_name = 't900' AND column_name = 'wide_note'`), [['text']]);
});

test('in a large diagram, a table found is drawn with the "1" and "∞" of its lines, and the overview map shows', { skip }, async () => {
  await page.goto(`${q.url}/#/db/${id}`);
  await page.locator('svg.diagram g.box').first().waitFor();
  await page.keyboard.press('Control+f');
  await page.keyboard.type('t900');
  await page.getByRole('option', { name: 't900', exact: true }).click();
  await page.locator('.table-editor .table-name').and(page.locator('[value="t900"]')).waitFor();
  await page.waitForTimeout(400);  // the view at rest
  await page.getByRole('group', { name: 'Overview map' }).waitFor();
  // Every line end in the window has its mark; only ends far out of sight are left out.
  const canvas = await page.locator('.canvas').boundingBox();
  // Placed by their own coordinates: a mark left out has no box to measure.
  const ends = await page.$$eval('g.rel .rel-end', (nodes) => nodes.map((n) => {
    const at = new DOMPoint(+n.getAttribute('x'), +n.getAttribute('y')).matrixTransform(document.querySelector('g.view').getScreenCTM());
    return { x: at.x, y: at.y, shown: n.getAttribute('display') !== 'none', text: n.textContent };
  }));
  const inWindow = ends.filter((e) => e.x >= canvas.x && e.x <= canvas.x + canvas.width && e.y >= canvas.y && e.y <= canvas.y + canvas.height);
  assert.ok(inWindow.some((e) => e.text === '1') && inWindow.some((e) => e.text === '∞'), 'the lines of t900 are in the window');
  assert.deepEqual(inWindow.filter((e) => !e.shown), []);
});
