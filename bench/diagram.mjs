// Speed of the relationships diagram in headless Chromium on a generated database of 10,000 tables
// and 12,000 relationships (QUARN_BENCH_TABLES sets another number of tables): time from
// navigation to the first complete drawing, and the time per
// frame while dragging a box with 20 relationships, per wheel-zoom step and per step of a pan
// (median and 95th percentile), how soon and how smoothly the drawing is laid out again once
// the wheel rests, and the frames of 200 edits in the table editor and of undoing them.
// Run by bench/diagram.sh, which provides the cluster and the server program.
//
// A frame's time is measured inside the page: the event is dispatched at the start of an
// animation frame and the clock stops in a task queued right then, which runs once the frame's
// style, layout and paint work on the main thread is done.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { cluster, freshDatabase, dropDatabase, sql, startQuarn } from '../tests/browser/harness.mjs';

const TABLES = Number(process.env.QUARN_BENCH_TABLES || 10000);
const RELATIONSHIPS = Math.round(TABLES * 1.2);
// Opening the designer: 2 s for 2,000 tables, 5 s for the largest designs.
const FIRST_GOAL = TABLES <= 2000 ? 2000 : 5000;
const HUB_LINKS = 20;
const STEPS = 120;
const RESTS = 20;
const EDITS = 200;
const database = `bench_diagram_${TABLES}`;

// A fixed pseudo-random sequence, so every run draws the same diagram.
let seed = 12345;
const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);

// Table names are numbered to one width: t0001 of 2,000 tables, t00001 of 10,000.
const name = (i) => `t${String(i).padStart(String(TABLES).length, '0')}`;
const HUB = name(1);

function generate() {
  const refs = Array.from({ length: TABLES + 1 }, () => []);
  // Table 1 is the hub: exactly HUB_LINKS children point at it; the rest point at a random
  // table numbered below themselves (never the hub), which gives the arrangement real depth.
  for (let k = 0; k < HUB_LINKS; k++) refs[2 + k * 50].push(1);
  for (let k = HUB_LINKS; k < RELATIONSHIPS; k++) {
    const child = 3 + Math.floor(random() * (TABLES - 2));
    refs[child].push(2 + Math.floor(random() * (child - 2)));
  }
  const statements = [];
  for (let i = 1; i <= TABLES; i++) {
    const columns = [`id serial PRIMARY KEY`, `label varchar(40) NOT NULL`, `created date`];
    if (i % 3 === 0) columns.push('amount numeric(12,2)', 'notes text');
    refs[i].forEach((p, n) => columns.push(`${name(p)}_ref${n} integer REFERENCES ${name(p)}`));
    statements.push(`CREATE TABLE ${name(i)} (${columns.join(', ')});`);
  }
  return statements.join('\n');
}

const median = (xs) => quantile(xs, 0.5);
function quantile(xs, q) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
}

function generateDatabase() {
  freshDatabase(database);
  // Too long for a command line: psql reads it from a file. Each statement commits on its own:
  // one transaction of thousands of tables runs out of lock slots.
  const dir = mkdtempSync(join(tmpdir(), 'quarn-bench-diagram-'));
  writeFileSync(join(dir, 'big.sql'), generate());
  execFileSync('psql', ['-X', '-q', '-v', 'ON_ERROR_STOP=1', '-h', cluster.host, '-p', String(cluster.port),
    '-U', cluster.user, '-d', database, '-f', join(dir, 'big.sql')], { stdio: ['ignore', 'ignore', 'inherit'] });
  rmSync(dir, { recursive: true });
}

// Runs `steps` frames in the page; each calls act(i) at the start of a frame.
const FRAMES = `async (steps, act) => {
  const times = [];
  const channel = new MessageChannel();
  window.scriptTimes = [];
  for (let i = 0; i < steps; i++) {
    const t = await new Promise((done) => requestAnimationFrame(() => {
      const t0 = performance.now();
      act(i);
      window.scriptTimes.push(performance.now() - t0);
      channel.port1.onmessage = () => done(performance.now() - t0);
      channel.port2.postMessage(0);
    }));
    times.push(t);
  }
  return times;
}`;

// QUARN_BENCH_PROFILE=1 records where the page's script spends its time during the edits and
// their undo, and prints the functions that took most of it themselves.
async function startProfile(page) {
  if (process.env.QUARN_BENCH_PROFILE !== '1') return null;
  const session = await page.context().newCDPSession(page);
  await session.send('Profiler.enable');
  await session.send('Profiler.setSamplingInterval', { interval: 200 });
  await session.send('Profiler.start');
  return session;
}

async function printProfile(session, what) {
  if (!session) return;
  const { profile } = await session.send('Profiler.stop');
  const self = new Map();
  const within = new Map();  // time in a function or in what it called
  const gaps = profile.timeDeltas;
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const parent = new Map();
  for (const n of profile.nodes) for (const child of n.children ?? []) parent.set(child, n.id);
  const keyOf = (id) => {
    const { functionName, url, lineNumber } = byId.get(id).callFrame;
    return `${functionName || '(anonymous)'} ${url.split('/').pop()}:${lineNumber + 1}`;
  };
  profile.samples.forEach((id, i) => {
    const ms = (gaps[i] ?? 0) / 1000;
    self.set(keyOf(id), (self.get(keyOf(id)) ?? 0) + ms);
    const seen = new Set();
    for (let at = id; at !== undefined; at = parent.get(at)) seen.add(keyOf(at));
    for (const key of seen) within.set(key, (within.get(key) ?? 0) + ms);
  });
  const total = [...self.values()].reduce((a, b) => a + b, 0);
  const top = (map, how) => {
    console.log(`where the page's time went during ${what} (${total.toFixed(0)} ms sampled, ${how}):`);
    for (const [key, ms] of [...map].sort((a, b) => b[1] - a[1]).slice(0, 20)) {
      console.log(`  ${ms.toFixed(1).padStart(8)} ms  ${key}`);
    }
  };
  top(self, 'by own time');
  top(within, 'with what each called');
}

// QUARN_BENCH_KEEP=1 keeps the generated database for the next run, which then skips generating.
const keep = process.env.QUARN_BENCH_KEEP === '1';

async function main() {
  const started = Date.now();
  const exists = sql('postgres', `SELECT 1 FROM pg_database WHERE datname = '${database}'`).length > 0;
  if (!keep || !exists) generateDatabase();
  const counted = sql(database, `SELECT (SELECT count(*) FROM pg_tables WHERE schemaname = 'public'),
    (SELECT count(*) FROM pg_constraint WHERE contype = 'f')`)[0];
  console.log(`database of ${counted[0]} tables and ${counted[1]} relationships ready in ` +
    `${((Date.now() - started) / 1000).toFixed(1)} s`);


  const q = await startQuarn('bench_diagram');
  try {
    const id = q.sql(`INSERT INTO quarn.connections (user_id, name, host, port, dbname, username)
      SELECT id, 'Big', '${cluster.host}', ${cluster.port}, '${database}', '${cluster.user}' FROM quarn.users RETURNING id`)[0][0];
    const page = await q.signedInPage({ viewport: { width: 1400, height: 900 } });
    const opened = await page.evaluate((id) => fetch('/api/open', {
      method: 'POST', headers: { 'Content-Type': 'application/json', 'X-QUARN': '1' },
      body: JSON.stringify({ id: Number(id), password: '' }),
    }).then((r) => r.json()), id);
    if (!opened.ok) throw new Error(opened.error);

    // First drawing: from navigation start until the frame after the designer has drawn (the
    // counts of all tables stand in the header; the boxes in sight are in the drawing).
    const firsts = [];
    for (let run = 0; run < 3; run++) {
      await page.addInitScript(({ tables }) => {
        const boxes = document.getElementsByClassName('box');
        const drawn = () => boxes.length > 0 && document.getElementById('where')?.textContent.includes(`${tables} tables`);
        const watch = () => {
          if (!drawn()) return requestAnimationFrame(watch);
          requestAnimationFrame(() => {
            const channel = new MessageChannel();
            channel.port1.onmessage = () => { window.firstDrawing = performance.now(); };
            channel.port2.postMessage(0);
          });
        };
        requestAnimationFrame(watch);
      }, { tables: TABLES });
      // A query item makes every run a new document (a hash change alone would not reload).
      await page.goto(`${q.url}/?run=${run}#/db/${id}`);
      await page.waitForFunction(() => window.firstDrawing, null, { timeout: 60000 });
      const figures = await page.evaluate(() => {
        const model = performance.getEntriesByType('resource').find((e) => e.name.includes('/api/model'));
        return {
          total: window.firstDrawing,
          model: model.responseEnd,
          modelWait: model.responseEnd - model.requestStart,
          elements: document.querySelector('svg.diagram').getElementsByTagName('*').length,
          lines: document.getElementsByClassName('rel').length,
          boxes: document.getElementsByClassName('box').length,
        };
      });
      firsts.push(figures);
    }
    const first = firsts.map((f) => f.total);
    const f = firsts[firsts.length - 1];
    console.log(`in sight after fitting: ${f.boxes} of ${TABLES} boxes, ${f.lines} lines, ${f.elements} SVG elements`);
    console.log(`first complete drawing after navigation: median ${median(first).toFixed(0)} ms ` +
      `(runs: ${first.map((t) => t.toFixed(0)).join(', ')}; goal ${FIRST_GOAL} ms, ratio ${(median(first) / FIRST_GOAL).toFixed(2)})`);
    console.log(`  of which the model answer arrived at ${f.model.toFixed(0)} ms (server ${f.modelWait.toFixed(0)} ms)` +
      `, drawing took ${(f.total - f.model).toFixed(0)} ms`);

    // Wheel zoom at the fitted view, the worst case: the most boxes and lines in sight.
    // Points are taken in the window onto the drawing (the canvas); the SVG element reaches beyond it.
    const zoom = await page.evaluate(`(async () => {
      const svg = document.querySelector('svg.diagram');
      const r = svg.parentElement.getBoundingClientRect();
      return (${FRAMES})(${STEPS}, (i) => svg.dispatchEvent(new WheelEvent('wheel', { deltaY: i % 20 < 10 ? -60 : 60,
        clientX: r.left + r.width / 2, clientY: r.top + r.height / 2, bubbles: true, cancelable: true })));
    })()`);
    const zoomScript = await page.evaluate(() => window.scriptTimes);

    // Single wheel steps, each followed by a rest: the time from the step until the frame that
    // shows the drawing laid out at the new view is done, and the longest gap between two frames
    // meanwhile (16.7 ms when every frame comes on time).
    const rests = await page.evaluate(`(async () => {
      const svg = document.querySelector('svg.diagram');
      const layer = document.querySelector('g.view');
      const r = svg.parentElement.getBoundingClientRect();
      const channel = new MessageChannel();
      const results = [];
      await new Promise((done) => setTimeout(done, 1000));
      for (let i = 0; i < ${RESTS}; i++) {
        const before = layer.getAttribute('transform');
        results.push(await new Promise((done) => requestAnimationFrame(() => {
          const t0 = performance.now();
          let last = t0;
          let gap = 0;
          svg.dispatchEvent(new WheelEvent('wheel', { deltaY: i % 10 < 5 ? -120 : 120,
            clientX: r.left + r.width / 2, clientY: r.top + r.height / 2, bubbles: true, cancelable: true }));
          const frame = () => {
            const now = performance.now();
            gap = Math.max(gap, now - last);
            last = now;
            if (layer.getAttribute('transform') === before) return requestAnimationFrame(frame);
            channel.port1.onmessage = () => {
              const total = performance.now() - t0;
              requestAnimationFrame(() => done({ total, gap: Math.max(gap, performance.now() - last) }));
            };
            channel.port2.postMessage(0);
          };
          requestAnimationFrame(frame);
        })));
      }
      return results;
    })()`);

    // Pan at the fitted view by dragging the background to and fro, up to 160 pixels away.
    const pan = await page.evaluate(`(async () => {
      const svg = document.querySelector('svg.diagram');
      const r = svg.parentElement.getBoundingClientRect();
      const pointer = (type, dx, dy) => new PointerEvent(type, { pointerId: 1, pointerType: 'mouse', isPrimary: true,
        button: 0, buttons: type === 'pointerup' ? 0 : 1, clientX: r.left + r.width / 2 + dx, clientY: r.top + r.height / 2 + dy,
        bubbles: true, composed: true });
      document.querySelector('.grid-bg').dispatchEvent(pointer('pointerdown', 0, 0));
      const frames = await (${FRAMES})(${STEPS}, (i) => {
        const d = i % 40 < 20 ? i % 20 + 1 : 19 - i % 20;
        svg.dispatchEvent(pointer('pointermove', 8 * d, 5 * d));
      });
      svg.dispatchEvent(pointer('pointerup', 0, 0));
      await new Promise((done) => setTimeout(done, 1000));
      return frames;
    })()`);
    const panScript = await page.evaluate(() => window.scriptTimes);

    // Pan the hub (table 1, first in the first column) into the corner by dragging the
    // background, zoom in to 1 about it, and drag it by its title.
    await page.evaluate(`(async () => {
      const svg = document.querySelector('svg.diagram');
      const r = svg.getBoundingClientRect();
      const w = svg.parentElement.getBoundingClientRect();
      const [x, y, k] = document.querySelector('g.view').getAttribute('transform').match(/-?[\\d.]+/g).map(Number);
      const pointer = (type, cx, cy) => new PointerEvent(type, { pointerId: 1, pointerType: 'mouse', isPrimary: true,
        button: 0, buttons: type === 'pointerup' ? 0 : 1, clientX: cx, clientY: cy, bubbles: true, composed: true });
      const from = [w.left + w.width / 2, w.top + w.height / 2];
      const to = [from[0] + (w.left + 60 - (r.left + 40 * k + x)), from[1] + (w.top + 60 - (r.top + 40 * k + y))];
      document.querySelector('.grid-bg').dispatchEvent(pointer('pointerdown', ...from));
      svg.dispatchEvent(pointer('pointermove', ...to));
      svg.dispatchEvent(pointer('pointerup', ...to));
      svg.dispatchEvent(new WheelEvent('wheel', { deltaY: -Math.log(1 / k) / 0.0015, clientX: w.left + 60, clientY: w.top + 60,
        bubbles: true, cancelable: true }));
    })()`);
    // The hub comes into the drawing once the wheel rests.
    await page.waitForSelector(`g.box[aria-label="${HUB}"]`);
    const hub = await page.$eval(`g.box[aria-label="${HUB}"]`, (n) => n.getBoundingClientRect().toJSON());

    const drag = await page.evaluate(`(async () => {
      const svg = document.querySelector('svg.diagram');
      const head = document.querySelector('g.box[aria-label="${HUB}"] .box-head');
      const r = head.getBoundingClientRect();
      const x = r.left + 20, y = r.top + 10;
      const event = (type, dx, dy) => new PointerEvent(type, { pointerId: 1, pointerType: 'mouse', isPrimary: true,
        button: 0, buttons: type === 'pointerup' ? 0 : 1, clientX: x + dx, clientY: y + dy, bubbles: true, composed: true });
      head.dispatchEvent(event('pointerdown', 0, 0));
      const frames = await (${FRAMES})(${STEPS}, (i) => svg.dispatchEvent(event('pointermove', 3 * (i + 1), 2 * ((i % 40) + 1))));
      svg.dispatchEvent(event('pointerup', 3 * ${STEPS}, 0));
      return frames;
    })()`);
    const dragScript = await page.evaluate(() => window.scriptTimes);

    // 200 edits of the hub in its table editor (Required of a field, on and off), then each undone
    // by Ctrl+Z, one a frame.
    // Selected by a press and release on its title (other boxes lie over it after the drag).
    await page.evaluate((hubName) => {
      const head = document.querySelector(`g.box[aria-label="${hubName}"] .box-head`);
      const r = head.getBoundingClientRect();
      const event = (type) => new PointerEvent(type, { pointerId: 1, pointerType: 'mouse', isPrimary: true, button: 0,
        buttons: type === 'pointerup' ? 0 : 1, clientX: r.left + 5, clientY: r.top + 5, bubbles: true, composed: true });
      head.dispatchEvent(event('pointerdown'));
      document.querySelector('svg.diagram').dispatchEvent(event('pointerup'));
    }, HUB);
    await page.locator('.table-editor').waitFor();
    await page.getByLabel('Name of field 2').click();
    const profiler = await startProfile(page);
    const edits = await page.evaluate(`(async () => {
      const box = document.querySelector('.field-properties [data-key="required"]');
      return (${FRAMES})(${EDITS}, () => box.click());
    })()`);
    const editScript = await page.evaluate(() => window.scriptTimes);
    const undos = await page.evaluate(`(async () => {
      const key = () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'z', ctrlKey: true, bubbles: true, cancelable: true }));
      return (${FRAMES})(${EDITS}, key);
    })()`);
    const undoScript = await page.evaluate(() => window.scriptTimes);
    await printProfile(profiler, 'the edits and their undo');
    // The search box: a table's name typed (the whole text at once) and Enter, one search a frame;
    // the frame ends with the table in view and its editor open.
    const SEARCHES = 20;
    const searches = await page.evaluate(`(async () => {
      const input = document.querySelector('.search-input');
      return (${FRAMES})(${SEARCHES}, (i) => {
        input.value = 't' + String(101 + i * 97).padStart(${String(TABLES).length}, '0');
        input.dispatchEvent(new Event('input', { bubbles: true }));
        input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
      });
    })()`);
    const searchScript = await page.evaluate(() => window.scriptTimes);
    const found = await page.$eval('.table-editor .table-name', (n) => n.value);
    const report = (what, xs) => console.log(`${what}: median ${median(xs).toFixed(2)} ms, 95th percentile ` +
      `${quantile(xs, 0.95).toFixed(2)} ms, max ${Math.max(...xs).toFixed(2)} ms over ${xs.length} frames ` +
      `(goal 8 / 16 ms, ratios ${(median(xs) / 8).toFixed(2)} / ${(quantile(xs, 0.95) / 16).toFixed(2)})`);
    report('wheel-zoom frame (fitted view)', zoom);
    report('  of which the event handler', zoomScript);
    const totals = rests.map((x) => x.total);
    const gaps = rests.map((x) => x.gap);
    console.log(`after a wheel step and a rest, drawn anew at the new view: median ${median(totals).toFixed(1)} ms, ` +
      `max ${Math.max(...totals).toFixed(1)} ms after the step; longest gap between frames meanwhile: ` +
      `median ${median(gaps).toFixed(1)} ms, max ${Math.max(...gaps).toFixed(1)} ms (over ${rests.length} steps)`);
    report('pan frame (fitted view)', pan);
    report('  of which the event handler', panScript);
    const hubLines = await page.$$eval('g.rel title', (ts, hubName) => ts.filter((t) => t.textContent.startsWith(`${hubName} →`)).length,
      HUB);
    console.log(`dragged box ${HUB} at ${hub.x.toFixed(0)},${hub.y.toFixed(0)} (zoom 1), ${hubLines} relationships`);
    report('drag frame', drag);
    report('  of which the event handler', dragScript);
    report(`edit frame (${EDITS} edits in the table editor)`, edits);
    report('  of which the event handler', editScript);
    console.log(`undo of ${EDITS} edits, one a frame: median ${median(undos).toFixed(1)} ms, max ` +
      `${Math.max(...undos).toFixed(1)} ms (goal: no frame over 50 ms, ratio ${(Math.max(...undos) / 50).toFixed(2)})`);
    console.log(`  of which the event handler: median ${median(undoScript).toFixed(1)} ms, max ${Math.max(...undoScript).toFixed(1)} ms`);
    console.log(`search among ${TABLES} tables, found and zoomed to (last: ${found}): median ${median(searches).toFixed(1)} ms, ` +
      `max ${Math.max(...searches).toFixed(1)} ms over ${SEARCHES} searches (goal 100 ms, ratio ${(Math.max(...searches) / 100).toFixed(2)})`);
    console.log(`  of which the event handler: median ${median(searchScript).toFixed(1)} ms, max ${Math.max(...searchScript).toFixed(1)} ms`);
    if (q.problems.length) console.log('problems in the page:\n' + q.problems.join('\n'));
  } finally {
    q.problems.length = 0;
    await q.stop();
    if (!keep) dropDatabase(database);
  }
}

await main();
