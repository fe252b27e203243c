// The designer screen: one open database as a relationships diagram, with its tools, the
// properties panel and the saving of box positions. The design is edited in the browser only,
// with undo and redo, and kept in the browser's storage until it is applied or discarded; the
// dialogs that review and apply it, and edit tables and relationships, live in editor.js,
// export.js and import.js and get the designer context built here.
import { api } from './api.js';
import { el, guardLeaving, newScreen } from './dom.js';
import { arrange, fitView, freePlace, snap, tableKey } from './geometry.js';
import {
  deleteQuestion, deleteTable, idMaker, indexChild, link, newTable, refresh, tableById, workingDesign,
} from './draft.js';
import { createScene } from './scene.js';
import { nameProblems } from './names.js';
import { panelEdge } from './splitter.js';
import { searchBox } from './search.js';
import { overviewMap } from './overview.js';
import { attachGestures } from './gestures.js';
import { helpView, relationshipView } from './panel.js';
import { createHistory } from './history.js';
import { createChanges } from './changes.js';
import { draftStore, fingerprint, layOver, nextIdNumber } from './draftstore.js';
import { buttons, modal } from './modal.js';

const SAVE_DELAY = 600;    // ms after the last move before positions are sent
const KEEP_WAIT = 1000;    // ms at most between an edit and its keeping in the browser's storage
const NOTICE_TIME = 7000;  // ms a notice stays

// A dialog function from its module, loaded on first use; null while that module is missing.
// Once loaded, a module is at hand at once, so that the panel is drawn before the next frame.
const loaded = new Map();
async function dialog(file, name) {
  try {
    const module = await import(`./${file}`);
    loaded.set(file, module);
    return module[name] ?? null;
  } catch {
    return null;
  }
}

// The design document of the connection with its saved positions, or null (after telling the user,
// except when the database is simply not open: the start screen asks for its password, or when
// the user has moved on to another screen).
async function readModel(connectionId, still) {
  const answer = await api(`/api/model?connection=${connectionId}`);
  if (answer.ok === false) {
    if (answer.error !== 'not open' && still()) alert(answer.error);
    return null;
  }
  return answer;
}

const LEAVE = 'You have changes that are not applied. Leave anyway?';

// "14:02" for today, else the day too.
function when(ms) {
  const d = new Date(ms);
  const time = d.toLocaleTimeString('en-GB', { hour: '2-digit', minute: '2-digit' });
  return d.toDateString() === new Date().toDateString() ? time
    : `${d.toLocaleDateString('en-GB', { day: 'numeric', month: 'long' })}, ${time}`;
}

const position = (t) => ({ schema: t.schema, table: t.name, x: Math.round(t.x), y: Math.round(t.y) });

const count = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;

// options: still (the screen guard taken when the designer was asked for), user (the sign-in's
// name, which keeps its stored work apart from others').
export async function openDesigner(connectionId, main, where, tools, options = {}) {
  const still = options.still ?? newScreen();
  where.replaceChildren();
  tools.replaceChildren();
  main.replaceChildren(el('p', { class: 'muted loading' }, 'Reading the database…'));
  const first = await readModel(connectionId, still);
  if (!still()) return true;
  if (!first) return false;

  let newId = idMaker();
  let overview = null;
  const scene = createScene({ viewMoved: () => overview?.viewMoved(), tablesChanged: () => overview?.tablesChanged() });
  overview = overviewMap(scene, () => design?.tables ?? []);
  const store = draftStore(options.user ?? '', connectionId);
  let design = null;       // the working design (see draft.js)
  let base = null;         // the working design as read, never edited
  let basePrint = '';      // its fingerprint
  let basePlaces = null;   // table id → [x, y] as read
  let live = null;         // the model as last read
  let history = null;      // undo and redo (see history.js)
  let changes = null;      // what the design changes (see changes.js)
  let pending = null;      // the last answer of changes.of()
  let dirty = false;
  let selection = { kind: null, id: null };
  const moved = new Map(); // table id → table, waiting to be saved
  let saveTimer = null;
  let keepCall = null;     // the idle callback that keeps the work, while one is waiting
  let shownWhere = '';     // the header's text as last drawn
  const proposals = new Set(); // relationships made by a drag, shown in their dialog, not confirmed yet

  // Listeners outside the screen remove themselves once another screen has taken over.
  const listen = (target, type, handler, options) => {
    const wrapped = (e) => (still() ? handler(e) : target.removeEventListener(type, wrapped, options));
    target.addEventListener(type, wrapped, options);
  };

  const notice = el('div', { class: 'notice', role: 'status', hidden: true });
  let noticeTimer = null;
  const tell = (text) => {
    notice.textContent = text;
    notice.hidden = false;
    clearTimeout(noticeTimer);
    noticeTimer = setTimeout(() => { notice.hidden = true; }, NOTICE_TIME);
  };

  const panel = el('aside', { class: 'panel', 'aria-label': 'Properties' });
  // The view fitted to some tables (all of them unless told).
  const fit = (tables = design.tables) => {
    const { width, height } = scene.bounds();
    const view = fitView(tables, width, height);
    if (view) scene.setView(view);
  };
  const search = searchBox(() => design, (hit) => {
    fit([hit.table]);
    select('table', hit.table.id, false, hit.column ? { column: hit.column.id } : {});
  });
  // An empty database offers its two ways to begin instead of a blank canvas.
  const emptyCard = el('div', { class: 'card empty-card', hidden: true },
    el('h2', {}, 'This database has no tables yet'),
    el('p', {}, 'Start a table of your own, or bring tables and their rows over from a Microsoft Access file.'),
    el('div', { class: 'actions' },
      el('button', { type: 'button', class: 'primary', onclick: () => addTable() }, 'New table'),
      el('button', { type: 'button', onclick: () => run('import.js', 'openImport', 'Importing from Access') }, 'Import an Access file')));
  let gestures = null;
  const zoomMiddle = (factor) => {
    const r = scene.bounds();
    gestures.zoomAbout(r.left + r.width / 2, r.top + r.height / 2, factor);
  };
  const zoomBar = el('div', { class: 'zoom' },
    el('button', { type: 'button', title: 'Zoom in', 'aria-label': 'Zoom in', onclick: () => zoomMiddle(1.25) }, '+'),
    el('button', { type: 'button', title: 'Zoom out', 'aria-label': 'Zoom out', onclick: () => zoomMiddle(0.8) }, '−'),
    el('button', { type: 'button', title: 'Show everything', 'aria-label': 'Show everything', onclick: () => fit() }, '⤢'));

  // --- loading and saving -------------------------------------------------------------------

  function load(model) {
    live = model;
    design = workingDesign(model);
    const saved = model.layout ?? {};
    const auto = arrange(design.tables, design.relationships);
    const placed = [];
    const unsaved = [];
    for (const t of design.tables) {
      const place = saved[tableKey(t)];
      const ok = Array.isArray(place) && Number.isFinite(place[0]) && Number.isFinite(place[1]);
      [t.x, t.y] = ok ? place : auto.get(t.id);
      (ok ? placed : unsaved).push(t);
    }
    // The automatic places know nothing of the saved ones (tables new from an import or made
    // elsewhere): a box that would cover a saved one goes to the nearest free place instead.
    const covers = (a, b) => a.x < b.x + b.geo.w && b.x < a.x + a.geo.w && a.y < b.y + b.geo.h && b.y < a.y + a.geo.h;
    for (const t of unsaved) {
      if (!placed.some((o) => covers(t, o))) continue;
      [t.x, t.y] = freePlace(t.x, t.y, t.geo.w, t.geo.h, design.tables.filter((o) => o !== t));
      placed.push(t);
    }
    base = workingDesign(model);
    basePrint = fingerprint(base);
    basePlaces = new Map(design.tables.map((t) => [t.id, [t.x, t.y]]));
    history = createHistory(design);
    changes = createChanges(base, history);
    moved.clear();
    proposals.clear();
  }

  // Keeps the work in the browser's storage while there is any. Writing it costs what the whole
  // design costs, so it waits for the browser to be idle (a second at most, whatever the number of
  // edits meanwhile) and is done at once when the page is hidden or left: a crash loses a moment.
  function keep() {
    if (!dirty) return forget();
    keepCall ??= requestIdleCallback(keepNow, { timeout: KEEP_WAIT });
  }

  function keepNow() {
    if (keepCall === null) return;
    cancelIdleCallback(keepCall);
    keepCall = null;
    if (dirty) store.write(design, pending, basePrint, basePlaces);
    else store.remove();
  }

  // No work to keep: what is stored goes, and so does a write still waiting.
  function forget() {
    cancelIdleCallback(keepCall);
    keepCall = null;
    store.remove();
  }

  function remember(t) {
    moved.set(t.id, t);
    clearTimeout(saveTimer);
    saveTimer = setTimeout(savePositions, SAVE_DELAY);
  }

  function savePositions() {
    clearTimeout(saveTimer);
    saveTimer = null;
    const tables = [...moved.values()].filter((t) => design.tables.includes(t));
    moved.clear();
    if (tables.length) return api('/api/layout', { connection: connectionId, positions: tables.map(position) });
  }

  async function reload() {
    await savePositions();  // a move still waiting for its timer keeps its place
    const model = await readModel(connectionId, still);
    if (!still()) return;
    if (!model) {
      location.hash = '';
      return;
    }
    load(model);
    redraw(true);
  }

  // After an apply every table keeps its place under its current name, new and renamed ones too,
  // and the selection stays on what was selected, found again by its name when it was new.
  async function afterApply(applied) {
    clearTimeout(saveTimer);
    moved.clear();
    forget();
    const selected = selection.kind === 'table' ? tableById(design, selection.id) : null;
    await api('/api/layout', { connection: connectionId, positions: design.tables.map(position) });
    if (selected) {
      const key = tableKey(selected);
      selection = { kind: 'table', id: null };
      await reload();
      const found = design.tables.find((t) => tableKey(t) === key);
      if (found) select('table', found.id);
    } else {
      await reload();
    }
    if (applied) tell(`${count(applied, 'change')} applied.`);
  }

  // --- drawing and state --------------------------------------------------------------------

  // Draws what changed and shows the selection. panelToo: the panel is drawn again from the
  // design even when it holds the table editor (after undo, redo, discarding or restoring), with
  // `at` (where an undone step was made) to show. only: the ids of the tables that alone changed
  // (content or place), when that is known, so that only they are looked at.
  function redraw(panelToo = false, at = null, only = null) {
    pending = changes.of(design, only);
    dirty = pending.count > 0;
    scene.sync(design, pending, only);
    const { kind, id } = selection;
    const exists = kind === 'table' ? !!tableById(design, id)
      : kind === 'relationship' ? design.relationships.some((r) => r.id === id) : false;
    const foreign = panel.firstElementChild && !panel.firstElementChild.classList.contains('panel-view');
    if (exists) select(kind, id, foreign && !panelToo, at);
    else select(null, null);
    const counts = ` · ${count(design.tables.length, 'table')}, ${count(design.relationships.length, 'relationship')}`;
    if (shownWhere !== design.database + counts) {
      shownWhere = design.database + counts;
      where.replaceChildren(el('b', {}, design.database), counts);
    }
    emptyCard.hidden = design.tables.length > 0;
    discardButton.hidden = !dirty;
    reviewButton.disabled = !dirty;
    reviewButton.textContent = dirty ? `Review ${count(pending.count, 'change')}` : 'Review changes';
    // Names the server would refuse keep the review shut; the button looks disabled and says why,
    // but stays clickable and takes the user to the first of them.
    const wrong = dirty ? nameProblems(design) : [];
    const why = wrong.length ? `Fix first: ${wrong[0].message}${wrong.length > 1 ? ` (and ${wrong.length - 1} more)` : ''}` : '';
    reviewWhy.textContent = why;
    reviewWhy.title = why;
    reviewWhy.hidden = !why;
    reviewButton.classList.toggle('blocked', !!why);
    reviewButton.title = why ? `${why} Click to go there.` : 'See the SQL for your changes, then apply it';
    undoButton.disabled = !history.canUndo();
    redoButton.disabled = !history.canRedo();
  }

  // After any edit of the design: a relationship proposed by a drag and still there is taken
  // (its child side gets an index when it needs one), tables without a place get one, sizes are
  // measured again, the edit becomes a step of the history, and only what changed is drawn again.
  // at: where in the panel the edit was made ({column, key}); group: see history.record. only:
  // the ids of the tables whose content alone the edit changed, when the editor knows it, so that
  // the edit costs what it touched; it is taken only while the lists of tables and relationships
  // are the ones last recorded (nothing came, went or was proposed).
  function changed(at = {}, group = null, only = null) {
    const narrow = only && !proposals.size && history.keepsLists() ? only : null;
    const taken = [...proposals].map((id) => design.relationships.find((x) => x.id === id)).filter(Boolean);
    proposals.clear();
    for (const r of taken) indexChild(design, r, newId);
    for (const t of narrow ? narrow.map((id) => tableById(design, id)).filter(Boolean) : design.tables) {
      refresh(t);
      if (!Number.isFinite(t.x) || !Number.isFinite(t.y)) [t.x, t.y] = middlePlace(t);
    }
    const step = history.record({ ...selection, ...at }, group, narrow);
    redraw(false, null, narrow);
    if (step) keep();
  }

  // Boxes moved (by a drag or Arrange): one step, places only.
  function placed() {
    if (!history.record({ ...selection }, null, 'places')) return;
    redraw();
    keep();
  }

  // Undo or redo: sizes of the tables it touched follow, moved boxes are saved again, and the
  // selection and the panel go to where the step was made.
  function travel(back) {
    if (document.querySelector('dialog[open]')) return;
    const done = back ? history.undo() : history.redo();
    if (!done) return;
    proposals.clear();
    for (const id of done.tables) {
      const t = tableById(design, id);
      if (t) refresh(t);
    }
    for (const id of done.places) {
      const t = tableById(design, id);
      if (t) remember(t);
    }
    const { kind, id, column, key } = done.where;
    selection = { kind, id };
    redraw(true, { column, key }, done.only ? [...new Set([...done.tables, ...done.places])] : null);
    keep();
  }

  // Back to the design as read, as one step of its own (so Undo brings the work back); boxes keep
  // their places.
  function discard() {
    if (!confirm('Throw away your changes?')) return;
    const places = new Map(design.tables.map((t) => [t.id, [t.x, t.y]]));
    design.tables = structuredClone(base.tables);
    for (const t of design.tables) [t.x, t.y] = places.get(t.id) ?? basePlaces.get(t.id);
    design.relationships = structuredClone(base.relationships);
    changed();
    redraw(true);
    forget();
  }

  // Where a new box goes: the middle of what is visible, or the nearest free place around it.
  function middlePlace(t) {
    const r = scene.bounds();
    const [mx, my] = scene.toDiagram(r.left + r.width / 2, r.top + r.height / 2);
    const others = design.tables.filter((o) => o !== t && Number.isFinite(o.x));
    return freePlace(snap(mx - 90), snap(my - 40), t.geo.w, t.geo.h, others);
  }

  function mark(kind, id) {
    selection = { kind, id };
    scene.select(kind, id);
  }

  // Selects and shows the selection in the panel: a table in the table editor, a relationship in
  // words, or help. keepPanel: the panel holds the table editor already, which stays. at: the
  // field and control of the table editor to show.
  function select(kind, id, keepPanel = false, at = null) {
    mark(kind, id);
    if (keepPanel) return;
    if (kind === 'relationship') {
      const r = design.relationships.find((x) => x.id === id);
      const parent = tableById(design, r.to.table);
      const child = tableById(design, r.from.table);
      panel.replaceChildren(relationshipView(r, parent, child, {
        edit: () => openRelationship(id),
        remove: () => removeRelationship(id),
      }));
    } else if (kind === 'table') {
      openTable(id, at ?? {});
    } else {
      panel.replaceChildren(helpView(design.database, pending, restorers));
    }
  }

  // Putting back one thing that is to be deleted.
  const restorers = {
    table: (id) => {
      changes.restoreTable(design, id, basePlaces.get(id) ?? [NaN, NaN]);
      changed();
      select('table', id);
    },
    column: (tableId, columnId) => {
      changes.restoreColumn(design, tableId, columnId);
      changed({ column: columnId });
      select('table', tableId, false, { column: columnId });
    },
    relationship: (id) => {
      changes.restoreRelationship(design, id);
      changed();
      select(selection.kind, selection.id);
    },
  };

  // --- edits --------------------------------------------------------------------------------

  function addTable() {
    const t = newTable(design, newId);
    [t.x, t.y] = middlePlace(t);
    design.tables.push(t);
    changed();
    select('table', t.id);
  }

  function removeTable(t) {
    if (!t || !confirm(deleteQuestion(design, t))) return false;
    deleteTable(design, t.id);
    changed();
    return true;
  }

  function removeRelationship(id) {
    design.relationships = design.relationships.filter((r) => r.id !== id);
    changed();
  }

  async function relate(ta, ca, tb, cb) {
    if (!ca || !cb) return;
    const result = link(design, ta, ca, tb, cb, newId);
    if (result.notice) return tell(result.notice);
    if (result.existing) {
      select('relationship', result.existing);
      return openRelationship(result.existing);
    }
    // The dialog finds the relationship in the design; it stays only if the dialog takes it.
    const r = result.proposal;
    design.relationships.push(r);
    proposals.add(r.id);
    return openRelationship(r.id);
  }

  // A relationship proposed by a drag is dropped when its dialog closes without taking it.
  listen(document, 'close', () => {
    if (!proposals.size) return;
    design.relationships = design.relationships.filter((r) => !proposals.has(r.id));
    proposals.clear();
  }, true);

  // --- dialogs ------------------------------------------------------------------------------

  async function run(file, name, what, ...args) {
    const open = loaded.get(file)?.[name] ?? await dialog(file, name);
    if (!still()) return;
    if (open) return open(ctx, ...args);
    tell(`${what} is not available in this version yet.`);
  }
  const openTable = (id, at) => run('editor.js', 'openTableEditor', 'The table editor', id, at);
  const openRelationship = (id) => run('editor.js', 'openRelationship', 'The relationship dialog', id);
  const newRelationship = (tableId = selection.kind === 'table' ? selection.id : null) =>
    run('editor.js', 'openNewRelationship', 'The relationship dialog', tableId);

  const ctx = {
    connectionId,
    get database() { return design.database; },
    get draft() { return design; },
    get live() { return live; },
    // What the design changes (see changes.js), as of the last drawing.
    get pending() { return pending; },
    get newId() { return newId; },
    changed,
    // Ends a run of typing: the next edit is a step of its own.
    seal: () => history.seal(),
    restore: restorers,
    reload,
    afterApply,
    // Everything in full, not only what is in sight: an export copies it right away.
    svg: () => scene.drawEverything(),
    positions: () => Object.fromEntries(design.tables.map((t) => [tableKey(t), [t.x, t.y]])),
    // The side panel, for a view that replaces the diagram's own (such as the table editor).
    panel,
    // Marks a table or relationship (kind 'table' or 'relationship') as selected, or nothing
    // (null), without touching the panel.
    select: mark,
    // Asks, then deletes the table and its relationships; true when it was deleted.
    deleteTable: (id) => removeTable(tableById(design, id)),
    // True for a relationship made by a drag that its dialog has not confirmed yet ("Create").
    isProposed: (id) => proposals.has(id),
    // Relates field ca of table ta with field cb of table tb, as a drag of one onto the other.
    link: relate,
    // "New relationship…", starting from a table (or the selected one).
    newRelationship,
    // Brings these tables into view.
    show: (tables) => tables.length && fit(tables),
  };

  // --- tools --------------------------------------------------------------------------------

  const leave = () => {
    keepNow();
    return !dirty || confirm(LEAVE);
  };
  function arrangeAll() {
    const places = arrange(design.tables, design.relationships);
    for (const t of design.tables) {
      [t.x, t.y] = places.get(t.id);
      moved.set(t.id, t);
    }
    scene.sync(design, pending);
    fit();
    savePositions();
    placed();
  }
  const hasTables = () => design.tables.length > 0;
  const menuItem = (label, action) => el('button', {
    type: 'button', role: 'menuitem',
    onclick: () => { closeMenu(); action(); },
  }, label);
  const menu = el('div', { class: 'menu', role: 'menu', hidden: true },
    el('div', { class: 'menu-group', role: 'group', 'aria-label': 'Diagram' },
      el('div', { class: 'menu-heading' }, 'Diagram'),
      menuItem('Arrange the tables (parents on the left)', arrangeAll)),
    el('div', { class: 'menu-group', role: 'group', 'aria-label': 'Export' },
      el('div', { class: 'menu-heading' }, 'Export'),
      menuItem('Diagram as a picture (PNG)', () => hasTables() && run('export.js', 'exportPicture', 'Picture export', 'png')),
      menuItem('Diagram as a drawing (SVG)', () => hasTables() && run('export.js', 'exportPicture', 'Picture export', 'svg')),
      menuItem('Design as an SQL script', () => hasTables() && run('export.js', 'exportScript', 'Script export'))),
    el('div', { class: 'menu-group', role: 'group', 'aria-label': 'Other databases' },
      el('div', { class: 'menu-heading' }, 'Other databases'),
      menuItem('Compare with another database…', () => run('editor.js', 'openCompare', 'Comparing')),
      menuItem('Import a Microsoft Access file…', () => {
        if (dirty) return alert('Review and apply your changes first (or discard them), then import.');
        run('import.js', 'openImport', 'Importing from Access');
      })),
    el('div', { class: 'menu-group', role: 'group', 'aria-label': 'This database' },
      el('div', { class: 'menu-heading' }, 'This database'),
      menuItem('History…', () => run('applies.js', 'openHistory', 'The history'))));
  const moreButton = el('button', {
    type: 'button', 'aria-haspopup': 'menu', 'aria-expanded': 'false',
    onclick: () => (menu.hidden ? openMenu() : closeMenu()),
  }, 'More…');
  function openMenu() {
    menu.hidden = false;
    moreButton.setAttribute('aria-expanded', 'true');
    menu.querySelector('button').focus();
  }
  function closeMenu() {
    menu.hidden = true;
    moreButton.setAttribute('aria-expanded', 'false');
  }
  listen(document, 'pointerdown', (e) => { if (!menu.hidden && !more.contains(e.target)) closeMenu(); });
  const more = el('div', {
    class: 'more',
    onkeydown: (e) => {
      if (e.key === 'Escape' && !menu.hidden) {
        closeMenu();
        moreButton.focus();
      }
    },
  }, moreButton, menu);

  const discardButton = el('button', { type: 'button', hidden: true, onclick: discard }, 'Discard changes');
  const review = () => {
    const [first] = nameProblems(design);
    if (first) return select('table', first.table, false, { column: first.column, key: first.key });
    const n = pending.count;
    return run('editor.js', 'openReview', 'Reviewing changes', { onApplied: () => afterApply(n) });
  };
  const reviewWhy = el('span', { class: 'review-why', id: 'review-why', hidden: true });
  const reviewButton = el('button', {
    type: 'button', class: 'primary', disabled: true, title: 'See the SQL for your changes, then apply it',
    'aria-describedby': 'review-why', onclick: review,
  }, 'Review changes');
  const undoButton = el('button', {
    type: 'button', class: 'icon', disabled: true, title: 'Undo (Ctrl+Z)', 'aria-label': 'Undo', onclick: () => travel(true),
  }, '↶');
  const redoButton = el('button', {
    type: 'button', class: 'icon', disabled: true, title: 'Redo (Ctrl+Shift+Z)', 'aria-label': 'Redo',
    onclick: () => travel(false),
  }, '↷');

  tools.replaceChildren(
    el('button', { type: 'button', onclick: addTable }, 'New table'),
    el('button', { type: 'button', onclick: () => newRelationship() }, 'New relationship…'),
    more,
    undoButton,
    redoButton,
    el('button', {
      type: 'button',
      onclick: () => {
        if (!leave()) return;
        forget();
        reload();
      },
    }, 'Reload'),
    discardButton,
    reviewWhy,
    reviewButton,
    el('button', {
      type: 'button',
      onclick: () => {
        if (!leave()) return;
        guardLeaving(null);
        location.hash = '';
      },
    }, 'Close'));

  // A page hidden or unloading may be closed or killed without another word: what waits to be
  // kept is kept now.
  listen(document, 'visibilitychange', () => {
    if (document.hidden) keepNow();
  });
  listen(window, 'pagehide', keepNow);
  listen(window, 'beforeunload', (e) => {
    keepNow();
    if (!dirty) return;
    e.preventDefault();
    e.returnValue = '';
  });
  guardLeaving(leave);

  // Ctrl+Z undoes, Ctrl+Shift+Z and Ctrl+Y redo: in the panel's inputs too, where the browser's
  // own undo would change the text behind the design's back.
  listen(document, 'keydown', (e) => {
    if (!(e.ctrlKey || e.metaKey) || e.altKey) return;
    const key = e.key.toLowerCase();
    // Ctrl+F finds in the design rather than in the page, which shows only part of it.
    if (key === 'f' && !e.shiftKey && !document.querySelector('dialog[open]')) {
      e.preventDefault();
      search.focus();
      return;
    }
    if (key !== 'z' && key !== 'y') return;
    if (document.querySelector('dialog[open]')) return;
    e.preventDefault();
    travel(key === 'z' && !e.shiftKey);
  });

  // --- the screen ---------------------------------------------------------------------------

  gestures = attachGestures(scene, {
    table: (id) => tableById(design, id),
    select: (kind, id) => select(kind, id),
    open: (kind, id) => (kind === 'table' ? openTable(id) : openRelationship(id)),
    moved: (t) => {
      scene.moveTable(t);
      remember(t);
    },
    placed,
    link: relate,
    remove: removeTable,
  });

  load(first);
  main.replaceChildren(el('div', { class: 'designer' },
    el('div', { class: 'canvas' }, scene.svg, search.box, emptyCard, overview.box, zoomBar, notice),
    panelEdge(panel),
    panel));
  redraw();
  fit();
  offerStored();
  return true;

  // Work kept from an earlier visit (a crash, a closed window) is offered back. Laid over a
  // database that has changed since, it is reviewed at once, so that what it now means is seen.
  function offerStored() {
    const stored = store.read();
    if (!stored) return;
    // Escape leaves the question for the next visit.
    const { body, close } = modal('Unapplied changes', 'restore');
    const restore = () => {
      close();
      newId = idMaker(nextIdNumber(stored));
      layOver(design, stored, newId);
      changed();
      redraw(true);
      if (stored.base !== basePrint) review();
    };
    const drop = () => {
      close();
      forget();
    };
    body.append(el('p', {}, `Restore your unapplied changes from ${when(stored.savedAt)}?`));
    if (stored.base !== basePrint) {
      body.append(el('p', { class: 'muted' }, 'The database has changed since: you will see what they do to it now.'));
    }
    body.append(buttons(el('button', { type: 'button', class: 'primary', onclick: restore }, 'Restore'),
      el('button', { type: 'button', onclick: drop }, 'Discard')));
  }
}
