// A modal dialog on the page's own <dialog> element: shown at once, taken out of the page when it
// closes (Escape included), so that every opening starts afresh.
import { el } from './dom.js';

let dialogs = 0;

export function modal(title, className = '') {
  const titleId = `dialog-title-${++dialogs}`;
  const body = el('div', { class: 'dialog-body' });
  const dialog = el('dialog', { class: `dialog ${className}`.trim(), 'aria-labelledby': titleId },
    el('h2', { id: titleId }, title), body);
  dialog.addEventListener('close', () => dialog.remove());
  document.body.append(dialog);
  dialog.showModal();
  return { dialog, body, close: () => dialog.close() };
}

// A row of buttons at the foot of a dialog.
export const buttons = (...children) => el('div', { class: 'actions dialog-actions' }, ...children);
