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

// Gives `into` the children of `fresh` (built anew, not in the page), keeping what would come
// out the same: what stays in the page is neither styled nor laid out again, and keeps its focus.
// An element of the same kind is kept: it takes the new attributes and its children are gone
// through the same way; a control is kept when only what it shows differs, and takes the new
// value. Children are matched by position; when their number differs, all are taken. Kept
// elements keep their event handlers, so what those act on must be the same objects as the fresh
// ones would act on.
export function keepUnchanged(into, fresh) {
  const old = [...into.childNodes];
  const next = [...fresh.childNodes];
  if (old.length !== next.length) {
    into.replaceChildren(...next);
    return;
  }
  next.forEach((node, i) => {
    const was = old[i];
    if (sameNode(was, node)) return;
    if (was.nodeType !== Node.ELEMENT_NODE || was.nodeName !== node.nodeName) {
      was.replaceWith(node);
    } else if (!isControl(was)) {
      takeAttributes(was, node);
      keepUnchanged(was, node);
    } else if (sameAttributes(was, node) && sameChildren(was, node)) {
      was.value = node.value;
      was.checked = node.checked;
    } else {
      was.replaceWith(node);
    }
  });
}

function takeAttributes(was, node) {
  for (const name of was.getAttributeNames()) if (!node.hasAttribute(name)) was.removeAttribute(name);
  for (const name of node.getAttributeNames()) {
    const value = node.getAttribute(name);
    if (was.getAttribute(name) !== value) was.setAttribute(name, value);
  }
}

const isControl = (node) =>
  node instanceof HTMLInputElement || node instanceof HTMLSelectElement || node instanceof HTMLTextAreaElement;

const CLEARABLE = new Set(['class', 'title']);  // empty is the same as absent
// Attributes that only give a control its first state; what it shows now is compared instead.
const FIRST_STATE = { INPUT: ['value', 'checked'], TEXTAREA: ['value'], OPTION: ['selected'] };

function sameAttributes(a, b) {
  const names = new Set([...a.getAttributeNames(), ...b.getAttributeNames()]);
  for (const name of FIRST_STATE[a.nodeName] ?? []) names.delete(name);
  for (const name of names) {
    const x = a.getAttribute(name);
    const y = b.getAttribute(name);
    if (x === y) continue;
    if (CLEARABLE.has(name) && !x && !y) continue;
    return false;
  }
  return true;
}

// Whether two nodes show the same: names, attributes, text, the live state of controls (what was
// typed or ticked since), and the same of their children.
function sameNode(a, b) {
  if (a.nodeType !== b.nodeType || a.nodeName !== b.nodeName) return false;
  if (a.nodeType !== Node.ELEMENT_NODE) return a.nodeValue === b.nodeValue;
  if (!sameAttributes(a, b)) return false;
  if (isControl(a) && (a.value !== b.value || a.checked !== b.checked)) return false;
  return sameChildren(a, b);
}

function sameChildren(a, b) {
  const x = a.childNodes;
  const y = b.childNodes;
  if (x.length !== y.length) return false;
  for (let i = 0; i < x.length; i++) if (!sameNode(x[i], y[i])) return false;
  return true;
}

// A labelled input with an optional hint beside the label; the hint is the input's description,
// so the label alone stays its name. An input with a key (data-key) is named by it, so that the
// same input drawn again has the same id.
let fields = 0;
export function field(label, hint, input) {
  if (!input.id) input.id = input.dataset.key ? `field-${input.dataset.key}` : `field-${++fields}`;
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
