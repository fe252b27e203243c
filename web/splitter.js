// The edge between the diagram and the side panel: dragged, or moved with the arrow keys, it
// sets the panel's width, which this browser keeps for the next visit.
import { el } from './dom.js';

const KEY = 'quarnel.panel-width';
const MIN = 300;
const STEP = 24;

const widest = () => Math.round(window.innerWidth * 0.62);
const clamp = (w) => Math.max(MIN, Math.min(widest(), Math.round(w)));

function stored() {
  try {
    const w = Number(localStorage.getItem(KEY));
    return Number.isFinite(w) && w > 0 ? w : null;
  } catch {
    return null;  // storage turned off: the default width
  }
}

export function panelEdge(panel) {
  const edge = el('div', {
    class: 'splitter', role: 'separator', tabindex: '0', 'aria-orientation': 'vertical',
    'aria-label': 'Width of the side panel', 'aria-valuemin': String(MIN),
  });
  const set = (w, keep) => {
    const width = clamp(w);
    panel.style.setProperty('--panel-width', `${width}px`);
    edge.setAttribute('aria-valuenow', String(width));
    edge.setAttribute('aria-valuemax', String(widest()));
    if (keep) {
      try { localStorage.setItem(KEY, String(width)); } catch { /* not kept: storage turned off */ }
    }
  };
  const saved = stored();
  if (saved) set(saved, false);
  else requestAnimationFrame(() => set(panel.getBoundingClientRect().width || MIN, false));

  edge.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;  // ignore right-click
    e.preventDefault();
    edge.setPointerCapture(e.pointerId);
    const start = e.clientX;
    const was = panel.getBoundingClientRect().width;
    const move = (m) => set(was + start - m.clientX, false);
    const up = (u) => {
      edge.removeEventListener('pointermove', move);
      edge.removeEventListener('pointerup', up);
      edge.removeEventListener('pointercancel', up);
      set(was + start - u.clientX, true);
    };
    edge.addEventListener('pointermove', move);
    edge.addEventListener('pointerup', up);
    edge.addEventListener('pointercancel', up);
  });
  edge.addEventListener('keydown', (e) => {
    const by = { ArrowLeft: STEP, ArrowRight: -STEP }[e.key];
    if (!by) return;
    e.preventDefault();
    set(panel.getBoundingClientRect().width + by, true);
  });
  return edge;
}
