// Saving the diagram as a picture (SVG or PNG) and the design as a creation script. Pictures are
// drawn in the light colours whatever the theme on screen, since they end up in documents and prints.
import { el } from './app.js';
import { jsonRequest } from './compress.js';

const SVG = 'http://www.w3.org/2000/svg';
const MARGIN = 24;        // around the boxes, in diagram units
const MAX_SIDE = 16000;   // pixels; larger canvases fail in browsers
const COLOURS = ['--box', '--box-head', '--box-head-ink', '--ink', '--muted', '--line', '--key', '--rel'];

// Letters, digits, underscore, dot and minus stay; every other run becomes one "_".
export const fileName = (database, suffix) => `${database}`.replace(/[^A-Za-z0-9_.-]+/g, '_') + suffix;

function save(blob, name) {
  const url = URL.createObjectURL(blob);
  const a = el('a', { href: url, download: name, hidden: true });
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

// The light set of colours, read by switching the page to it for a moment.
function lightColours() {
  const root = document.documentElement;
  const theme = root.getAttribute('data-theme');
  root.setAttribute('data-theme', 'light');
  const style = getComputedStyle(root);
  const colours = Object.fromEntries(COLOURS.map((name) => [name, style.getPropertyValue(name).trim()]));
  if (theme === null) root.removeAttribute('data-theme');
  else root.setAttribute('data-theme', theme);
  return colours;
}

// The styles of the diagram's drawing classes, written into the picture so that it stands alone.
function styleSheet(c) {
  const font = 'system-ui, -apple-system, "Segoe UI", sans-serif';
  return `
text { font-family: ${font}; }
.box-body { fill: ${c['--box']}; stroke: ${c['--line']}; }
.box-head { fill: ${c['--box-head']}; }
.box-title { fill: ${c['--box-head-ink']}; font: 700 13px ${font}; }
.box-schema { font: 11px ${font}; opacity: 0.8; }
.field-name { fill: ${c['--ink']}; font: 12.5px ${font}; }
.field-type { fill: ${c['--muted']}; font: 11px ${font}; }
.key { fill: none; stroke: ${c['--key']}; stroke-width: 1.7; stroke-linecap: round; }
.rel-line { fill: none; stroke: ${c['--rel']}; stroke-width: 1.6; }
.rel-end { fill: ${c['--rel']}; font: 600 13px ${font}; }
`;
}

const svgNode = (tag, attrs = {}) => {
  const node = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, String(v));
  return node;
};

// A stand-alone copy of the diagram: its lines and boxes only (no background grid, pointer
// targets, row highlights, tooltips or selection), cropped to what is drawn. Returns {text, width,
// height} in diagram units, or null when there is nothing to draw.
export function pictureOf(ctx) {
  const svg = ctx.svg();
  const boxes = svg.querySelector('[data-table]')?.parentNode;
  if (!boxes) return null;
  const lines = svg.querySelector('[data-relationship]')?.parentNode;
  // The boxes, and the lines too: a relationship's curve may bend out beyond every box.
  const parts = [boxes, lines].filter(Boolean).map((layer) => layer.getBBox());
  const x = Math.floor(Math.min(...parts.map((b) => b.x)) - MARGIN);
  const y = Math.floor(Math.min(...parts.map((b) => b.y)) - MARGIN);
  const width = Math.ceil(Math.max(...parts.map((b) => b.x + b.width)) + MARGIN) - x;
  const height = Math.ceil(Math.max(...parts.map((b) => b.y + b.height)) + MARGIN) - y;

  const title = svgNode('title');
  title.textContent = `Relationships of ${ctx.database}`;
  const style = svgNode('style');
  style.textContent = styleSheet(lightColours());
  const picture = svgNode('svg', { width, height, viewBox: `${x} ${y} ${width} ${height}` });
  picture.append(title, style, svgNode('rect', { x, y, width, height, fill: '#ffffff' }));
  for (const layer of [lines, boxes]) {
    if (!layer) continue;
    const copy = layer.cloneNode(true);
    copy.querySelectorAll('.rel-hit, .row-bg, title').forEach((n) => n.remove());
    for (const n of [copy, ...copy.querySelectorAll('*')]) {
      n.classList.remove('selected', 'drop');
      for (const name of ['tabindex', 'role', 'aria-label']) n.removeAttribute(name);
    }
    picture.append(copy);
  }
  return { text: new XMLSerializer().serializeToString(picture), width, height };
}

// The PNG scale: twice the diagram's size for sharpness, less when the longer side would pass the
// browser's canvas limit.
export const pngScale = (width, height) => Math.min(2, MAX_SIDE / Math.max(width, height));

export async function exportPicture(ctx, format) {
  const picture = pictureOf(ctx);
  if (!picture) return;
  const svgBlob = new Blob([picture.text], { type: 'image/svg+xml' });
  if (format === 'svg') return save(svgBlob, fileName(ctx.database, '-relationships.svg'));

  const scale = pngScale(picture.width, picture.height);
  const canvas = el('canvas', { width: Math.round(picture.width * scale), height: Math.round(picture.height * scale) });
  const url = URL.createObjectURL(svgBlob);
  try {
    const image = new Image();
    image.src = url;
    await image.decode();
    const g = canvas.getContext('2d');
    g.fillStyle = '#ffffff';
    g.fillRect(0, 0, canvas.width, canvas.height);
    g.drawImage(image, 0, 0, canvas.width, canvas.height);
  } finally {
    URL.revokeObjectURL(url);
  }
  const png = await new Promise((done) => canvas.toBlob(done, 'image/png'));
  if (!png) return alert('The picture is too large for this browser.');
  save(png, fileName(ctx.database, '-relationships.png'));
}

// The script is a file, not JSON, so it is fetched directly rather than through api().
export async function exportScript(ctx) {
  let res;
  try {
    const body = { connection: ctx.connectionId, model: ctx.draft };
    res = await fetch('/api/script', await jsonRequest('/api/script', body));
  } catch {
    return alert('The server did not answer. Is Quarnel still running?');
  }
  if (res.status === 401) return location.replace('/login');
  if (res.ok && !(res.headers.get('Content-Type') ?? '').includes('json')) {
    return save(await res.blob(), fileName(ctx.database, '-design.sql'));
  }
  let error = `the server answered ${res.status}`;
  try {
    error = (await res.json()).error ?? error;
  } catch {
    // Not JSON: the status says what there is to say.
  }
  alert(error);
}
