// Geometry of the relationships diagram, in diagram units: box sizes from measured text, the
// automatic arrangement, the route of a relationship line, free places for new boxes and the view
// that shows everything. Pure functions of the working tables; nothing here touches the DOM
// except the one off-screen canvas used for measuring text.

export const HEAD = 30;          // header height
export const ROW = 22;           // field row height
export const PAD = 10;           // horizontal padding
export const MIN_WIDTH = 170;
export const COLUMN_GAP = 110;   // between layout columns
export const BOX_GAP = 36;       // between boxes in a column
export const COLUMN_LIMIT = 900; // a layout column wraps before passing this height
export const ORIGIN = 40;        // where the arrangement starts, across and down
export const MIN_ZOOM = 0.2;
export const MAX_ZOOM = 2.5;

// The fonts of the drawing's texts, by their class: boxes are measured with them, the page draws
// with them and an exported picture carries them, so that the three always agree.
const FAMILY = 'system-ui, -apple-system, "Segoe UI", sans-serif';
export const FONTS = {
  'box-title': `700 13px ${FAMILY}`,
  'box-schema': `11px ${FAMILY}`,
  'field-name': `12.5px ${FAMILY}`,
  'field-type': `11px ${FAMILY}`,
  'rel-end': `600 13px ${FAMILY}`,
  'rel-end.many': `600 17px ${FAMILY}`,
};
export const fontRules = () => Object.entries(FONTS).map(([name, font]) => `.${name} { font: ${font}; }`).join('\n');

// One canvas context for all measuring; widths are cached per font and text, since the same
// type labels come back in every table.
let context = null;
const widths = new Map();
export function textWidth(text, font) {
  const key = font + '\u0000' + text;
  let width = widths.get(key);
  if (width === undefined) {
    context ??= document.createElement('canvas').getContext('2d');
    context.font = font;
    width = context.measureText(text).width;
    widths.set(key, width);
  }
  return width;
}

export const tableKey = (t) => `${t.schema}.${t.name}`;

export function tableLabel(t) {
  return t.schema === 'public' ? t.name : `${t.schema}.${t.name}`;
}

// The box size of a table: wide enough for its title and for every field's name and type label.
export function boxSize(t) {
  let title = textWidth(t.name, FONTS['box-title']);
  if (t.schema !== 'public') title += textWidth(t.schema + '.', FONTS['box-schema']) + 4;
  let w = Math.max(MIN_WIDTH, title + 2 * PAD + 8);
  for (const c of t.columns) {
    w = Math.max(w, 18 + textWidth(c.name, FONTS['field-name']) + 16 + textWidth(c.accessType ?? '', FONTS['field-type']) + 2 * PAD);
  }
  return { w: Math.ceil(w), h: HEAD + ROW * t.columns.length + 8 };
}

export const snap = (v) => Math.round(v / 5) * 5;

// "Parents on the left": each table's depth is the length of the longest chain of parents above
// it; depths fill columns from left to right. A table met again on the current path counts 0, so
// cycles end. Returns a Map from table id to [x, y].
export function arrange(tables, relationships) {
  const parents = new Map(tables.map((t) => [t.id, []]));
  for (const r of relationships) {
    if (r.from.table !== r.to.table && parents.has(r.from.table) && parents.has(r.to.table)) {
      parents.get(r.from.table).push(r.to.table);
    }
  }
  const depths = new Map();
  const onPath = new Set();
  const depthOf = (id) => {
    if (depths.has(id)) return depths.get(id);
    if (onPath.has(id)) return 0;
    onPath.add(id);
    let d = 0;
    for (const p of parents.get(id)) d = Math.max(d, depthOf(p) + 1);
    onPath.delete(id);
    depths.set(id, d);
    return d;
  };
  const groups = [];
  for (const t of tables) (groups[depthOf(t.id)] ??= []).push(t);

  const places = new Map();
  let x = ORIGIN;
  for (const group of groups) {
    if (!group) continue;
    let y = ORIGIN;
    let widest = 0;
    for (const t of group) {
      if (y > ORIGIN && y + t.geo.h > COLUMN_LIMIT) {
        x += widest + COLUMN_GAP / 2;
        y = ORIGIN;
      }
      places.set(t.id, [x, y]);
      widest = Math.max(widest, t.geo.w);
      y += t.geo.h + BOX_GAP;
    }
    x += widest + COLUMN_GAP;
  }
  return places;
}

// Anchor height of a field: the middle of its row.
export const rowMiddle = (t, index) => t.y + HEAD + index * ROW + ROW / 2;

// The route of a relationship line from the "many" table a (field row i) to the "one" table b
// (field row j): the SVG path, where the "∞" and "1" stand, and the area the line may cover.
export function lineRoute(a, i, b, j) {
  const y1 = rowMiddle(a, i);
  const y2 = rowMiddle(b, j);
  if (a === b) {
    const x = a.x + a.geo.w;
    return {
      d: `M${x},${y1}H${x + 28}V${y2}H${x}`,
      many: [x + 12, y1 - 4],
      one: [x + 12, y2 - 4],
      area: { x0: x, y0: Math.min(y1, y2) - 20, x1: x + 30, y1: Math.max(y1, y2) },
    };
  }
  const ca = a.x + a.geo.w / 2;
  const cb = b.x + b.geo.w / 2;
  let x1, x2, s1, s2, bend;
  if (Math.abs(ca - cb) < (a.geo.w + b.geo.w) / 2 - 20) {
    // Boxes above one another: both ends leave to the right, the curve bows out.
    x1 = a.x + a.geo.w;
    x2 = b.x + b.geo.w;
    s1 = s2 = 1;
    bend = Math.max(40, Math.abs(x1 - x2) / 2 + 40);
  } else {
    s1 = cb > ca ? 1 : -1;
    s2 = -s1;
    x1 = s1 > 0 ? a.x + a.geo.w : a.x;
    x2 = s2 > 0 ? b.x + b.geo.w : b.x;
    bend = Math.max(30, Math.abs(x2 - x1) / 2);
  }
  const xs = [x1, x2, x1 + s1 * bend, x2 + s2 * bend];
  return {
    d: `M${x1},${y1}C${x1 + s1 * bend},${y1} ${x2 + s2 * bend},${y2} ${x2},${y2}`,
    many: [x1 + s1 * 12, y1 - 5],
    one: [x2 + s2 * 12, y2 - 5],
    area: { x0: Math.min(...xs), y0: Math.min(y1, y2) - 20, x1: Math.max(...xs), y1: Math.max(y1, y2) },
  };
}

// A place for a new box of size (w, h) near (x, y) (snapped already) that keeps 20 units from every other box:
// the point itself, or the first free point on a spiral around it.
export function freePlace(x, y, w, h, others) {
  const clear = (px, py) => others.every((o) =>
    px + w + 20 <= o.x || o.x + o.geo.w + 20 <= px || py + h + 20 <= o.y || o.y + o.geo.h + 20 <= py);
  if (clear(x, y)) return [x, y];
  for (let i = 0; i < 400; i++) {
    const px = snap(x + Math.cos(i * 0.5) * (20 + 6 * i));
    const py = snap(y + Math.sin(i * 0.5) * (20 + 6 * i));
    if (clear(px, py)) return [px, py];
  }
  return [x, y];
}

// The bounds of all boxes, or null when there are none.
export function bounds(tables) {
  if (!tables.length) return null;
  let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
  for (const t of tables) {
    x0 = Math.min(x0, t.x);
    y0 = Math.min(y0, t.y);
    x1 = Math.max(x1, t.x + t.geo.w);
    y1 = Math.max(y1, t.y + t.geo.h);
  }
  return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
}

// The view {x, y, k} (screen = diagram × k + (x, y)) that shows all boxes with a margin of 30
// units, centred in a width × height screen, never above scale 1.2 nor below the smallest zoom.
// Null when there is nothing.
export function fitView(tables, width, height) {
  const b = bounds(tables);
  if (!b) return null;
  const k = Math.max(MIN_ZOOM, Math.min(1.2, width / (b.w + 60), height / (b.h + 60)));
  return { k, x: (width - b.w * k) / 2 - b.x * k, y: (height - b.h * k) / 2 - b.y * k };
}
