// What every screen builds its page with: the element builder, labelled fields, status lines, and
// the guard that keeps an answer for a screen the user has left from drawing over the current one.
import { explained } from './plain.js';

// Builds an element. Attributes that are undefined, null or false are left out, so callers can
// write `disabled: busy`; "on..." keys become event listeners.
export function el(tag, attrs, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs ?? {})) {
    if (value === undefined || value === null || value === false) continue;
    if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
    else node.setAttribute(key, value === true ? '' : String(value));
  }
  for (const child of children.flat()) {
    if (child !== null && child !== undefined) node.append(child);
  }
  return node;
}

// A labelled input with an optional hint beside the label; the hint is the input's description,
// so the label alone stays its name.
let fields = 0;
export function field(label, hint, input) {
  if (!input.id) input.id = `field-${++fields}`;
  const hintId = `${input.id}-hint`;
  if (hint) input.setAttribute('aria-describedby', hintId);
  return el('div', { class: 'field' },
    el('span', { class: 'label-line' },
      el('label', { for: input.id }, label),
      hint ? el('span', { class: 'hint', id: hintId }, ' ', hint) : null),
    input);
}

// Puts a result line into a status paragraph: red for refusals, green for done. A refusal in the
// database's own words is put plainly, the words kept under Details.
export function tell(node, text, good = false) {
  if (good) node.textContent = text ?? '';
  else node.replaceChildren(...explained(text));
  node.classList.toggle('good', good);
}

// Every screen change takes a number; an answer that arrives after the user moved on to another
// screen sees that its number is no longer current and draws nothing. A new screen also drops the
// question the last one asked before being left.
let screens = 0;
let leaving = null;
export function newScreen() {
  const mine = ++screens;
  leaving = null;
  return () => mine === screens;
}

// The current screen's question before it is left by any way (ask() true: go), or null for none.
export function guardLeaving(ask) {
  leaving = ask;
}

export const mayLeave = () => !leaving || leaving();
