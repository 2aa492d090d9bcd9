// The recordings' page rules that need no DOM: the recorder's MIME type and bit rates, how a
// recorder delivery is cut and encoded for the bridge, the preview size, the host's replies,
// and the texts of the recordings tab.

export const MIME_CHOICES = ['video/webm;codecs=vp9,opus', 'video/webm;codecs=vp8,opus', 'video/webm'];
export const VIDEO_BITS = 2000000;
export const AUDIO_BITS = 128000;
export const TIME_SLICE_MS = 1000;
export const PIECE_BYTES = 65536;
export const BASE64_RUN = 32768;
export const PREVIEW_BOX = { width: 320, height: 180 };
export const PREVIEW_AFTER_MS = 250;
export const MEDIA_WAIT_MS = 1500;
export const PREVIEW_QUALITY = 0.7;

// The first MIME type the recorder supports, else '' (the recorder's default).
export function pickMime(isTypeSupported) {
  for (const m of MIME_CHOICES) {
    try {
      if (isTypeSupported(m)) return m;
    } catch {
      // an engine that throws for a type does not support it
    }
  }
  return '';
}

export function recorderOptions(mime) {
  const o = { videoBitsPerSecond: VIDEO_BITS, audioBitsPerSecond: AUDIO_BITS };
  if (mime) o.mimeType = mime;
  return o;
}

// The bytes of one delivery in pieces of at most 64 KiB, in order.
export function cutPieces(bytes, size = PIECE_BYTES) {
  const out = [];
  for (let at = 0; at < bytes.length; at += size) out.push(bytes.subarray(at, Math.min(at + size, bytes.length)));
  return out;
}

// Standard Base64 of bytes; characters are made in runs of 32768 to stay within argument limits.
export function bytesToBase64(bytes, btoaFn = globalThis.btoa) {
  let binary = '';
  for (let at = 0; at < bytes.length; at += BASE64_RUN) {
    binary += String.fromCharCode.apply(null, bytes.subarray(at, Math.min(at + BASE64_RUN, bytes.length)));
  }
  return btoaFn(binary);
}

// Fits a picture into 320x180 without enlarging it; at least 1x1.
export function previewSize(width, height, box = PREVIEW_BOX) {
  if (!(width > 0) || !(height > 0)) return { width: 1, height: 1 };
  const scale = Math.min(1, box.width / width, box.height / height);
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

// A host reply as an object: JSON text is parsed, an object is taken as it is; anything else
// (no reply, text that is not JSON) gives null.
export function parseReply(raw) {
  if (raw && typeof raw === 'object') return raw;
  if (typeof raw !== 'string') return null;
  try {
    const v = JSON.parse(raw);
    return v && typeof v === 'object' ? v : null;
  } catch {
    return null;
  }
}

export const replyError = (r) => (r && typeof r.error === 'string' && r.error ? r.error : '');

// What the recordings list shows for a reply of Recordings_list. `failed`: the call itself
// failed (no host function, an exception).
export function listState(raw, failed = false) {
  if (failed || raw === undefined || raw === null) return { text: 'Не удалось загрузить записи.', dir: '', items: [] };
  const r = parseReply(raw);
  if (!r) return { text: 'Ошибка чтения списка.', dir: '', items: [] };
  const dir = typeof r.dir === 'string' ? r.dir : '';
  if (replyError(r)) return { text: r.error, dir, items: [] };
  const items = Array.isArray(r.items) ? r.items.filter((i) => i && typeof i.name === 'string' && i.name) : [];
  return { text: items.length ? '' : 'Записей пока нет.', dir, items };
}

export const folderLine = (dir) => 'Папка: ' + (dir || '-');

// A time of the list in the page's locale; '' when it is not a time.
export function formatTime(text, locale) {
  if (typeof text !== 'string' || !text) return '';
  const d = new Date(text);
  if (Number.isNaN(d.getTime())) return '';
  return d.toLocaleString(locale || undefined);
}

export function formatSize(n) {
  const v = Number(n);
  if (!Number.isFinite(v) || v < 0) return '0 Б';
  if (v < 1024) return `${v} Б`;
  const units = ['КБ', 'МБ', 'ГБ', 'ТБ'];
  let x = v / 1024;
  let u = 0;
  while (x >= 1024 && u < units.length - 1) {
    x /= 1024;
    u++;
  }
  return `${x.toFixed(x < 10 ? 1 : 0).replace('.', ',')} ${units[u]}`;
}

// The texts of one list item.
export function itemTexts(item, locale) {
  const when = formatTime(item.created_at, locale) || formatTime(item.mod_time, locale);
  const modified = formatTime(item.mod_time, locale);
  return {
    title: when ? 'Запись от ' + when : 'Запись',
    tooltip: item.name,
    client: 'ID клиента: ' + (item.peer_id || item.sid || '-'),
    meta: [formatSize(item.size), modified].filter(Boolean).join(' · '),
  };
}

// The rename prompt's preset: the file name without its last extension.
export function nameWithoutExtension(name) {
  const s = String(name || '');
  const dot = s.lastIndexOf('.');
  return dot > 0 ? s.slice(0, dot) : s;
}

// The active-recordings badge: '' when nothing records.
export const badgeText = (names) => (names.length ? 'Идет запись: ' + names.join(', ') : '');
