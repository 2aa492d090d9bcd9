// Input rules of the home and settings forms.

// The agent ID field: digits only, at most six.
export const ID_LENGTH = 6;
export const idDigits = (text) => String(text ?? '').replace(/\D+/g, '').slice(0, ID_LENGTH);

const ID_EDIT_KEYS = new Set(['Backspace', 'Delete', 'ArrowLeft', 'ArrowRight', 'Tab', 'Home', 'End']);

// Whether a key press may reach the ID field.
export function idKeyAllowed({ key, ctrlKey = false, metaKey = false }) {
  if (ctrlKey || metaKey) return true;
  return /^[0-9]$/.test(key) || ID_EDIT_KEYS.has(key);
}

// The field's text after pasting `pasted` over the selection [start, end): only the pasted
// digits go in, and the result is cut to six digits.
export function pasteIntoId(current, start, end, pasted) {
  const cur = String(current ?? '');
  const s = Math.max(0, Math.min(start ?? cur.length, cur.length));
  const e = Math.max(s, Math.min(end ?? s, cur.length));
  return idDigits(cur.slice(0, s) + idDigits(pasted) + cur.slice(e));
}

// What the connect button does with the typed ID.
export function connectTarget(typed, ownId) {
  const id = String(typed ?? '').trim();
  if (!id || !/^\d+$/.test(id)) return { action: 'none' };
  if (ownId && id === String(ownId).trim()) return { action: 'refuse', id };
  return { action: 'connect', id };
}

// Strength of an access password: "Ок" only with eight characters or more and at least one
// each of A-Z, a-z, 0-9 and anything else (letters outside A-Z count as special).
export function passwordStrength(password) {
  const chars = Array.from(String(password ?? ''));
  if (chars.length < 8) return { text: 'Слабый', ok: false };
  let upper = false, lower = false, digit = false, special = false;
  for (const c of chars) {
    if (c >= 'A' && c <= 'Z') upper = true;
    else if (c >= 'a' && c <= 'z') lower = true;
    else if (c >= '0' && c <= '9') digit = true;
    else special = true;
  }
  const ok = upper && lower && digit && special;
  return { text: ok ? 'Ок' : 'Слабый', ok };
}

// How the answer of the host's password call reads: "ok" means set, "Пароль очищен" cleared.
export function passwordAnswer(answer) {
  if (answer === 'ok') return { text: 'ok', passwordSet: true };
  if (answer === 'Пароль очищен') return { text: answer, passwordSet: false };
  return { text: typeof answer === 'string' && answer ? answer : 'Готово', passwordSet: null };
}
