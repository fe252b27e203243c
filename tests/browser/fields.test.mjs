// Defaults, validation rules, kinds and type families as the table editor translates them, run in
// node against the client's own module (it touches no page).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const source = process.env.QUARN_SOURCE_DIR ?? join(import.meta.dirname, '..', '..');
const f = await import(pathToFileURL(join(source, 'web', 'fields.js')).href);

test('stored defaults are shown as people type them', () => {
  const rows = [
    ['', ''],
    ["'O''Brien'::character varying", "O'Brien"],
    ["'2024-01-31'::date", '2024-01-31'],
    ["'x'::character varying(20)::text", 'x'],
    ["'a b'::numeric(10, 2)", 'a b'],
    ['42', '42'],
    ['-3.25', '-3.25'],
    ['(-5)', '-5'],
    ['(-1.5)::numeric', '-1.5'],
    ['true', 'Yes'],
    ['false', 'No'],
    ['now()', 'Now()'],
    ['CURRENT_TIMESTAMP', 'Now()'],
    ['current_date', 'Date()'],
    ["nextval('t_id_seq'::regclass)", "=nextval('t_id_seq'::regclass)"],
    ["'a'::text || 'b'::text", "='a'::text || 'b'::text"],
  ];
  for (const [stored, shown] of rows) assert.equal(f.showDefault(stored), shown, stored);
});

test('typed defaults are stored as expressions, or refused with the message', () => {
  const rows = [
    ['', 'Short Text', { value: '' }],
    ['  = lower(\'X\') ', 'Short Text', { value: "lower('X')" }],
    ['NOW()', 'Date/Time', { value: 'now()' }],
    ['date()', 'Date', { value: 'CURRENT_DATE' }],
    ['-1', 'Yes/No', { value: 'true' }],
    ['On', 'Yes/No', { value: 'true' }],
    ['0', 'Yes/No', { value: 'false' }],
    ['NO', 'Yes/No', { value: 'false' }],
    ['maybe', 'Yes/No', { error: 'A Yes/No default is Yes or No.' }],
    ['12.50', 'Currency', { value: '12.50' }],
    ['-7', 'Number', { value: '-7' }],
    ['twelve', 'Decimal', { error: 'twelve is not a number.' }],
    ["O'Brien", 'Short Text', { value: "'O''Brien'" }],
    ['12', 'Short Text', { value: "'12'" }],
  ];
  for (const [typed, kind, stored] of rows) assert.deepEqual(f.storeDefault(typed, kind), stored, `${typed} as ${kind}`);
  // What is stored reads back as what was meant.
  assert.equal(f.showDefault(f.storeDefault("O'Brien", 'Short Text').value), "O'Brien");
});

test('field rules: stored with the quoted name, shown without it and without wrapping parentheses', () => {
  assert.equal(f.storeRule('>= 0', 'Qty'), '"Qty" >= 0');
  assert.equal(f.storeRule('between 1 and 9', 'Say "hi"'), '"Say ""hi""" between 1 and 9');
  assert.equal(f.storeRule('  ', 'Qty'), '');
  assert.equal(f.storeRule('"Qty" < "Max"', 'Qty'), '"Qty" < "Max"');
  const shown = [
    ['("Qty" >= 0)', 'Qty', '>= 0'],
    ['(("Qty" >= 0))', 'Qty', '>= 0'],
    ['(qty <> 0)', 'qty', '<> 0'],
    ['("Qty" IN (1, 2))', 'Qty', 'IN (1, 2)'],
    ['("Name" ~~ \'A%\'::text)', 'Name', '"Name" ~~ \'A%\'::text'],
    ['((a > 0) AND (b > 0))', 'a', '(a > 0) AND (b > 0)'],
    ['("Qtyx" >= 0)', 'Qty', '"Qtyx" >= 0'],
    ['(\'(\' <> "Qty")', 'Qty', '\'(\' <> "Qty"'],
  ];
  for (const [expression, name, text] of shown) assert.equal(f.showRule(expression, name), text, expression);
});

test('kinds set types, sizes and AutoNumber rules', () => {
  const c = { type: 'integer', accessType: 'Number', nullable: true, default: '5' };
  f.setKind(c, 'Decimal');
  assert.equal(c.type, 'numeric(18,2)');
  f.setKind(c, 'Short Text');
  assert.equal(c.type, 'character varying(255)');
  assert.equal(c.accessType, 'Short Text');
  c.length = 40;
  f.retype(c);
  assert.equal(c.type, 'character varying(40)');
  f.setKind(c, 'AutoNumber (large)');
  assert.deepEqual([c.type, c.autoNumber, c.nullable, c.default], ['bigint', true, false, '']);
  f.setKind(c, 'Date/Time');
  assert.equal(c.type, 'timestamp with time zone');
  c.type = 'timestamp without time zone';
  f.setKind(c, 'Date/Time');
  assert.equal(c.type, 'timestamp without time zone');
  c.type = 'uuid';
  f.setKind(c, 'Other…');
  assert.deepEqual([c.type, c.accessType, c.autoNumber], ['uuid', 'uuid', false]);
  assert.equal(f.kindOf({ accessType: 'jsonb' }), 'Other…');
});

test('type families decide which fields may be related', () => {
  const rows = [
    ['integer', 'whole number'], ['bigint', 'whole number'], ['smallint', 'whole number'],
    ['character varying(20)', 'text'], ['character(3)', 'text'], ['text', 'text'],
    ['numeric(19,4)', 'decimal'], ['numeric', 'decimal'],
    ['timestamp with time zone', 'date/time'], ['date', 'date'], ['uuid', 'uuid'], ['integer[]', 'integer[]'],
  ];
  for (const [type, family] of rows) assert.equal(f.family(type), family, type);
});

test('an index known by its definition shows what it does', () => {
  assert.equal(f.indexBody('CREATE UNIQUE INDEX "big idx" ON public."Order lines" USING btree (lower(name))'), '(lower(name))');
  assert.equal(f.indexBody('CREATE INDEX t_x ON s.t USING gin (tags) WHERE (x > 0)'), '(tags) WHERE (x > 0)');
});

test('a change of kind clears a default the new kind cannot hold, and says so', () => {
  const rows = [
    // stored default, from kind, to kind, default after, note
    ['CURRENT_DATE', 'Date', 'Yes/No', '', 'The default value Date() was cleared: a Yes/No field cannot hold it.'],
    ['now()', 'Date/Time', 'Number', '', 'The default value Now() was cleared: a Number field cannot hold it.'],
    ['now()', 'Date/Time', 'Long Text', 'now()', ''],
    ['now()', 'Date/Time', 'Date', 'now()', ''],
    ["'abc'::character varying", 'Short Text', 'Currency', '', 'The default value abc was cleared: a Currency field cannot hold it.'],
    ['5', 'Number', 'Yes/No', '', 'The default value 5 was cleared: a Yes/No field cannot hold it.'],
    ['5', 'Number', 'Decimal', '5', ''],
    ['true', 'Yes/No', 'Number', '', 'The default value Yes was cleared: a Number field cannot hold it.'],
    ['true', 'Yes/No', 'Short Text', 'true', ''],
    ["(lower('X'))", 'Short Text', 'Number', "(lower('X'))", ''],
    ['', 'Short Text', 'Yes/No', '', ''],
  ];
  for (const [stored, from, to, after, note] of rows) {
    const c = { type: '', default: stored, nullable: true, length: 20 };
    f.setKind(c, from);
    c.default = stored;
    assert.equal(f.setKind(c, to), note, `${stored}: ${from} → ${to}`);
    assert.equal(c.default, after, `${stored}: ${from} → ${to}`);
  }
});

test('names PostgreSQL would refuse are found with the message shown at the field', async () => {
  const n = await import(pathToFileURL(join(source, 'web', 'names.js')).href);
  const table = (id, name, columns, schema = 'public') => ({ id, name, schema, columns: columns.map((c, i) => ({ id: `${id}.${i}`, name: c })) });
  const long = 'é'.repeat(32);  // 64 bytes in 32 characters
  const design = {
    tables: [
      table('a', 'Invoices', ['id', '', 'Amount', 'Amount', ' note', long, 'a'.repeat(63)]),
      table('b', 'invoices', ['id']),
      table('c', 'Invoices', ['id'], 'sales'),
      table('d', 'Invoices', ['id', 'x"; DROP TABLE t; --']),
      table('e', '', ['id']),
    ],
  };
  assert.deepEqual(n.nameProblems(design).map((p) => [p.table, p.key, p.message]), [
    ['a', 'table-name', 'Two tables are called Invoices.'],
    ['a', 'name-a.1', 'A field needs a name.'],
    ['a', 'name-a.2', 'Invoices has two fields called Amount.'],
    ['a', 'name-a.3', 'Invoices has two fields called Amount.'],
    ['a', 'name-a.4', 'The name “ note” starts or ends with a space.'],
    ['a', `name-a.5`, `The name “${long}” is too long: PostgreSQL allows 63 bytes.`],
    ['d', 'table-name', 'Two tables are called Invoices.'],
    ['e', 'table-name', 'A table needs a name.'],
  ]);
  assert.equal(n.bytes(long), 64);
});

test('the database\'s own words are put plainly; texts no pattern knows pass as they are', async () => {
  const p = await import(pathToFileURL(join(source, 'web', 'plain.js')).href);
  const rows = [
    ['password authentication failed for user "ada"', 'The database server refused the user ada or its password.'],
    ['connection to server at "10.0.0.1", port 5432 failed: Connection refused', 'The database server could not be reached. Check its name and port, and that it is running.'],
    ['database "shop" does not exist', 'There is no database called shop on that server.'],
    ['invalid input syntax for type integer: "12a"', 'The value “12a” cannot be stored as a whole number.'],
    ['column "zero" does not exist', 'There is no field called zero.'],
    ['cannot cast type date to boolean', 'A date cannot be turned into Yes or No directly.'],
    ['new row for relation "t" violates check constraint "t_qty_check"', 'Some rows break the validation rule t_qty_check.'],
    ['The table t needs at least one field.', null],
    ['', null],
  ];
  for (const [text, plain] of rows) assert.equal(p.plainWords(text), plain, text);
});
