// Paths, names and the texts of the file manager: both panes may show a Windows machine
// (backslashes, drive letters) or a POSIX one (slashes, "/" at the root); a path's own form
// decides which rules apply.

export const DRIVES = '::drives';

// A POSIX path starts with a slash; everything else follows the Windows rules.
const isPosix = (p) => typeof p === 'string' && p.startsWith('/');
const isDrive = (p) => p.length >= 2 && p.length <= 3 && p[1] === ':' && (p.length === 2 || p[2] === '\\' || p[2] === '/');

// The folder that holds `path`; "::drives" for a drive, a top-level folder of a drive, the
// POSIX root, an empty path and the drive list itself.
export function parentPath(path) {
  const p = String(path ?? '');
  if (!p || p === DRIVES) return DRIVES;
  if (isPosix(p)) {
    const t = p.replace(/\/+$/, '');
    if (!t) return DRIVES;
    const cut = t.lastIndexOf('/');
    return cut <= 0 ? '/' : t.slice(0, cut);
  }
  const t = p.replace(/[\\/]+$/, '');
  if (t.length <= 3 && t[1] === ':') return DRIVES;
  const cut = t.lastIndexOf('\\');
  if (cut <= 2) return DRIVES;
  return t.slice(0, cut);
}

// `dir` joined with `name`; '' (no destination) when the folder is empty or the drive list.
export function joinPath(dir, name) {
  const d = String(dir ?? '');
  if (!d || d === DRIVES) return '';
  const sep = isPosix(d) ? '/' : '\\';
  return d.endsWith(sep) ? d + name : d + sep + name;
}

// The last element of a path, whichever separator it uses.
export function baseName(path) {
  const t = String(path ?? '').replace(/[\\/]+$/, '');
  const cut = Math.max(t.lastIndexOf('/'), t.lastIndexOf('\\'));
  return cut < 0 ? t : t.slice(cut + 1);
}

// A name from the other side made safe to create here: its last element only, no leading or
// trailing dots and blanks, control characters and <>:"/\|?* as underscores. '' when nothing
// is left (the caller refuses it).
export function safeName(name) {
  let n = baseName(String(name ?? '').trim());
  n = n.replace(/^[.\s]+|[.\s]+$/g, '');
  // eslint-disable-next-line no-control-regex
  n = n.replace(/[\u0000-\u001f<>:"/\\|?*]/g, '_');
  return n.trim();
}

const TYPES = [
  ['Изображение', 'jpg jpeg png gif bmp webp svg'],
  ['Видео', 'mp4 mkv avi mov wmv webm flv m4v'],
  ['Аудио', 'mp3 wav flac ogg m4a aac'],
  ['Архив', 'zip rar 7z tar gz bz2 xz'],
  ['PDF', 'pdf'],
  ['Документ', 'doc docx xls xlsx ppt pptx odt ods odp rtf'],
  ['Текст', 'txt log md ini cfg conf csv'],
  ['Код', 'js ts tsx jsx html css json go py java cs cpp c h hpp rs php rb sh bat cmd ps1'],
  ['Исполняемый', 'exe msi com'],
];
const TYPE_BY_EXT = new Map();
for (const [label, list] of TYPES) for (const ext of list.split(' ')) TYPE_BY_EXT.set(ext, label);

export function extensionOf(name) {
  const n = String(name ?? '');
  const dot = n.lastIndexOf('.');
  return dot < 0 ? '' : n.slice(dot + 1).toLowerCase();
}

// The type column: "Диск", "Папка", a kind by extension, the extension in capitals, "Файл".
export function typeLabel(entry) {
  if (entry && entry.is_dir) {
    const p = String(entry.path || '').replace(/[\\/]+$/, '');
    return p.length === 2 && p[1] === ':' ? 'Диск' : 'Папка';
  }
  const ext = extensionOf(entry && entry.name);
  if (!ext) return 'Файл';
  return TYPE_BY_EXT.get(ext) || ext.toUpperCase();
}

// Whether an entry is a drive of the drive list (it offers only "Свойства").
export const isDriveEntry = (entry, listedPath) => listedPath === DRIVES || typeLabel(entry) === 'Диск' || (!!entry && isDrive(String(entry.path || '')));

const UNITS = ['B', 'KB', 'MB', 'GB'];
export function formatSize(n) {
  let v = Number(n);
  if (!Number.isFinite(v) || v <= 0) return '0 B';
  let u = 0;
  while (v >= 1024 && u < UNITS.length - 1) {
    v /= 1024;
    u += 1;
  }
  const text = u === 0 || v >= 10 ? String(Math.round(v)) : v.toFixed(1);
  return text + ' ' + UNITS[u];
}

export const formatSpeed = (bps) => (Number(bps) > 0 ? formatSize(bps) + '/s' : '-');

export function formatTime(value) {
  if (value === undefined || value === null || value === '') return '';
  const d = new Date(value);
  if (Number.isNaN(d.getTime())) return String(value);
  return d.toLocaleString('ru-RU');
}

// Request and task IDs: "ft_" + time in ms (base 36) + "_" + six random base-36 characters.
export function newId(now = Date.now(), random = Math.random) {
  let tail = '';
  for (let i = 0; i < 6; i++) tail += Math.floor(random() * 36).toString(36);
  return 'ft_' + Math.floor(now).toString(36) + '_' + tail;
}

// The progress bar's percentage, one decimal; 0 when the total is unknown.
export function percent(done, total) {
  if (!(total > 0)) return 0;
  return Math.round((Math.min(done, total) / total) * 1000) / 10;
}
