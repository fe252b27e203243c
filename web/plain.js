// PostgreSQL's and mdbtools' own texts put in plain words: the plain sentence first, the original
// under "Details" for whoever needs it (or has to pass it on). A text no pattern knows is shown
// as it came.
import { el } from './dom.js';

const TYPE_WORDS = {
  integer: 'a whole number', bigint: 'a whole number', smallint: 'a whole number', numeric: 'a number',
  'double precision': 'a number', real: 'a number', boolean: 'Yes or No', date: 'a date',
  'timestamp with time zone': 'a date and time', 'timestamp without time zone': 'a date and time', uuid: 'an identifier',
};
const typeWords = (t) => TYPE_WORDS[t] ?? t;

// [pattern, plain words from the match]; the first that matches wins.
const RULES = [
  [/password authentication failed for user "([^"]*)"/, (m) => `The database server refused the user ${m[1]} or its password.`],
  [/database "([^"]*)" does not exist/, (m) => `There is no database called ${m[1]} on that server.`],
  [/role "([^"]*)" does not exist/, (m) => `The database server has no user called ${m[1]}.`],
  [/could not translate host name "([^"]*)"/, (m) => `No server called ${m[1]} could be found.`],
  [/no pg_hba\.conf entry/, () => 'The database server does not let this user reach this database from here.'],
  [/Connection refused|No such file or directory|timeout expired|could not connect to server|connection to server .* failed/,
    () => 'The database server could not be reached. Check its name and port, and that it is running.'],
  [/invalid input syntax for type ([a-z ]+): "(.*)"/, (m) => `The value “${m[2]}” cannot be stored as ${typeWords(m[1])}.`],
  [/column "([^"]+)"(?: of relation "([^"]+)")? does not exist/, (m) => `There is no field called ${m[1]}${m[2] ? ` in ${m[2]}` : ''}.`],
  [/cannot cast type ([a-z ]+) to ([a-z ]+)/, (m) => `${typeWords(m[1])} cannot be turned into ${typeWords(m[2])} directly.`.replace(/^./, (c) => c.toUpperCase())],
  [/violates check constraint "([^"]+)"/, (m) => `Some rows break the validation rule ${m[1]}.`],
  [/violates foreign key constraint "([^"]+)"/, (m) => `Some rows have no matching row in the related table (relationship ${m[1]}).`],
  [/null value in column "([^"]+)".*violates not-null constraint/, (m) => `Some rows have nothing in ${m[1]}, which is required.`],
  [/duplicate key value|could not create unique index/, () => 'Some values appear more than once where no duplicates are allowed.'],
  [/permission denied|must be owner of/, () => 'The database user is not allowed to make this change.'],
  [/canceling statement due to statement timeout/, () => 'The database took too long to answer and the work was stopped.'],
  [/Couldn't open database|File not found|Unable to (?:open|read)|not a valid (?:Access|Jet)/i,
    () => 'The file could not be read as a Microsoft Access database.'],
];

// The plain words for a text, or null when none are known.
export function plainWords(text) {
  for (const [pattern, say] of RULES) {
    const m = pattern.exec(text ?? '');
    if (m) return say(m);
  }
  return null;
}

// Nodes for a message: the plain words with the original under "Details", or the text alone.
export function explained(text) {
  const plain = plainWords(text);
  if (!plain || plain === text) return [text ?? ''];
  return [plain, ' ', el('details', { class: 'original' }, el('summary', {}, 'Details'), el('code', {}, text))];
}
