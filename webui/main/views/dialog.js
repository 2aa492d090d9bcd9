// The shared modal dialog. One is shown at a time: a new one takes the place of the open one,
// whose caller then gets the cancel answer.
import { fromHTML } from './dom.js';

let root = null;
let current = null; // { finish(answer) }

function build() {
  root = fromHTML(`
    <div id="dialog" class="dialog-backdrop" hidden>
      <div class="dialog" role="dialog" aria-modal="true">
        <div id="dialogTitle" class="dialog-title"></div>
        <div id="dialogMessage" class="dialog-message"></div>
        <label id="dialogField" class="dialog-field">
          <span id="dialogLabel" class="dialog-label"></span>
          <input id="dialogInput" class="input" type="text" autocomplete="off">
        </label>
        <label id="dialogCheckRow" class="check-row">
          <input id="dialogCheck" type="checkbox"><span id="dialogCheckText"></span>
        </label>
        <div id="dialogButtons" class="dialog-buttons"></div>
      </div>
    </div>`);
  document.body.appendChild(root);
  root.addEventListener('mousedown', (e) => {
    if (e.target === root) finish(null);
  });
  root.querySelector('#dialogInput').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      finish('confirm');
    } else if (e.key === 'Escape') {
      e.preventDefault();
      finish(null);
    }
  });
}

function finish(button) {
  if (!current) return;
  const input = root.querySelector('#dialogInput');
  const check = root.querySelector('#dialogCheck');
  const answer = { button, value: button && current.hasInput ? input.value.trim() : '', checked: check.checked };
  const done = current.resolve;
  current = null;
  root.hidden = true;
  done(answer);
}

// Opens a dialog. `buttons` is a list of { id, text, primary }; the answer is
// { button: the id pressed or null (cancelled), value: the trimmed input, checked }.
export function openDialog({ title = 'Действие', message = '', input = null, checkbox = null, buttons }) {
  if (!root) build();
  if (current) finish(null);
  root.querySelector('#dialogTitle').textContent = title;
  root.querySelector('#dialogMessage').textContent = message;
  const field = root.querySelector('#dialogField');
  const inputEl = root.querySelector('#dialogInput');
  field.hidden = !input;
  if (input) {
    root.querySelector('#dialogLabel').textContent = input.label ?? 'Значение';
    inputEl.value = input.value ?? '';
  }
  const checkRow = root.querySelector('#dialogCheckRow');
  checkRow.hidden = !checkbox;
  root.querySelector('#dialogCheck').checked = false;
  root.querySelector('#dialogCheckText').textContent = checkbox || '';
  const bar = root.querySelector('#dialogButtons');
  bar.textContent = '';
  for (const b of buttons) {
    const el = document.createElement('button');
    el.type = 'button';
    el.className = b.primary ? 'btn btn-primary' : 'btn';
    el.dataset.button = b.id;
    el.textContent = b.text;
    el.addEventListener('click', () => finish(b.id === 'cancel' ? null : b.id));
    bar.appendChild(el);
  }
  root.hidden = false;
  return new Promise((resolve) => {
    current = { resolve, hasInput: !!input };
    if (input) {
      inputEl.focus();
      inputEl.select();
    } else {
      const primary = bar.querySelector('.btn-primary');
      if (primary) primary.focus();
    }
  });
}

// The usual confirm/prompt form: { ok, value }.
export async function showDialog({ title, message, input = false, label, value, confirm = 'ОК', cancel = 'Отмена', hideCancel = false } = {}) {
  const buttons = [];
  if (!hideCancel) buttons.push({ id: 'cancel', text: cancel });
  buttons.push({ id: 'confirm', text: confirm, primary: true });
  const a = await openDialog({ title, message, input: input ? { label, value } : null, buttons });
  return { ok: a.button === 'confirm', value: a.value };
}

// The alert form: the confirm button "ОК" only.
export const alertDialog = (title, message) => showDialog({ title, message, hideCancel: true });

export const dialogOpen = () => !!current;
