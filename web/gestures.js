// Pointer and keyboard handling of the diagram: moving boxes by their title, relating fields by
// dragging one onto another, panning the background, zooming with the wheel, selecting and
// opening. What a gesture means for the design is left to the handlers.
import { MAX_ZOOM, MIN_ZOOM, snap, rowMiddle } from './geometry.js';
import { svgEl } from './scene.js';

const MOVE_THRESHOLD = 3;   // diagram units before a press on a box becomes a move
const LINK_THRESHOLD = 4;   // diagram units before a press on a field becomes a link
const CLICK_SLOP = 3;       // pixels within which a press on the background is a click

// handlers: table(id), select(kind, id), open(kind, id), moved(table) (on every step of a move),
// placed() (once a move ends), link(tableA, columnA, tableB, columnB), remove(table).
export function attachGestures(scene, handlers) {
  const { svg } = scene;
  let press = null;

  const fieldAt = (x, y) => {
    const node = document.elementFromPoint(x, y)?.closest?.('.field');
    const box = node?.closest('.box');
    return node && box ? { node, table: handlers.table(box.dataset.table), column: node.dataset.column } : null;
  };

  // The view zoomed by a factor about a point given in client pixels, within the zoom limits.
  function zoomedView(clientX, clientY, factor) {
    const { view } = scene;
    const k = Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, view.k * factor));
    const rect = scene.bounds();
    const px = clientX - rect.left;
    const py = clientY - rect.top;
    return { k, x: px - (px - view.x) * (k / view.k), y: py - (py - view.y) * (k / view.k) };
  }

  const zoomAbout = (clientX, clientY, factor) => scene.setView(zoomedView(clientX, clientY, factor));

  svg.addEventListener('pointerdown', (e) => {
    if (e.button !== 0 || press) return;  // ignore right-click and a second finger
    const rel = e.target.closest('.rel');
    if (rel) {
      handlers.select('relationship', rel.dataset.relationship);
      return;
    }
    const box = e.target.closest('.box');
    const field = e.target.closest('.field');
    const t = box ? handlers.table(box.dataset.table) : null;
    press = {
      mode: !t ? 'pan' : field ? 'link' : 'move',
      table: t,
      column: field?.dataset.column,
      client: [e.clientX, e.clientY],
      start: scene.toDiagram(e.clientX, e.clientY),
      origin: t ? [t.x, t.y] : [scene.view.x, scene.view.y],
      moving: false,
    };
    svg.setPointerCapture(e.pointerId);
  });

  svg.addEventListener('pointermove', (e) => {
    if (!press) return;
    const [x, y] = scene.toDiagram(e.clientX, e.clientY);
    const dx = x - press.start[0];
    const dy = y - press.start[1];
    if (press.mode === 'pan') {
      const cx = e.clientX - press.client[0];
      const cy = e.clientY - press.client[1];
      if (!press.moving && Math.hypot(cx, cy) < CLICK_SLOP) return;
      press.moving = true;
      scene.previewView({ x: press.origin[0] + cx, y: press.origin[1] + cy });
      return;
    }
    const threshold = press.mode === 'move' ? MOVE_THRESHOLD : LINK_THRESHOLD;
    if (!press.moving && Math.hypot(dx, dy) < threshold) return;
    press.moving = true;
    const t = press.table;
    if (press.mode === 'move') {
      const nx = snap(press.origin[0] + dx);
      const ny = snap(press.origin[1] + dy);
      if (nx === t.x && ny === t.y) return;
      t.x = nx;
      t.y = ny;
      handlers.moved(t);
      return;
    }
    // Linking: a guide from the pressed field to the pointer, and the field under it lit.
    if (!press.guide) {
      const i = t.columns.findIndex((c) => c.id === press.column);
      press.guide = svgEl('line', {
        class: 'link-guide', x1: press.start[0], y1: rowMiddle(t, i),
      });
      scene.overlay.append(press.guide);
    }
    press.guide.setAttribute('x2', x);
    press.guide.setAttribute('y2', y);
    const over = fieldAt(e.clientX, e.clientY);
    const target = over && !(over.table === t && over.column === press.column) ? over : null;
    if (press.target?.node !== target?.node) {
      press.target?.node.classList.remove('drop');
      target?.node.classList.add('drop');
      press.target = target;
    }
  });

  const finish = (e, cancelled) => {
    if (!press) return;
    const p = press;
    press = null;
    if (svg.hasPointerCapture(e.pointerId)) svg.releasePointerCapture(e.pointerId);
    p.guide?.remove();
    p.target?.node.classList.remove('drop');
    if (cancelled) return;
    if (!p.moving) {
      handlers.select(p.table ? 'table' : null, p.table?.id ?? null);
    } else if (p.mode === 'move') {
      handlers.placed();
    } else if (p.mode === 'link' && p.target) {
      const columnOf = (t, id) => t.columns.find((c) => c.id === id);
      handlers.link(p.table, columnOf(p.table, p.column), p.target.table, columnOf(p.target.table, p.target.column));
    }
  };
  svg.addEventListener('pointerup', (e) => finish(e, false));
  svg.addEventListener('pointercancel', (e) => finish(e, true));

  svg.addEventListener('wheel', (e) => {
    e.preventDefault();
    scene.previewView(zoomedView(e.clientX, e.clientY, Math.exp(-e.deltaY * 0.0015)));
  }, { passive: false });

  svg.addEventListener('dblclick', (e) => {
    const rel = e.target.closest('.rel');
    const box = e.target.closest('.box');
    if (rel) handlers.open('relationship', rel.dataset.relationship);
    else if (box) handlers.open('table', box.dataset.table);
  });

  svg.addEventListener('keydown', (e) => {
    const box = e.target.closest?.('.box');
    if (!box) return;
    if (e.key === 'Enter') {
      e.preventDefault();
      handlers.select('table', box.dataset.table);
    } else if (e.key === 'Delete') {
      e.preventDefault();
      handlers.remove(handlers.table(box.dataset.table));
    }
  });

  return { zoomAbout };
}
