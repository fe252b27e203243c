// Times a cheap signed-in request (GET /api/connections) with no import running and while an
// import copies the 300,000 rows of big.mdb, on the same server: the server copies in steps on
// its one thread, and this shows how long other requests wait between two steps.
// Usage: node import-answers.mjs BASE_URL COOKIE PG_SOCKET PG_PORT DBNAME FILE
import { readFile } from 'node:fs/promises';

const [base, cookie, host, port, dbname, file] = process.argv.slice(2);
const headers = { 'x-quarn': '1', cookie };

async function call(path, body, extra = {}) {
  const init = body === undefined ? { headers } : {
    method: 'POST',
    headers: { ...headers, 'content-type': 'application/json', ...extra },
    body: extra['content-type'] ? body : JSON.stringify(body),
  };
  const reply = await fetch(base + path, init);
  const json = await reply.json().catch(() => ({}));
  if (!reply.ok) throw new Error(`${path}: ${reply.status} ${JSON.stringify(json)}`);
  return json;
}

async function timed() {
  const start = performance.now();
  await call('/api/connections');
  return performance.now() - start;
}

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const { id } = await call('/api/connections/save', { name: dbname, host, port: Number(port), dbname, username: 'postgres' });
await call('/api/open', { id, password: '' });
const { token } = await call('/api/import/upload', await readFile(file),
  { 'content-type': 'application/octet-stream', 'x-file-name': 'big.mdb' });
const request = { connection: id, token, tables: ['Measurements', 'Stations'], data: true };
const { hash } = await call('/api/import/plan', request);

const idle = [];
for (let i = 0; i < 21; i += 1) { idle.push(await timed()); await sleep(20); }

const started = performance.now();
const { job } = await call('/api/import/apply', { ...request, hash });
const during = [];
for (;;) {
  const state = await call(`/api/import/progress?job=${job}`);
  if (state.done) {
    if (!state.ok) throw new Error(`the import failed: ${JSON.stringify(state)}`);
    break;
  }
  if (state.copied > 0) during.push(await timed());
  await sleep(50);
}
const seconds = (performance.now() - started) / 1000;
const ms = (value) => `${value.toFixed(1).padStart(8)} ms`;
console.log(`GET /api/connections while big.mdb is imported (${seconds.toFixed(2)} s, ${during.length} answers during the copy)`);
console.log(`  ${'median, no import running'.padEnd(34)} ${ms(median(idle))}`);
console.log(`  ${'median, during the copy'.padEnd(34)} ${ms(median(during))}  added ${(median(during) - median(idle)).toFixed(1)} ms`);
console.log(`  ${'slowest, during the copy'.padEnd(34)} ${ms(Math.max(...during))}`);
console.log('  goal: the copy adds under 200 ms to the median answer');
