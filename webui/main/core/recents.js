// The recent agents of this operator: cleaning, merging the host's list with the stored one,
// adding, pictures, local names and the grid's measures. Pure data; the view draws it.
export const MAX_RECENTS = 200;
export const CARD_WIDTH = 220;
export const CARD_GAP = 10;

const SIX_DIGITS = /^\d{6}$/;

// The trimmed ID when it has exactly six digits, else ''.
export function recentId(id) {
  const t = typeof id === 'string' || typeof id === 'number' ? String(id).trim() : '';
  return SIX_DIGITS.test(t) ? t : '';
}

const text = (v) => (typeof v === 'string' ? v.trim() : '');
const flag = (v) => v === true || v === 1 || v === '1' || v === 'true';

// Only six-digit IDs, the first occurrence of an ID wins, `available` a boolean, `thumb` and
// `name` trimmed texts, at most 200 entries.
export function cleanRecents(list) {
  if (!Array.isArray(list)) return [];
  const out = [];
  const seen = new Set();
  for (const e of list) {
    if (out.length >= MAX_RECENTS) break;
    if (!e || typeof e !== 'object') continue;
    const id = recentId(e.id);
    if (!id || seen.has(id)) continue;
    seen.add(id);
    out.push({ id, available: flag(e.available), thumb: text(e.thumb), name: text(e.name) });
  }
  return out;
}

// The list after a state push: a non-empty pushed list wins, each entry keeping the picture
// and name stored on this machine when it has none of its own; otherwise the stored list.
export function mergePushedRecents(pushed, stored) {
  const mine = cleanRecents(stored);
  if (!Array.isArray(pushed) || pushed.length === 0) return mine;
  const byId = new Map(mine.map((e) => [e.id, e]));
  return cleanRecents(pushed).map((e) => {
    const own = byId.get(e.id);
    if (!own) return e;
    return { ...e, thumb: e.thumb || own.thumb, name: e.name || own.name };
  });
}

// Whether two cleaned lists hold the same entries in the same order.
export function sameRecents(a, b) {
  if (a === b) return true;
  if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
  return a.every((e, i) => {
    const o = b[i];
    return e.id === o.id && e.available === o.available && e.thumb === o.thumb && e.name === o.name;
  });
}

// Moves (or puts) a six-digit ID first with the given availability, keeping its picture and
// name. Returns the list unchanged for any other ID.
export function addRecent(list, id, available) {
  const clean = cleanRecents(list);
  const rid = recentId(id);
  if (!rid) return clean;
  const old = clean.find((e) => e.id === rid);
  const first = { id: rid, available: !!available, thumb: old ? old.thumb : '', name: old ? old.name : '' };
  return [first, ...clean.filter((e) => e.id !== rid)].slice(0, MAX_RECENTS);
}

// A picture of an agent (from its system information): replaces the entry's picture; an
// unknown six-digit ID is put first as available with it.
export function setRecentThumb(list, id, thumb) {
  const clean = cleanRecents(list);
  const rid = recentId(id);
  if (!rid) return clean;
  const pic = text(thumb);
  if (clean.some((e) => e.id === rid)) return clean.map((e) => (e.id === rid ? { ...e, thumb: pic } : e));
  return [{ id: rid, available: true, thumb: pic, name: '' }, ...clean].slice(0, MAX_RECENTS);
}

// The operator's own name for an agent: the trimmed text, empty clears it. Returns null when
// nothing changes.
export function renameRecent(list, id, newName) {
  const clean = cleanRecents(list);
  const rid = recentId(id);
  const entry = clean.find((e) => e.id === rid);
  if (!entry) return null;
  const name = text(newName);
  if (name === entry.name) return null;
  return clean.map((e) => (e.id === rid ? { ...e, name } : e));
}

// What an agent is called on this page: its recent entry's name, else its ID.
export function displayName(list, id) {
  const rid = String(id ?? '').trim();
  const entry = Array.isArray(list) ? list.find((e) => e && e.id === rid) : null;
  return entry && entry.name ? entry.name : rid;
}

// How many 220 px cards with 10 px gaps fit a width (at least one).
export function gridColumns(width) {
  const n = Math.floor((Math.max(0, width) + CARD_GAP) / (CARD_WIDTH + CARD_GAP));
  return Math.max(1, n);
}

// The entries the grid shows, and whether the "show all" button is needed.
export function gridView(list, columns, showAll) {
  const more = list.length > columns;
  return { entries: showAll || !more ? list : list.slice(0, columns), button: more };
}
