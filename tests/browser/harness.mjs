// Shared harness of the browser tests: a fresh application database in the test cluster, a quarn
// server on a free port with its own configuration and first sign-in, and Debian's Chromium driven
// by playwright-core. Every test file starts its own server with a database name of its own, so
// files may run side by side.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium } from 'playwright-core';

const env = process.env;
export const cluster = {
  host: env.QUARN_TEST_PGHOST,
  port: Number(env.QUARN_TEST_PGPORT || 5432),
  user: env.QUARN_TEST_PGUSER || 'postgres',
};

function missingHarness() {
  if (!cluster.host) return 'no test cluster: run scripts/test.sh';
  if (!env.QUARN_BIN) return 'QUARN_BIN is not set: run the tests through ctest';
  if (!existsSync(env.QUARN_BIN)) return `no server program at ${env.QUARN_BIN}`;
  return false;
}

// Why the browser tests cannot run here, or false when they can. Test files pass it as
// `{ skip: skipReason() }` (node's test runner skips on null too, hence false). With the
// environment variable CI set, a missing harness fails the file instead, so that a broken
// harness cannot pass by skipping everything.
export function skipReason() {
  const reason = missingHarness();
  if (reason && env.CI) throw new Error(`${reason} (CI is set, so this fails instead of skipping)`);
  return reason;
}

// Screenshots and server logs go here; ctest sets QUARN_TEST_OUTPUT to a folder of the build tree.
export const outputDir = resolve(env.QUARN_TEST_OUTPUT || 'browser-output');

// Runs SQL in a database of the test cluster as the superuser and returns the rows as arrays of
// texts (NULL as null). Several statements may be given; the rows of the last one are returned.
export function sql(database, text) {
  const out = execFileSync('psql', [
    '-X', '-q', '-A', '-t', '-v', 'ON_ERROR_STOP=1', '-F', '\x1f', '-R', '\x1e', '-P', 'null=\x1d',
    '-h', cluster.host, '-p', String(cluster.port), '-U', cluster.user, '-d', database, '-c', text,
  ], { encoding: 'utf8', env: { ...env, PGOPTIONS: '-c client_min_messages=warning' } });
  const body = out.replace(/\n$/, '');
  if (body === '') return [];
  return body.split('\x1e').map((row) => row.replace(/^\n/, '').split('\x1f')
    .map((v) => (v === '\x1d' ? null : v)));
}

function quoteIdent(name) {
  return '"' + name.replaceAll('"', '""') + '"';
}

function quoteLiteral(text) {
  return "'" + text.replaceAll("'", "''") + "'";
}

// Drops and creates a database (owned by `owner` when given).
export function freshDatabase(name, owner) {
  sql('postgres', `DROP DATABASE IF EXISTS ${quoteIdent(name)} WITH (FORCE)`);
  sql('postgres', `CREATE DATABASE ${quoteIdent(name)}` + (owner ? ` OWNER ${quoteIdent(owner)}` : ''));
}

export function dropDatabase(name) {
  sql('postgres', `DROP DATABASE IF EXISTS ${quoteIdent(name)} WITH (FORCE)`);
}

// A login role with a password (created, or given the password again when it exists). Over TCP
// the test cluster asks for it; over its socket it trusts everyone.
export function passwordRole(name, password) {
  const exists = sql('postgres', `SELECT 1 FROM pg_roles WHERE rolname = ${quoteLiteral(name)}`).length > 0;
  sql('postgres', `${exists ? 'ALTER' : 'CREATE'} ROLE ${quoteIdent(name)} LOGIN PASSWORD ${quoteLiteral(password)}`);
}

export function freePort() {
  return new Promise((done, fail) => {
    const probe = createServer();
    probe.once('error', fail);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => done(port));
    });
  });
}

// Runs quarn with a command such as --add-user; the password goes in on standard input.
export function quarnCommand(config, args, input) {
  return execFileSync(env.QUARN_BIN, ['-c', config, ...args],
    { input: input + '\n', encoding: 'utf8', stdio: ['pipe', 'pipe', 'pipe'] });
}

// Starts everything for one test file:
//   const q = await startQuarn('shell');
//   const page = await q.signedInPage();
//   ... q.sql('SELECT ...') ... await q.stop();
// `database` names the application database (prefixed "browser_"); `users` are the sign-ins made
// with --add-user before the server starts (the first is `q.user`).
export async function startQuarn(name, {
  users = [{ name: 'ada', password: 'correct horse battery' }],
  config = [],
} = {}) {
  const database = `browser_${name}`;
  freshDatabase(database);
  const dir = mkdtempSync(join(tmpdir(), `quarn-browser-${name}-`));
  const port = await freePort();
  const ini = join(dir, 'quarnel.ini');
  writeFileSync(ini, [
    '[database]', `host=${cluster.host}`, `port=${cluster.port}`, `name=${database}`, `user=${cluster.user}`,
    '[web]', `port=${port}`, 'secure_cookie=false',
    ...config, '',
  ].join('\n'));
  for (const user of users) quarnCommand(ini, ['--add-user', user.name], user.password);

  const server = await launchServer(ini, port);
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    // Nothing but the server under test: no name lookups, no background services.
    args: [
      '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
      '--no-proxy-server',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-domain-reliability',
      '--disable-sync',
      '--no-first-run',
      '--disable-features=Translate,OptimizationHints,MediaRouter,AutofillServerCommunication',
    ],
  });

  const q = {
    url: `http://127.0.0.1:${port}`,
    port,
    database,
    config: ini,
    user: users[0],
    users,
    browser,
    server,
    sql: (text) => sql(database, text),
    // Saves a connection of the first sign-in to a database of the test cluster; returns its id.
    addConnection: (label, dbname) => sql(database, `INSERT INTO quarn.connections (user_id, name, host, port, dbname, username)
      SELECT id, ${quoteLiteral(label)}, ${quoteLiteral(cluster.host)}, ${cluster.port}, ${quoteLiteral(dbname)},
        ${quoteLiteral(cluster.user)} FROM quarn.users WHERE username = ${quoteLiteral(users[0].name)} RETURNING id`)[0][0],
    log: () => server.log.join(''),
    // Script errors, refusals by the Content-Security-Policy and requests to anywhere but the
    // server, from every page; stop() fails the test file when there are any.
    problems: [],

    // A new browser window of its own (own cookies), at 1200 × 800 unless told otherwise.
    async newPage(options = {}) {
      const context = await browser.newContext({ viewport: { width: 1200, height: 800 }, ...options });
      context.setDefaultTimeout(10000);
      const page = await context.newPage();
      watchForProblems(page, q);
      return page;
    },

    // Signs in through the sign-in page and waits for the start screen.
    async signIn(page, user = users[0]) {
      await page.goto(q.url + '/login');
      await page.getByLabel('Name').fill(user.name);
      await page.getByLabel('Password').fill(user.password);
      await page.getByRole('button', { name: 'Sign in' }).click();
      await page.waitForURL(q.url + '/');
      await page.locator('#user').filter({ hasText: user.name }).waitFor();
      return page;
    },

    async signedInPage(options = {}, user = users[0]) {
      return q.signIn(await q.newPage(options), user);
    },

    // Saves a screenshot under the output folder and returns its path.
    async screenshot(page, file) {
      mkdirSync(outputDir, { recursive: true });
      const path = join(outputDir, file.endsWith('.png') ? file : file + '.png');
      await page.screenshot({ path, fullPage: true });
      return path;
    },

    async stop() {
      await browser.close().catch(() => {});
      await server.stop();
      mkdirSync(outputDir, { recursive: true });
      writeFileSync(join(outputDir, `${database}.log`), q.log());
      rmSync(dir, { recursive: true, force: true });
      dropDatabase(database);
      if (q.problems.length) throw new Error('problems in the pages:\n' + q.problems.join('\n'));
    },
  };
  return q;
}

// Inputs, menus and text areas on the page that have no label (neither a <label> nor aria-label),
// described by their name, id or placeholder.
export function unlabelledInputs(page) {
  return page.$$eval('input:not([type=hidden]):not([hidden]), select, textarea', (nodes) => nodes
    .filter((n) => n.labels.length === 0 && !n.getAttribute('aria-label'))
    .map((n) => n.name || n.id || n.placeholder || n.outerHTML));
}

// Presses the mouse in the middle of one locator, moves to the middle of another in a few steps and
// lets go there, as a user drags a field onto another.
export async function dragOnto(page, from, to) {
  const a = await from.boundingBox();
  const b = await to.boundingBox();
  await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
  await page.mouse.down();
  await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2, { steps: 8 });
  await page.mouse.up();
}

function watchForProblems(page, q) {
  page.on('pageerror', (e) => {
    // api() stops its caller with this error after a 401, on purpose.
    if (e.message !== 'signed out') q.problems.push(`script error: ${e.message}`);
  });
  page.on('console', (m) => {
    if (/Content.Security.Policy/i.test(m.text())) q.problems.push(`refused: ${m.text()}`);
  });
  page.on('request', (r) => {
    const url = r.url();
    if (!url.startsWith(q.url + '/') && !/^(data|blob):/.test(url)) q.problems.push(`request to ${url}`);
  });
}

// Starts quarn and waits for its "quarn ... on http://..." line.
function launchServer(ini, port) {
  const child = spawn(env.QUARN_BIN, ['-c', ini], { stdio: ['ignore', 'pipe', 'pipe'] });
  const log = [];
  const exited = new Promise((done) => child.once('exit', done));
  return new Promise((done, fail) => {
    const timer = setTimeout(() => fail(new Error('quarn did not start:\n' + log.join(''))), 20000);
    const watch = (chunk) => {
      log.push(chunk.toString());
      if (log.join('').includes(`on http://127.0.0.1:${port}`)) {
        clearTimeout(timer);
        done({
          log,
          async stop() {
            if (child.exitCode === null) child.kill('SIGTERM');
            await exited;
          },
        });
      }
    };
    child.stdout.on('data', watch);
    child.stderr.on('data', watch);
    child.once('exit', (code) => {
      clearTimeout(timer);
      fail(new Error(`quarn exited with ${code}:\n` + log.join('')));
    });
  });
}

// The accessibility faults axe-core finds in what the page shows now (WCAG A and AA, best
// practices included), as lines "rule: what is wrong (where)"; empty when there are none. The
// checker goes in through the debugging protocol, which the page's Content-Security-Policy
// does not govern.
const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
export async function accessibilityFaults(page) {
  if (!await page.evaluate(() => typeof window.axe === 'object')) await page.evaluate(axeSource);
  const violations = await page.evaluate(() => window.axe.run(document, {
    runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice'] },
  }).then((r) => r.violations.map((v) => ({ id: v.id, help: v.help, nodes: v.nodes.map((n) => n.target.join(' ')) }))));
  return violations.map((v) => `${v.id}: ${v.help} (${v.nodes.slice(0, 5).join(', ')})`);
}

// The two windows the designer is checked in: wide and light, small and dark.
export const WINDOWS = [
  { width: 1440, height: 900, colorScheme: 'light' },
  { width: 1024, height: 700, colorScheme: 'dark' },
];

// Opens a saved connection from the start screen (the test cluster trusts its socket).
export async function openConnection(page, name) {
  const row = page.locator('li.connection').filter({ has: page.locator('b', { hasText: new RegExp(`^${name}$`) }) });
  await row.waitFor();
  const password = page.getByLabel(`Password for ${name}`);
  if (await password.count()) await password.fill('any');
  await row.getByRole('button', { name: 'Open' }).click();
}

// A signed-in page of the window's size and colour scheme with the connection's designer open and
// its first table drawn.
export async function designerPage(q, window, name = 'Shop') {
  const page = await q.signedInPage({ viewport: { width: window.width, height: window.height }, colorScheme: window.colorScheme });
  await openConnection(page, name);
  await page.locator('svg.diagram g.box').first().waitFor();
  return page;
}
