// The file manager's request bookkeeping and transfer engine, without DOM: requests on a
// session's "file" channel matched to their answers, upload and download tasks with their
// limits, pause, resume, cancel, retry and hide, and the recursive folder copies.
//
// `channels`: { send(sid, msg) → true when sent or queued, buffered(sid) → bytes waiting }.
// `local(name, ...args)`: a host file function (File_*), resolving with its JSON text (or object).
// `onChange(sid)`: a task of the session changed (the view redraws, coalesced).
import { DRIVES, joinPath, baseName, safeName, newId } from './paths.js';

export const READ_CHUNK = 65536; // bytes read from a local file per call
export const MAX_QUEUED = 1048576; // an upload waits while the channel holds more than this
export const WAIT_STEP_MS = 20;
// The Base64 characters of one "transfer_chunk" message from the page (32769 bytes, half a read): every
// message stays under the 65536 bytes the agent's data channel accepts.
export const PIECE_CHARS = 43692;
export const SPEED_EVERY_MS = 500;
export const MAX_DEPTH = 64;

export const NO_CONNECTION = 'Нет соединения.';
export const BAD_DESTINATION = 'Неверный путь назначения.';

export const STATUS_TEXT = {
  pending: 'Ожидание',
  running: 'В процессе',
  paused: 'Пауза',
  done: 'Завершена',
  canceled: 'Прервана',
  error: 'Неудачна',
};
const FINISHED = new Set(['done', 'canceled', 'error']);
export const finished = (task) => FINISHED.has(task.status);

// The texts a local answer that is not JSON stands for, by function.
const UNREADABLE = {
  File_list: 'Ошибка чтения списка.',
  File_delete: 'Ошибка удаления.',
  File_rename: 'Ошибка переименования.',
  File_stat: 'Ошибка чтения свойств.',
  File_mkdir: 'Ошибка создания папки.',
};

const errText = (e) => (e && e.message) || String(e);
const isObject = (v) => !!v && typeof v === 'object' && !Array.isArray(v);

// Bytes a Base64 text stands for.
export function base64Bytes(b64) {
  const n = b64.length;
  if (!n) return 0;
  const pad = b64.endsWith('==') ? 2 : b64.endsWith('=') ? 1 : 0;
  return Math.floor((n * 3) / 4) - pad;
}

// Listing rows that are objects with a string name or path; everything else is dropped.
export function cleanEntries(list) {
  if (!Array.isArray(list)) return [];
  const out = [];
  for (const e of list) {
    if (!isObject(e)) continue;
    const name = typeof e.name === 'string' ? e.name : '';
    const path = typeof e.path === 'string' ? e.path : '';
    if (!name && !path) continue;
    const size = Number(e.size);
    out.push({
      name,
      path,
      is_dir: e.is_dir === true,
      size: Number.isFinite(size) && size > 0 ? size : 0,
      mod_time: typeof e.mod_time === 'string' ? e.mod_time : '',
    });
  }
  return out;
}

export function createFileEngine({ channels, local, onChange = () => {}, now = () => Date.now(), sleep = (ms) => new Promise((r) => setTimeout(r, ms)), random = Math.random }) {
  const tasks = new Map(); // id -> task
  const bySession = new Map(); // sid -> [task id] in creation order
  const lists = new Map(); // req_id -> { sid, path, resolve }
  const ops = new Map(); // req_id -> { sid, resolve }
  const id = () => newId(now(), random);
  const changed = (task) => onChange(task.sid);

  // A host file function's answer as an object: { error } when the call failed or the text
  // is not JSON.
  async function call(name, ...args) {
    let raw;
    try {
      raw = await local(name, ...args);
    } catch (e) {
      return { error: name === 'File_list' ? 'Не удалось открыть папку.' : errText(e), failed: true };
    }
    if (isObject(raw)) return raw;
    try {
      const v = JSON.parse(String(raw));
      if (isObject(v)) return v;
    } catch {
      // below
    }
    return { error: UNREADABLE[name] || ('bad answer from ' + name), failed: true };
  }

  const send = (sid, msg) => {
    try {
      return channels.send(sid, msg) === true;
    } catch {
      return false;
    }
  };

  // ---- one-shot requests ----

  function listRemote(sid, path) {
    const reqId = id();
    return new Promise((resolve) => {
      lists.set(reqId, { sid, path, resolve });
      if (!send(sid, { type: 'list', req_id: reqId, path })) {
        lists.delete(reqId);
        resolve({ path, entries: [], error: NO_CONNECTION });
      }
    });
  }

  // "delete", "rename", "stat", "mkdir", "temp_dir": resolves with the agent's answer, or
  // { error: "Нет соединения." }.
  function remoteOp(sid, type, fields = {}) {
    const reqId = id();
    return new Promise((resolve) => {
      ops.set(reqId, { sid, resolve });
      if (!send(sid, { type, req_id: reqId, ...fields })) {
        ops.delete(reqId);
        resolve({ type: type + '_resp', error: NO_CONNECTION });
      }
    });
  }

  async function listLocal(path) {
    const r = await call('File_list', path);
    if (r.error) return { path: typeof r.path === 'string' && r.path ? r.path : path, entries: [], error: String(r.error) };
    return { path: typeof r.path === 'string' && r.path ? r.path : path, entries: cleanEntries(r.entries), error: '' };
  }

  // ---- tasks ----

  function addTask(fields) {
    const task = {
      id: id(), total: 0, done: 0, speed: 0, paused: false, status: 'pending', error: '',
      lastTick: 0, lastBytes: 0, sampled: false, waiters: [], ...fields,
    };
    tasks.set(task.id, task);
    if (!bySession.has(task.sid)) bySession.set(task.sid, []);
    bySession.get(task.sid).push(task.id);
    changed(task);
    return task;
  }

  function settle(task, status, error = '') {
    if (finished(task)) return false;
    task.status = status;
    task.error = error;
    task.paused = false;
    task.speed = 0;
    changed(task);
    const waiters = task.waiters;
    task.waiters = [];
    for (const w of waiters) w(task);
    return true;
  }

  function progress(task, delta) {
    if (!(delta > 0)) return;
    task.done += delta;
    if (task.total > 0 && task.done > task.total) task.done = task.total;
    const t = now();
    if (!task.sampled) {
      task.sampled = true;
      task.lastTick = t;
      task.lastBytes = task.done;
    } else if (t - task.lastTick >= SPEED_EVERY_MS) {
      task.speed = ((task.done - task.lastBytes) * 1000) / (t - task.lastTick);
      task.lastTick = t;
      task.lastBytes = task.done;
    }
    changed(task);
  }

  // Frees the local handle once: the read handle of an upload, the write handle of a
  // download (its temporary file deleted unless it was completed).
  async function closeLocal(task, discard) {
    if (task.direction === 'upload') {
      if (!task.localReadId) return;
      const h = task.localReadId;
      task.localReadId = '';
      await call('File_read_close', h);
      return;
    }
    if (!task.localWriteId) return;
    const h = task.localWriteId;
    task.localWriteId = '';
    await task.writes;
    await call('File_write_close', h, !!discard);
  }

  // A task fails: the agent is told to stop (and drops its partial upload), the local
  // handle is closed and a partial download deleted.
  function fail(task, error, { tell = true } = {}) {
    if (!settle(task, 'error', String(error || 'error'))) return;
    if (tell) send(task.sid, { type: 'transfer_cancel', id: task.id });
    closeLocal(task, true);
  }

  async function startUpload(sid, localPath, remoteDir, name = '') {
    const r = await call('File_read_open', localPath);
    if (r.error) return { error: String(r.error) };
    const task = addTask({
      sid, direction: 'upload', name: String(name || r.name || baseName(localPath)),
      total: Math.max(0, Number(r.size) || 0), localReadId: String(r.id || ''), localPath, remoteDir, sending: false, ready: false, sentDone: false,
    });
    if (!send(sid, { type: 'upload_start', id: task.id, dir: remoteDir, name: task.name, size: task.total })) fail(task, NO_CONNECTION, { tell: false });
    return { id: task.id };
  }

  function startDownload(sid, remotePath, localDir, name = '') {
    const task = addTask({
      sid, direction: 'download', name: String(name || baseName(remotePath)), remotePath, localDir,
      localWriteId: '', tmpPath: '', expect: 0, writes: Promise.resolve(),
    });
    if (!send(sid, { type: 'download_start', id: task.id, path: remotePath })) fail(task, NO_CONNECTION, { tell: false });
    return task.id;
  }

  async function sendLoop(task) {
    if (task.sending || task.sentDone) return;
    task.sending = true;
    if (!task.paused && !finished(task)) {
      task.status = 'running';
      changed(task);
    }
    try {
      while (!task.paused && task.status === 'running') {
        const r = await call('File_read_chunk', task.localReadId, READ_CHUNK);
        if (task.status !== 'running') break;
        if (r.error) {
          fail(task, r.error);
          break;
        }
        const data = typeof r.data === 'string' ? r.data : '';
        if (data) {
          const offset = Number.isFinite(r.offset) ? r.offset : task.done + Math.floor((data.length * 3) / 4);
          let at = task.done;
          for (let i = 0; i < data.length; i += PIECE_CHARS) {
            const piece = data.slice(i, i + PIECE_CHARS);
            if (!send(task.sid, { type: 'transfer_chunk', id: task.id, offset: at, chunk: piece })) {
              fail(task, NO_CONNECTION, { tell: false });
              return;
            }
            at += base64Bytes(piece);
          }
          progress(task, offset - task.done);
          while (channels.buffered(task.sid) > MAX_QUEUED && task.status === 'running' && !task.paused) await sleep(WAIT_STEP_MS);
        }
        if (r.done === true) {
          task.sentDone = true;
          if (!send(task.sid, { type: 'transfer_done', id: task.id })) fail(task, NO_CONNECTION, { tell: false });
          break;
        }
      }
    } finally {
      task.sending = false;
    }
  }

  async function onDownloadInfo(task, msg) {
    if (task.status !== 'pending' || task.tmpPath) return;
    if (msg.error) {
      fail(task, msg.error, { tell: false });
      return;
    }
    const size = Number(msg.size);
    task.total = Number.isFinite(size) && size > 0 ? size : 0;
    const name = safeName(msg.name) || safeName(task.name);
    const dest = name ? joinPath(task.localDir, name) : '';
    if (!dest) {
      fail(task, BAD_DESTINATION);
      return;
    }
    task.name = name;
    task.dest = dest;
    // Written under a temporary name, renamed when complete: an unfinished file never
    // looks like the real one.
    task.tmpPath = joinPath(task.localDir, name + '.' + task.id + '.part');
    const w = await call('File_write_open', task.tmpPath);
    if (w.error) {
      fail(task, w.error);
      return;
    }
    if (finished(task)) {
      call('File_write_close', String(w.id || ''), true);
      return;
    }
    task.localWriteId = String(w.id || '');
    task.status = task.paused ? 'paused' : 'running';
    changed(task);
    if (!send(task.sid, { type: 'download_ready', id: task.id })) fail(task, NO_CONNECTION, { tell: false });
  }

  function onDownloadChunk(task, msg) {
    if (finished(task) || !task.localWriteId) return;
    const chunk = typeof msg.chunk === 'string' ? msg.chunk : '';
    if (!chunk) return;
    const offset = Number(msg.offset) || 0;
    const bytes = base64Bytes(chunk);
    if (offset !== task.expect || (task.total > 0 && offset + bytes > task.total)) {
      fail(task, `chunk at ${offset} (+${bytes}), expected ${task.expect} of ${task.total}`);
      return;
    }
    task.expect += bytes;
    // Issued at once (the host runs its calls in order); progress counts once written.
    const writing = call('File_write_chunk', task.localWriteId, chunk);
    task.writes = task.writes.then(async () => {
      const r = await writing;
      if (finished(task)) return;
      if (r.error) fail(task, r.error);
      else progress(task, Number(r.bytes) || 0);
    });
  }

  async function onTransferDone(task, msg) {
    if (task.direction === 'upload') {
      if (msg.error) fail(task, msg.error, { tell: true });
      else if (!task.sentDone) fail(task, 'the agent ended the upload early');
      else settle(task, 'done');
      await closeLocal(task, false);
      return;
    }
    if (finished(task)) return;
    if (msg.error) {
      fail(task, msg.error, { tell: false });
      return;
    }
    if (!task.localWriteId) {
      fail(task, 'transfer ended before it started', { tell: false });
      return;
    }
    await task.writes;
    if (finished(task)) return;
    if (task.done !== task.total || task.expect !== task.total) {
      fail(task, `incomplete: ${task.done} of ${task.total} bytes`, { tell: false });
      return;
    }
    await closeLocal(task, false);
    const r = await call('File_rename', task.tmpPath, task.name);
    if (r.error) {
      call('File_delete', task.tmpPath);
      fail(task, r.error, { tell: false });
      return;
    }
    settle(task, 'done');
  }

  // ---- messages from the agent ----

  function handle(sid, msg) {
    if (!isObject(msg) || typeof msg.type !== 'string') return;
    if (msg.type === 'list_resp') {
      const p = lists.get(msg.req_id);
      if (!p || p.sid !== sid) return;
      lists.delete(msg.req_id);
      const path = typeof msg.path === 'string' && msg.path ? msg.path : p.path;
      p.resolve({ path, entries: cleanEntries(msg.entries), error: msg.error ? String(msg.error) : '' });
      return;
    }
    if (/^(delete|rename|stat|mkdir|temp_dir)_resp$/.test(msg.type)) {
      const p = ops.get(msg.req_id);
      if (!p || p.sid !== sid) return;
      ops.delete(msg.req_id);
      p.resolve(msg);
      return;
    }
    const task = typeof msg.id === 'string' ? tasks.get(msg.id) : null;
    if (!task || task.sid !== sid) return;
    switch (msg.type) {
      case 'upload_ready':
        if (task.direction !== 'upload' || task.ready || finished(task)) return;
        if (msg.error) {
          fail(task, msg.error, { tell: false });
          return;
        }
        task.ready = true;
        if (task.paused) return;
        sendLoop(task);
        return;
      case 'download_info':
        if (task.direction === 'download') onDownloadInfo(task, msg);
        return;
      case 'transfer_chunk':
        if (task.direction === 'download') onDownloadChunk(task, msg);
        return;
      case 'transfer_done':
        onTransferDone(task, msg);
        return;
      default:
    }
  }

  // The session's channel closed: its requests answer "Нет соединения." and its unfinished
  // tasks fail with it.
  function channelClosed(sid) {
    for (const [k, p] of lists) {
      if (p.sid !== sid) continue;
      lists.delete(k);
      p.resolve({ path: p.path, entries: [], error: NO_CONNECTION });
    }
    for (const [k, p] of ops) {
      if (p.sid !== sid) continue;
      ops.delete(k);
      p.resolve({ error: NO_CONNECTION });
    }
    for (const tid of bySession.get(sid) || []) {
      const t = tasks.get(tid);
      if (t && !finished(t)) fail(t, NO_CONNECTION, { tell: false });
    }
  }

  // ---- the buttons ----

  function togglePause(taskId) {
    const task = tasks.get(taskId);
    if (!task || finished(task) || task.status === 'pending') return;
    task.paused = !task.paused;
    task.status = task.paused ? 'paused' : 'running';
    // Speed starts over: a paused task moves nothing.
    task.speed = 0;
    task.sampled = false;
    send(task.sid, { type: task.paused ? 'transfer_pause' : 'transfer_resume', id: task.id });
    changed(task);
    if (!task.paused && task.direction === 'upload' && task.ready) sendLoop(task);
  }

  function cancel(taskId) {
    const task = tasks.get(taskId);
    if (!task || finished(task)) return;
    settle(task, 'canceled');
    send(task.sid, { type: 'transfer_cancel', id: task.id });
    closeLocal(task, true);
  }

  function hide(taskId) {
    const task = tasks.get(taskId);
    if (!task || !finished(task)) return false;
    tasks.delete(taskId);
    const list = bySession.get(task.sid) || [];
    const i = list.indexOf(taskId);
    if (i >= 0) list.splice(i, 1);
    changed(task);
    return true;
  }

  async function retry(taskId) {
    const task = tasks.get(taskId);
    if (!task || (task.status !== 'error' && task.status !== 'canceled')) return null;
    if (task.direction === 'upload' ? !task.localPath || !task.remoteDir : !task.remotePath || !task.localDir) return null;
    hide(taskId);
    if (task.direction === 'upload') return startUpload(task.sid, task.localPath, task.remoteDir, task.name);
    return { id: startDownload(task.sid, task.remotePath, task.localDir, task.name) };
  }

  function waitTask(taskId) {
    const task = tasks.get(taskId);
    if (!task) return Promise.resolve(null);
    if (finished(task)) return Promise.resolve(task);
    return new Promise((resolve) => task.waiters.push(resolve));
  }

  // ---- folders ----

  // Copies the local folder `src` into the agent's folder `remoteDir` (which exists); every
  // file becomes a task, started without waiting for the others.
  async function uploadTree(sid, src, remoteDir, depth = 0) {
    const started = [];
    if (depth > MAX_DEPTH) return { error: 'too deep', started };
    const l = await listLocal(src);
    if (l.error) return { error: l.error, started };
    for (const e of l.entries) {
      const name = safeName(e.name || baseName(e.path));
      if (!name || !e.path) continue;
      if (e.is_dir) {
        const m = await remoteOp(sid, 'mkdir', { path: joinPath(remoteDir, name) });
        if (m.error) continue;
        const sub = await uploadTree(sid, e.path, typeof m.path === 'string' && m.path ? m.path : joinPath(remoteDir, name), depth + 1);
        started.push(...sub.started);
      } else {
        const r = await startUpload(sid, e.path, remoteDir, name);
        if (r.id) started.push(r.id);
      }
    }
    return { error: '', started };
  }

  // Copies the agent's folder `src` into the local folder `localDir` (which exists).
  async function downloadTree(sid, src, localDir, depth = 0) {
    const started = [];
    if (depth > MAX_DEPTH) return { error: 'too deep', started };
    const l = await listRemote(sid, src);
    if (l.error) return { error: l.error, started };
    for (const e of l.entries) {
      const name = safeName(e.name || baseName(e.path));
      if (!name || !e.path || e.path === src) continue;
      if (e.is_dir) {
        const m = await call('File_mkdir', joinPath(localDir, name));
        if (m.error) continue;
        const sub = await downloadTree(sid, e.path, typeof m.path === 'string' && m.path ? m.path : joinPath(localDir, name), depth + 1);
        started.push(...sub.started);
      } else {
        started.push(startDownload(sid, e.path, localDir, name));
      }
    }
    return { error: '', started };
  }

  // "Загрузить" / "Скачать" of a pane's entry into the other pane's folder.
  async function uploadEntry(sid, entry, remoteDir) {
    if (!remoteDir || remoteDir === DRIVES) return { error: 'Выберите папку назначения на удаленной стороне.' };
    const name = safeName(entry.name || baseName(entry.path));
    const target = name ? joinPath(remoteDir, name) : '';
    if (!target) return { error: BAD_DESTINATION };
    if (!entry.is_dir) return startUpload(sid, entry.path, remoteDir, name);
    const m = await remoteOp(sid, 'mkdir', { path: target });
    if (m.error) return { error: String(m.error) };
    return uploadTree(sid, entry.path, typeof m.path === 'string' && m.path ? m.path : target);
  }

  async function downloadEntry(sid, entry, localDir) {
    if (!localDir || localDir === DRIVES) return { error: 'Выберите папку назначения на локальной стороне.' };
    const name = safeName(entry.name || baseName(entry.path));
    const target = name ? joinPath(localDir, name) : '';
    if (!target) return { error: BAD_DESTINATION };
    if (!entry.is_dir) return { id: startDownload(sid, entry.path, localDir, name) };
    const m = await call('File_mkdir', target);
    if (m.error) return { error: String(m.error) };
    return downloadTree(sid, entry.path, typeof m.path === 'string' && m.path ? m.path : target);
  }

  return {
    tasks,
    sessionTasks: (sid) => (bySession.get(sid) || []).map((t) => tasks.get(t)).filter(Boolean),
    pendingCount: () => lists.size + ops.size,
    call,
    listLocal,
    listRemote,
    remoteOp,
    startUpload,
    startDownload,
    uploadTree,
    downloadTree,
    uploadEntry,
    downloadEntry,
    handle,
    channelClosed,
    togglePause,
    cancel,
    hide,
    retry,
    waitTask,
  };
}
