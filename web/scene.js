// The SVG drawing of the diagram: a moving layer (dot grid, lines, boxes) under one view
// transform, with boxes and lines kept by id so that a change redraws only what it touches.
// While the wheel turns or the background is dragged, the view changes as one picture: the drawing
// as it stands is scaled and moved by a transform of the whole SVG element, which the compositor
// applies without laying out or painting the drawing again; once the view rests, the drawing is
// laid out at the new view.
import { HEAD, PAD, ROW, fontRules, lineRoute, tableLabel } from './geometry.js';

const NS = 'http://www.w3.org/2000/svg';

// The drawing's fonts, from the table that measures the boxes.
const fonts = new CSSStyleSheet();
fonts.replaceSync(fontRules());
document.adoptedStyleSheets = [...document.adoptedStyleSheets, fonts];

export function svgEl(tag, attrs, ...children) {
  const node = document.createElementNS(NS, tag);
  for (const [key, value] of Object.entries(attrs ?? {})) {
    if (value !== undefined && value !== null && value !== false) node.setAttribute(key, String(value));
  }
  for (const child of children) if (child !== null && child !== undefined) node.append(child);
  return node;
}

// A small key: a ring and a bit, at the left of a key field's row.
const KEY_PATH = 'M7,11a3.2,3.2 0 1 0 6.4,0a3.2,3.2 0 1 0 -6.4,0M13.4,11H20M17.5,11v3M19.5,11v2.5';

// The header and title of a box: all that is drawn of it when zoomed far out.
function boxFrame(t) {
  const { w, h } = t.geo;
  const title = svgEl('text', { class: 'box-title', x: PAD, y: 20 });
  if (t.schema !== 'public') title.append(svgEl('tspan', { class: 'box-schema' }, `${t.schema}.`));
  title.append(t.name);
  return [
    svgEl('rect', { class: 'box-body', width: w, height: h, rx: 6 }),
    svgEl('path', { class: 'box-head', d: `M0,${HEAD}V6a6,6 0 0 1 6,-6H${w - 6}a6,6 0 0 1 6,6V${HEAD}Z` }),
    title,
  ];
}

// marks: column id → 'new' or 'changed' for fields not applied yet.
function boxRows(t, marks) {
  const { w } = t.geo;
  return svgEl('g', { class: 'rows' }, ...t.columns.map((c, i) =>
    svgEl('g', {
      class: marks.has(c.id) ? `field ${marks.get(c.id)}` : 'field', 'data-column': c.id,
      transform: `translate(0,${HEAD + i * ROW})`,
    },
      svgEl('rect', { class: 'row-bg', width: w, height: ROW }),
      t.pk.has(c.id) ? svgEl('path', { class: 'key', d: KEY_PATH }) : null,
      svgEl('text', { class: 'field-name', x: 26, y: 15 }, c.name),
      svgEl('text', { class: 'field-type', x: w - PAD, y: 15, 'text-anchor': 'end' }, c.accessType ?? ''))));
}

// What a box shows, with the marks of what is not applied yet; a box is rebuilt only when this
// changes.
const boxLook = (t, marks) => JSON.stringify([t.schema, t.name, t.geo.w, marks.tables.get(t.id),
  t.columns.map((c) => [c.id, c.name, c.accessType, t.pk.has(c.id), marks.columns.get(c.id)])]);
const NO_MARKS = { tables: new Map(), columns: new Map() };

// Below this zoom a large diagram leaves out the field rows: they could not be read, and it draws
// much faster without them.
const DETAIL_ZOOM = 0.45;
// Boxes and lines this many screen pixels outside the window are drawn already, so that a pan
// finds them ready. The SVG element reaches this far beyond the window on every side, so that a
// zoom out shown as a picture shows them too.
const MARGIN = 300;
// ms without a new view before a view shown as a picture is drawn properly.
const REST_DELAY = 150;
// Smaller diagrams are drawn whole: every box stays in the document, reachable by the keyboard.
const CULL_FROM = 300;

const meets = (a, b) => a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1;
const within = ([x, y], area) => area.x0 <= x && x <= area.x1 && area.y0 <= y && y <= area.y1;
const EVERYWHERE = { x0: -Infinity, y0: -Infinity, x1: Infinity, y1: Infinity };

// watch: viewMoved() after every new view or window size, tablesChanged() after tables came,
// went, moved or changed (for the overview map).
export function createScene(watch = {}) {
  const { viewMoved = () => {}, tablesChanged = () => {} } = watch;
  const view = { x: 0, y: 0, k: 1 };
  const grid = svgEl('pattern', { id: 'diagram-dots', width: 20, height: 20, patternUnits: 'userSpaceOnUse' },
    svgEl('circle', { class: 'grid-dot', cx: 10, cy: 10, r: 1 }));
  const lineLayer = svgEl('g', { class: 'lines' });
  const boxLayer = svgEl('g', { class: 'boxes' });
  const overlay = svgEl('g', { class: 'overlay' });
  // The SVG element's corner lies MARGIN up and left of the window's.
  const placeOf = (v) => `translate(${v.x + MARGIN},${v.y + MARGIN}) scale(${v.k})`;
  const layer = svgEl('g', { class: 'view', transform: placeOf(view) },
    svgEl('rect', { class: 'grid-bg', x: -100000, y: -100000, width: 200000, height: 200000, fill: 'url(#diagram-dots)' }),
    lineLayer, boxLayer, overlay);
  const svg = svgEl('svg', { class: 'diagram', role: 'img', 'aria-label': 'Relationships diagram' },
    svgEl('defs', {}, grid), layer);
  Object.assign(svg.style, {
    left: `${-MARGIN}px`, top: `${-MARGIN}px`,
    width: `calc(100% + ${2 * MARGIN}px)`, height: `calc(100% + ${2 * MARGIN}px)`,
  });

  // Only what can be seen is in the document: every box and line is kept here with its place,
  // built when it first comes into sight, and taken out while out of sight.
  const boxes = new Map();       // table id → {t, look, g, rows, x, y}
  const lines = new Map();       // relationship id → {r, a, i, b, j, route, area, g, ...}
  const relsOf = new Map();      // table id → its relationships, with a line or not
  let selected = { kind: null, id: null };
  let marks = NO_MARKS;
  let size = { w: 0, h: 0 };      // of the window onto the drawing, in pixels
  const drawn = { ...view };      // the view the drawing is laid out at
  let picture = null;             // {x, y, s}: the transform showing `view` as a picture of `drawn`
  let restTimer = null;
  let everything = false;        // all drawn in full, for an export, until the view changes

  const sight = () => {
    if (boxes.size < CULL_FROM) return EVERYWHERE;
    const m = MARGIN / view.k;
    return {
      x0: -view.x / view.k - m, y0: -view.y / view.k - m,
      x1: (size.w - view.x) / view.k + m, y1: (size.h - view.y) / view.k + m,
    };
  };
  const inDetail = () => boxes.size < CULL_FROM || view.k >= DETAIL_ZOOM;
  const boxArea = ({ t }) => ({ x0: t.x, y0: t.y, x1: t.x + t.geo.w, y1: t.y + t.geo.h });
  const isSelected = (kind, id) => selected.kind === kind && selected.id === id;

  function showBox(box, detail) {
    const { t } = box;
    if (!box.g) {
      box.g = svgEl('g', { class: 'box', tabindex: 0, 'data-table': t.id });
      box.g.classList.toggle('selected', isSelected('table', t.id));
    }
    if (box.g.dataset.look !== box.look) {
      box.g.dataset.look = box.look;
      box.g.setAttribute('aria-label', tableLabel(t));
      const mark = marks.tables.get(t.id);
      box.g.classList.toggle('new', mark === 'new');
      box.g.classList.toggle('changed', mark === 'changed');
      box.g.replaceChildren(...boxFrame(t));
      box.rows = null;
    }
    if (detail && !box.rows) box.rows = boxRows(t, marks.columns);
    if (box.rows && detail !== box.rows.isConnected) {
      if (detail) box.g.append(box.rows);
      else box.rows.remove();
    }
    if (box.x !== t.x || box.y !== t.y) {
      box.x = t.x;
      box.y = t.y;
      box.g.setAttribute('transform', `translate(${t.x},${t.y})`);
    }
    if (!box.g.isConnected) boxLayer.append(box.g);
  }

  // area: what is in sight. Most lines of a large diagram are long and pass through a view far
  // from their ends: their "1" and "∞" are left out of the layout until their end is in sight,
  // which halves the work of laying out a new view.
  function showLine(l, area) {
    if (!l.g) {
      l.line = svgEl('path', { class: 'rel-line' });
      l.hit = svgEl('path', { class: 'rel-hit' }, svgEl('title'));
      l.many = svgEl('text', { class: 'rel-end many', 'text-anchor': 'middle' }, '∞');
      l.one = svgEl('text', { class: 'rel-end', 'text-anchor': 'middle' }, '1');
      l.g = svgEl('g', { class: 'rel', 'data-relationship': l.r.id }, l.line, l.many, l.one, l.hit);
      l.g.classList.toggle('selected', isSelected('relationship', l.r.id));
    }
    if (l.drawn !== l.route) {
      const { d, many, one } = l.route;
      l.drawn = l.route;
      l.line.setAttribute('d', d);
      l.hit.setAttribute('d', d);
      l.many.setAttribute('x', many[0]);
      l.many.setAttribute('y', many[1]);
      l.one.setAttribute('x', one[0]);
      l.one.setAttribute('y', one[1]);
      l.hit.firstChild.textContent = l.tip;
    }
    for (const end of ['many', 'one']) {
      const shown = within(l.route[end], area);
      if (l[`${end}Shown`] === shown) continue;
      l[`${end}Shown`] = shown;
      if (shown) l[end].removeAttribute('display');
      else l[end].setAttribute('display', 'none');
    }
    if (!l.g.isConnected) lineLayer.append(l.g);
  }

  function reroute(l) {
    l.route = lineRoute(l.a, l.i, l.b, l.j);
    l.area = l.route.area;
  }

  // Brings a relationship's line in line with its two tables: routed and drawn again only when
  // its ends moved, grew or changed their field. Returns the line, or null when it has none (a
  // line needs a field at both ends).
  function placeLine(r) {
    const a = boxes.get(r.from.table)?.t;
    const b = boxes.get(r.to.table)?.t;
    const i = a ? a.columns.findIndex((c) => c.id === r.from.columns[0]) : -1;
    const j = b ? b.columns.findIndex((c) => c.id === r.to.columns[0]) : -1;
    if (i < 0 || j < 0) {
      lines.get(r.id)?.g?.remove();
      lines.delete(r.id);
      return null;
    }
    const l = lines.get(r.id) ?? {};
    Object.assign(l, { r, a, i, b, j });
    const ends = `${a.x},${a.y},${a.geo.w},${i},${b.x},${b.y},${b.geo.w},${j}`;
    if (l.ends !== ends) {
      l.ends = ends;
      reroute(l);
    }
    const tip = `${tableLabel(b)} → ${tableLabel(a)}`;
    if (l.tip !== tip) {
      l.tip = tip;
      l.drawn = null;
    }
    lines.set(r.id, l);
    return l;
  }

  // Some tables changed (content or place) and nothing else: their boxes and their lines follow,
  // shown or taken out by whether they are in sight.
  function refreshTables(ids) {
    const area = sight();
    const detail = everything || inDetail();
    const inSight = (a) => everything || meets(a, area);
    for (const id of ids) {
      const box = boxes.get(id);
      if (!box) continue;
      box.look = boxLook(box.t, marks);
      if (inSight(boxArea(box))) showBox(box, detail);
      else box.g?.remove();
      for (const r of relsOf.get(id) ?? []) {
        const l = placeLine(r);
        if (l && inSight(l.area)) showLine(l, everything ? EVERYWHERE : area);
        else l?.g?.remove();
      }
    }
  }

  // Puts into the document what is in sight and takes out what is not.
  function cull() {
    if (everything) return;
    if (!size.w) measure();
    const area = sight();
    const detail = inDetail();
    // Far out, the "1" and "∞" could not be read either; leaving them out halves what is painted.
    if (svg.classList.contains('far') === detail) svg.classList.toggle('far', !detail);
    const newBoxes = [];
    for (const box of boxes.values()) {
      if (meets(boxArea(box), area)) {
        if (!box.g?.isConnected) newBoxes.push(box);
        else showBox(box, detail);
      } else box.g?.remove();
    }
    for (const box of newBoxes) showBox(box, detail);
    for (const l of lines.values()) {
      if (meets(l.area, area)) showLine(l, area);
      else l.g?.remove();
    }
  }

  function measure() {
    size = { w: Math.max(0, svg.clientWidth - 2 * MARGIN), h: Math.max(0, svg.clientHeight - 2 * MARGIN) };
  }

  new ResizeObserver(() => {
    measure();
    cull();
    viewMoved();
  }).observe(svg);

  // The window onto the drawing in client pixels, as laid out (a picture shown by previewView
  // moves the SVG element, not the window).
  function bounds() {
    const r = svg.getBoundingClientRect();
    const { x, y, s } = picture ?? { x: 0, y: 0, s: 1 };
    return new DOMRect(r.left - x + MARGIN, r.top - y + MARGIN, r.width / s - 2 * MARGIN, r.height / s - 2 * MARGIN);
  }

  // Lays the drawing out at the view, in place of any picture of it.
  function draw() {
    clearTimeout(restTimer);
    restTimer = null;
    picture = null;
    svg.style.transform = '';
    Object.assign(drawn, view);
    layer.setAttribute('transform', placeOf(view));
    everything = false;
    cull();
  }

  return {
    svg,
    view,
    overlay,

    // Brings the drawing in line with the design: boxes and lines of the design are kept (with
    // what they show), those no longer in it are removed, and what is in sight is drawn.
    // pending: the marks of new and changed tables and fields ({tables, columns}: id → 'new' or
    // 'changed'), as changes.js gives them. only: the ids of the tables that alone changed since
    // the last call (content, place or marks), which are all that is looked at then.
    sync(design, pending = NO_MARKS, only = null) {
      marks = pending;
      tablesChanged();
      if (only) return refreshTables(only);
      const seen = new Set();
      for (const t of design.tables) {
        seen.add(t.id);
        const box = boxes.get(t.id) ?? { x: null, y: null };
        box.t = t;
        box.look = boxLook(t, marks);
        boxes.set(t.id, box);
      }
      for (const [id, box] of boxes) {
        if (!seen.has(id)) {
          box.g?.remove();
          boxes.delete(id);
        }
      }
      seen.clear();
      relsOf.clear();
      for (const r of design.relationships) {
        for (const id of new Set([r.from.table, r.to.table])) {
          if (!relsOf.has(id)) relsOf.set(id, []);
          relsOf.get(id).push(r);
        }
        if (placeLine(r)) seen.add(r.id);
      }
      for (const [id, l] of lines) {
        if (!seen.has(id)) {
          l.g?.remove();
          lines.delete(id);
        }
      }
      cull();
    },

    // A box moved: its place and its lines, nothing else.
    moveTable(t) {
      refreshTables([t.id]);
      tablesChanged();
    },

    select(kind, id) {
      const node = (s) => (s.kind === 'table' ? boxes.get(s.id)?.g : s.kind === 'relationship' ? lines.get(s.id)?.g : null);
      node(selected)?.classList.remove('selected');
      selected = { kind, id };
      node(selected)?.classList.add('selected');
    },

    setView(v) {
      Object.assign(view, v);
      draw();
      viewMoved();
    },

    // Shows the view at once as a picture of the drawing as it stands (for views that come many
    // a second, as from the wheel or a pan); the drawing follows once no new view has come for a
    // moment, or at once when a pan has gone half the margin, before the picture's edge shows.
    previewView(v) {
      Object.assign(view, v);
      viewMoved();
      const s = view.k / drawn.k;
      if (s === 1 && Math.max(Math.abs(view.x - drawn.x), Math.abs(view.y - drawn.y)) > MARGIN / 2) return draw();
      // A point of the window at p when drawn goes to view + s × (p − drawn).
      picture = { x: view.x - s * drawn.x + MARGIN * (1 - s), y: view.y - s * drawn.y + MARGIN * (1 - s), s };
      svg.style.transform = `translate(${picture.x}px,${picture.y}px) scale(${s})`;
      clearTimeout(restTimer);
      restTimer = setTimeout(draw, REST_DELAY);
    },

    bounds,
    // The window onto the drawing, in pixels, as last measured (without asking for a layout).
    size: () => size,

    // Every box and line in full, whether in sight or not (for an export); the next change of
    // the view goes back to drawing only what is in sight.
    drawEverything() {
      if (picture) draw();
      everything = true;
      for (const box of boxes.values()) showBox(box, true);
      for (const l of lines.values()) showLine(l, EVERYWHERE);
      return svg;
    },

    // Diagram coordinates of a point given in client (page) pixels.
    toDiagram(clientX, clientY) {
      const rect = bounds();
      return [(clientX - rect.left - view.x) / view.k, (clientY - rect.top - view.y) / view.k];
    },
  };
}
