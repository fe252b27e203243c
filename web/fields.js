// Fields in the words of desktop-database users: the kinds of field and the PostgreSQL type each
// one sets, the family of a type for matching related fields, and default values and validation
// rules as people type and read them. Pure functions of plain values; nothing here touches the page.

// Kind → the type it sets, given the column as it is (for the sizes and the Date/Time choice).
const KIND_TYPES = {
  'AutoNumber': () => 'integer',
  'AutoNumber (large)': () => 'bigint',
  'Short Text': (c) => `character varying(${c.length})`,
  'Long Text': () => 'text',
  'Number': () => 'integer',
  'Large Number': () => 'bigint',
  'Number (decimal)': () => 'double precision',
  'Decimal': (c) => `numeric(${c.precision},${c.scale})`,
  'Currency': () => 'numeric(19,4)',
  'Date/Time': (c) => (c.type?.startsWith('timestamp') ? c.type : 'timestamp with time zone'),
  'Date': () => 'date',
  'Yes/No': () => 'boolean',
  'Attachment (bytes)': () => 'bytea',
  'Other…': (c) => c.type,
};

export const KINDS = Object.keys(KIND_TYPES);
const NUMERIC = new Set(['Number', 'Large Number', 'Number (decimal)', 'Decimal', 'Currency']);
const AUTO = new Set(['AutoNumber', 'AutoNumber (large)']);

export const MAX_LENGTH = 10485760;  // PostgreSQL's limit for character varying
export const MAX_PRECISION = 1000;   // and for numeric

export const kindOf = (c) => (KINDS.includes(c.accessType) ? c.accessType : 'Other…');
export const isNumericKind = (kind) => NUMERIC.has(kind);
export const isAutoKind = (kind) => AUTO.has(kind);

// Gives a column a kind: sizes it lacks get their usual values, its type follows, and an
// AutoNumber always has a value and no default of its own.
// A default the new kind cannot hold is cleared rather than left for the database to refuse;
// the returned text says so ('' when the default stayed).
const DATE_KINDS = new Set(['Date/Time', 'Date', 'Short Text', 'Long Text', 'Other…']);
export function setKind(c, kind) {
  const shown = showDefault(c.default);
  const clock = shown === 'Now()' || shown === 'Date()';
  const unfit = shown !== '' && !shown.startsWith('=') && !isAutoKind(kind)
    && (clock ? !DATE_KINDS.has(kind) : !!storeDefault(shown, kind).error);
  if (unfit) c.default = '';
  if (kind === 'Decimal' && !c.precision) {
    c.precision = 18;
    c.scale = 2;
  }
  if (kind === 'Short Text' && !c.length) c.length = 255;
  c.type = KIND_TYPES[kind](c);
  c.accessType = kind === 'Other…' ? c.type : kind;
  c.autoNumber = isAutoKind(kind);
  if (c.autoNumber) {
    c.nullable = false;
    c.default = '';
  }
  return unfit ? `The default value ${shown} was cleared: a ${kind} field cannot hold it.` : '';
}

// The type again after a size of a Short Text or Decimal field changed.
export function retype(c) {
  c.type = KIND_TYPES[kindOf(c)](c);
}

// Which fields may be related: whole numbers go together whatever their size, and so do texts,
// decimals and date-times.
export function family(type) {
  const t = type ?? '';
  if (t === 'integer' || t === 'bigint' || t === 'smallint') return 'whole number';
  if (/^(character varying|character|text)\b/.test(t)) return 'text';
  if (/^numeric\b/.test(t)) return 'decimal';
  if (/^timestamp\b/.test(t)) return 'date/time';
  return t;
}

const NUMBER = /^-?\d+(\.\d+)?$/;
const CAST = String.raw`::[A-Za-z0-9_ ]+(\(\s*\d+\s*(,\s*\d+\s*)?\))?`;
const QUOTED = new RegExp(String.raw`^'((?:[^']|'')*)'(?:${CAST})*$`);
const NUMBER_IN_PARENS = new RegExp(String.raw`^\((-?\d+(?:\.\d+)?)\)(?:${CAST})?$`);

// A stored default expression as people read it: text without its quotes and casts, numbers,
// Yes/No, Now() and Date(); anything else as "=expression".
export function showDefault(expression) {
  const e = (expression ?? '').trim();
  if (e === '') return '';
  let m = QUOTED.exec(e);
  if (m) return m[1].replaceAll("''", "'");
  if (NUMBER.test(e)) return e;
  m = NUMBER_IN_PARENS.exec(e);
  if (m) return m[1];
  if (e === 'true') return 'Yes';
  if (e === 'false') return 'No';
  if (/^(now\(\)|current_timestamp)$/i.test(e)) return 'Now()';
  if (/^current_date$/i.test(e)) return 'Date()';
  return '=' + e;
}

const YES = new Set(['yes', 'true', 'on', '-1']);
const NO = new Set(['no', 'false', 'off', '0']);
const TYPED_NUMBER = /^-?(\d+(\.\d*)?|\.\d+)$/;

// What people typed as a default, as the expression to store: {value} or {error}.
export function storeDefault(typed, kind) {
  const text = (typed ?? '').trim();
  if (text === '') return { value: '' };
  if (text.startsWith('=')) return { value: text.slice(1).trim() };
  if (/^now\(\)$/i.test(text)) return { value: 'now()' };
  if (/^date\(\)$/i.test(text)) return { value: 'CURRENT_DATE' };
  if (kind === 'Yes/No') {
    const word = text.toLowerCase();
    if (YES.has(word)) return { value: 'true' };
    if (NO.has(word)) return { value: 'false' };
    return { error: 'A Yes/No default is Yes or No.' };
  }
  if (isNumericKind(kind)) {
    return TYPED_NUMBER.test(text) ? { value: text } : { error: `${text} is not a number.` };
  }
  return { value: quoteLiteral(text) };
}

export const quoteLiteral = (text) => "'" + text.replaceAll("'", "''") + "'";
export const quoteIdent = (name) => '"' + name.replaceAll('"', '""') + '"';

// True when the opening parenthesis at the start closes only at the very end (quotes respected).
function wrapped(text) {
  if (!text.startsWith('(') || !text.endsWith(')')) return false;
  let depth = 0;
  let quote = null;
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (quote) {
      if (ch === quote) quote = null;
    } else if (ch === "'" || ch === '"') {
      quote = ch;
    } else if (ch === '(') {
      depth++;
    } else if (ch === ')') {
      depth--;
      if (depth === 0 && i < text.length - 1) return false;
    }
  }
  return depth === 0;
}

// An expression without the parentheses that PostgreSQL wraps around conditions.
export function unwrap(expression) {
  let e = (expression ?? '').trim();
  while (wrapped(e)) e = e.slice(1, -1).trim();
  return e;
}

const OPERATOR = /^(>=|<=|<>|!=|=|>|<|(between|like|ilike|not|is)\b|in\s*\()/i;

// A field's rule as people read it: ">= 0" for "Qty" >= 0.
export function showRule(expression, fieldName) {
  const e = unwrap(expression);
  for (const name of [quoteIdent(fieldName), fieldName]) {
    if (e.startsWith(name + ' ') && OPERATOR.test(e.slice(name.length + 1))) return e.slice(name.length + 1);
  }
  return e;
}

// What people typed as a field's rule, as the expression to store ('' removes the rule): a rule
// that starts with an operator is about the field itself.
export function storeRule(typed, fieldName) {
  const text = (typed ?? '').trim();
  if (text === '') return '';
  return OPERATOR.test(text) ? `${quoteIdent(fieldName)} ${text}` : text;
}

// What an index known only by its definition does, without "CREATE [UNIQUE] INDEX name ON table
// [USING method]".
const IDENT = String.raw`(?:"(?:[^"]|"")*"|[^\s."]+)`;
const INDEX_HEAD = new RegExp(String.raw`^CREATE\s+(?:UNIQUE\s+)?INDEX\s+(?:CONCURRENTLY\s+)?(?:IF\s+NOT\s+EXISTS\s+)?` +
  String.raw`${IDENT}(?:\.${IDENT})?\s+ON\s+(?:ONLY\s+)?${IDENT}(?:\.${IDENT})?(?:\s+USING\s+\S+)?\s*`, 'i');
export const indexBody = (definition) => (definition ?? '').replace(INDEX_HEAD, '');

// The table's name as people see it: without the schema when that is "public".
export const label = (t) => (t.schema === 'public' ? t.name : `${t.schema}.${t.name}`);

// "an" before a vowel letter, "a" otherwise.
export const article = (word) => (/^[aeiou]/i.test(word) ? 'an' : 'a');

// Names of a table's columns by id, joined.
export const columnNames = (t, ids, between = ', ') =>
  ids.map((id) => t.columns.find((c) => c.id === id)?.name ?? '?').join(between);
