// The overview map: the whole diagram small in a corner, with a frame round the part in the
// window, shown while the diagram is larger than the window. A press or a drag on the map moves
// the view there (a drag that starts on the frame carries it as it was taken); the arrow keys move
// it too. The tables are painted on a canvas only once they changed and at most a few times a
// second; a new view moves the frame alone, so that neither the wheel, a pan nor a box's drag pays
// for the map.
import { el } from './dom.js';

const WIDTH = 200;        // px, the map's largest size
const HEIGHT = 140;
const PAINT_EVERY = 250;  // ms at least between two paintings of the tables
const KEY_STEP = 0.2;     // of the window, per arrow key
const BEYOND = 20;        // diagram units round the tables, so that the edge ones show whole

// tables(): the tables to show ({x, y, geo: {w, h}}).
export function overviewMap(scene, tables) {
  const canvas = el('canvas', { class: 'overview-tables' });
  const frame = el('div', { class: 'overview-frame' });
  const box = el('div', {
    class: 'overview', tabindex: 0, role: 'group', 'aria-label': 'Overview map',
    title: 'The whole diagram: drag the frame, or use the arrow keys, to move the view', hidden: true,
  }, canvas, frame);
  let area = null;       // {x0, y0, w, h, s}: what the map shows, in diagram units, and its scale
  let paintTimer = null;
  let lastPaint = -Infinity;
  let press = null;      // {dx, dy}: where in the frame a drag holds it, in map pixels

  function paint() {
    paintTimer = null;
    lastPaint = performance.now();
    const list = tables();
    let x0 = Infinity;
    let y0 = Infinity;
    let x1 = -Infinity;
    let y1 = -Infinity;
    for (const t of list) {
      x0 = Math.min(x0, t.x);
      y0 = Math.min(y0, t.y);
      x1 = Math.max(x1, t.x + t.geo.w);
      y1 = Math.max(y1, t.y + t.geo.h);
    }
    if (!list.length) {
      area = null;
      return placeFrame();
    }
    const w = x1 - x0 + 2 * BEYOND;
    const h = y1 - y0 + 2 * BEYOND;
    const s = Math.min(WIDTH / w, HEIGHT / h);
    area = { x0: x0 - BEYOND, y0: y0 - BEYOND, w, h, s };
    const ratio = window.devicePixelRatio || 1;
    const cw = Math.max(1, Math.round(w * s));
    const ch = Math.max(1, Math.round(h * s));
    box.style.width = `${cw}px`;
    box.style.height = `${ch}px`;
    canvas.width = Math.round(cw * ratio);
    canvas.height = Math.round(ch * ratio);
    const g = canvas.getContext('2d');
    g.setTransform(ratio * s, 0, 0, ratio * s, -area.x0 * ratio * s, -area.y0 * ratio * s);
    g.fillStyle = getComputedStyle(box).getPropertyValue('--muted').trim() || 'gray';
    g.globalAlpha = 0.7;
    // A box smaller than a pixel on the map still shows as one.
    const least = 1 / s;
    for (const t of list) g.fillRect(t.x, t.y, Math.max(least, t.geo.w), Math.max(least, t.geo.h));
    placeFrame();
  }

  // The frame where the window is, and the map shown only while the window does not take in the
  // whole diagram.
  function placeFrame() {
    const { w, h } = scene.size();
    const { x, y, k } = scene.view;
    const shown = !!area && w > 0 && (area.x0 + BEYOND < -x / k || area.y0 + BEYOND < -y / k
      || area.x0 + area.w - BEYOND > (w - x) / k || area.y0 + area.h - BEYOND > (h - y) / k);
    if (box.hidden === shown) box.hidden = !shown;
    if (!shown) return;
    const { s } = area;
    frame.style.transform = `translate(${(-x / k - area.x0) * s}px,${(-y / k - area.y0) * s}px)`;
    frame.style.width = `${(w / k) * s}px`;
    frame.style.height = `${(h / k) * s}px`;
  }

  // The view with its middle at a point of the map (in map pixels).
  function centreOn(mx, my) {
    const { w, h } = scene.size();
    const { k } = scene.view;
    scene.previewView({ x: w / 2 - (area.x0 + mx / area.s) * k, y: h / 2 - (area.y0 + my / area.s) * k });
  }

  const mapPoint = (e) => {
    const r = box.getBoundingClientRect();
    return [e.clientX - r.left - box.clientLeft, e.clientY - r.top - box.clientTop];
  };

  box.addEventListener('pointerdown', (e) => {
    if (e.button !== 0 || !area) return;  // ignore right-click
    e.preventDefault();
    box.focus();
    const [mx, my] = mapPoint(e);
    const f = frame.getBoundingClientRect();
    const r = box.getBoundingClientRect();
    const [fx, fy] = [f.left - r.left - box.clientLeft, f.top - r.top - box.clientTop];
    const inFrame = mx >= fx && mx <= fx + f.width && my >= fy && my <= fy + f.height;
    // Taken by the frame, it keeps its hold; elsewhere the view jumps to the point.
    press = inFrame ? { dx: mx - fx - f.width / 2, dy: my - fy - f.height / 2 } : { dx: 0, dy: 0 };
    if (!inFrame) centreOn(mx, my);
    box.setPointerCapture(e.pointerId);
  });
  box.addEventListener('pointermove', (e) => {
    if (!press || !area) return;
    const [mx, my] = mapPoint(e);
    centreOn(mx - press.dx, my - press.dy);
  });
  const release = (e) => {
    press = null;
    if (box.hasPointerCapture(e.pointerId)) box.releasePointerCapture(e.pointerId);
  };
  box.addEventListener('pointerup', release);
  box.addEventListener('pointercancel', release);
  box.addEventListener('keydown', (e) => {
    const step = { ArrowLeft: [1, 0], ArrowRight: [-1, 0], ArrowUp: [0, 1], ArrowDown: [0, -1] }[e.key];
    if (!step) return;
    e.preventDefault();
    const { w, h } = scene.size();
    const { x, y } = scene.view;
    scene.previewView({ x: x + step[0] * w * KEY_STEP, y: y + step[1] * h * KEY_STEP });
  });

  return {
    box,
    // The view changed (or the window's size): the frame follows.
    viewMoved: placeFrame,
    // Tables came, went, moved or grew: painted again soon, the first time at once.
    tablesChanged() {
      if (paintTimer !== null) return;
      const wait = lastPaint + PAINT_EVERY - performance.now();
      if (area === null && wait <= 0) return paint();
      paintTimer = setTimeout(paint, Math.max(0, wait));
    },
  };
}
