// The SVG drawing of the diagram: a moving layer (dot grid, lines, boxes) under one view
// transform, with boxes and lines kept by id so that a change redraws only what it touches.
import { HEAD, PAD, ROW, lineRoute, tableLabel } from './geometry.js';

const NS = 'http://www.w3.org/2000/svg';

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

function boxContent(t) {
  const { w, h } = t.geo;
  const title = svgEl('text', { class: 'box-title', x: PAD, y: 20 });
  if (t.schema !== 'public') title.append(svgEl('tspan', { class: 'box-schema' }, `${t.schema}.`));
  title.append(t.name);
  const parts = [
    svgEl('rect', { class: 'box-body', width: w, height: h, rx: 6 }),
    svgEl('path', { class: 'box-head', d: `M0,${HEAD}V6a6,6 0 0 1 6,-6H${w - 6}a6,6 0 0 1 6,6V${HEAD}Z` }),
    title,
  ];
  t.columns.forEach((c, i) => {
    const y = HEAD + i * ROW;
    parts.push(svgEl('g', { class: 'field', 'data-column': c.id, transform: `translate(0,${y})` },
      svgEl('rect', { class: 'row-bg', width: w, height: ROW }),
      t.pk.has(c.id) ? svgEl('path', { class: 'key', d: KEY_PATH }) : null,
      svgEl('text', { class: 'field-name', x: 26, y: 15 }, c.name),
      svgEl('text', { class: 'field-type', x: w - PAD, y: 15, 'text-anchor': 'end' }, c.accessType ?? '')));
  });
  return parts;
}

// What a box shows; a box is rebuilt only when this changes.
const boxLook = (t) => JSON.stringify([t.schema, t.name, t.geo.w,
  t.columns.map((c) => [c.id, c.name, c.accessType, t.pk.has(c.id)])]);

export function createScene() {
  const view = { x: 0, y: 0, k: 1 };
  const grid = svgEl('pattern', { id: 'diagram-dots', width: 20, height: 20, patternUnits: 'userSpaceOnUse' },
    svgEl('circle', { class: 'grid-dot', cx: 10, cy: 10, r: 1 }));
  const lineLayer = svgEl('g', { class: 'lines' });
  const boxLayer = svgEl('g', { class: 'boxes' });
  const overlay = svgEl('g', { class: 'overlay' });
  const layer = svgEl('g', { class: 'view' },
    svgEl('rect', { class: 'grid-bg', x: -100000, y: -100000, width: 200000, height: 200000, fill: 'url(#diagram-dots)' }),
    lineLayer, boxLayer, overlay);
  const svg = svgEl('svg', { class: 'diagram', role: 'img', 'aria-label': 'Relationships diagram' },
    svgEl('defs', {}, grid), layer);

  const boxes = new Map();       // table id → {g, look, x, y}
  const lines = new Map();       // relationship id → {g, line, hit, many, one, a, i, b, j}
  const linesOf = new Map();     // table id → Set of relationship ids
  let selected = null;           // the node that carries the "selected" class

  function placeBox(t, box) {
    if (box.x === t.x && box.y === t.y) return;
    box.x = t.x;
    box.y = t.y;
    box.g.setAttribute('transform', `translate(${t.x},${t.y})`);
  }

  function drawBox(t) {
    let box = boxes.get(t.id);
    const look = boxLook(t);
    if (!box) {
      const g = svgEl('g', { class: 'box', tabindex: 0, 'data-table': t.id });
      box = { g, look: null, x: null, y: null };
      boxes.set(t.id, box);
    }
    if (box.look !== look) {
      box.look = look;
      box.g.setAttribute('aria-label', tableLabel(t));
      box.g.replaceChildren(...boxContent(t));
    }
    placeBox(t, box);
    return box;
  }

  function route(l) {
    const r = lineRoute(l.a, l.i, l.b, l.j);
    l.line.setAttribute('d', r.d);
    l.hit.setAttribute('d', r.d);
    l.many.setAttribute('x', r.many[0]);
    l.many.setAttribute('y', r.many[1]);
    l.one.setAttribute('x', r.one[0]);
    l.one.setAttribute('y', r.one[1]);
  }

  function drawLine(r, a, b) {
    const i = a.columns.findIndex((c) => c.id === r.from.columns[0]);
    const j = b.columns.findIndex((c) => c.id === r.to.columns[0]);
    if (i < 0 || j < 0) return null;
    let l = lines.get(r.id);
    if (!l) {
      const line = svgEl('path', { class: 'rel-line' });
      const hit = svgEl('path', { class: 'rel-hit' }, svgEl('title'));
      const many = svgEl('text', { class: 'rel-end many', 'text-anchor': 'middle' }, '∞');
      const one = svgEl('text', { class: 'rel-end', 'text-anchor': 'middle' }, '1');
      l = { g: svgEl('g', { class: 'rel', 'data-relationship': r.id }, line, many, one, hit), line, hit, many, one };
      lines.set(r.id, l);
    }
    l.hit.firstChild.textContent = `${tableLabel(b)} → ${tableLabel(a)}`;
    Object.assign(l, { a, i, b, j });
    route(l);
    return l;
  }

  return {
    svg,
    view,
    overlay,

    // Brings the drawing in line with the design: new boxes and lines are made, changed ones
    // rebuilt, moved ones moved, and those no longer in the design removed.
    sync(design) {
      const byId = new Map(design.tables.map((t) => [t.id, t]));
      const newBoxes = document.createDocumentFragment();
      for (const t of design.tables) {
        const box = drawBox(t);
        if (!box.g.parentNode) newBoxes.append(box.g);
      }
      boxLayer.append(newBoxes);
      for (const [id, box] of boxes) {
        if (!byId.has(id)) {
          box.g.remove();
          boxes.delete(id);
        }
      }
      const drawn = new Set();
      const newLines = document.createDocumentFragment();
      linesOf.clear();
      for (const r of design.relationships) {
        const a = byId.get(r.from.table);
        const b = byId.get(r.to.table);
        const l = a && b ? drawLine(r, a, b) : null;
        if (!l) continue;
        drawn.add(r.id);
        if (!l.g.parentNode) newLines.append(l.g);
        for (const id of [a.id, b.id]) {
          if (!linesOf.has(id)) linesOf.set(id, new Set());
          linesOf.get(id).add(r.id);
        }
      }
      lineLayer.append(newLines);
      for (const [id, l] of lines) {
        if (!drawn.has(id)) {
          l.g.remove();
          lines.delete(id);
        }
      }
      if (selected && !selected.isConnected) selected = null;
    },

    // A box moved: its transform and its lines, nothing else.
    moveTable(t) {
      const box = boxes.get(t.id);
      if (!box) return;
      placeBox(t, box);
      for (const id of linesOf.get(t.id) ?? []) route(lines.get(id));
    },

    select(kind, id) {
      selected?.classList.remove('selected');
      selected = kind === 'table' ? boxes.get(id)?.g : kind === 'relationship' ? lines.get(id)?.g : null;
      selected?.classList.add('selected');
    },

    boxNode: (id) => boxes.get(id)?.g ?? null,

    setView(v) {
      Object.assign(view, v);
      layer.setAttribute('transform', `translate(${view.x},${view.y}) scale(${view.k})`);
    },

    // Diagram coordinates of a point given in client (page) pixels.
    toDiagram(clientX, clientY) {
      const rect = svg.getBoundingClientRect();
      return [(clientX - rect.left - view.x) / view.k, (clientY - rect.top - view.y) / view.k];
    },
  };
}
