// The file manager's fakes: a "file" channel that records what the page sent and a host whose
// File_* functions work on an in-memory disk.
import { createFileEngine } from '../main/core/files/engine.js';

export const tick = () => new Promise((r) => setImmediate(r));
export const settle = async (n = 200) => {
  for (let i = 0; i < n; i++) await tick();
};

// A fake "file" channel (what the page sent, the buffered amount) and a fake host with the
// File_* functions over an in-memory disk.
export function world({ files = {}, dirs = [], buffered = () => 0, open = true } = {}) {
  const sent = [];
  const disk = new Map(Object.entries(files).map(([k, v]) => [k, Buffer.from(v)]));
  const folders = new Set(['/home/op', ...dirs]);
  const reads = new Map();
  const writes = new Map();
  const calls = [];
  let n = 0;
  const local = async (name, ...a) => {
    calls.push([name, ...a]);
    await tick();
    switch (name) {
      case 'File_read_open': {
        if (a[0] === '/broken') return 'not json';
        const data = disk.get(a[0]);
        if (!data) return JSON.stringify({ error: 'open ' + a[0] + ': no such file' });
        const id = 'r' + ++n;
        reads.set(id, { data, off: 0 });
        return JSON.stringify({ id, name: a[0].split('/').pop(), path: a[0], size: data.length });
      }
      case 'File_read_chunk': {
        const h = reads.get(a[0]);
        if (!h) return JSON.stringify({ done: true, offset: 0, error: 'handle not found', id: a[0] });
        const part = h.data.subarray(h.off, h.off + a[1]);
        h.off += part.length;
        const r = { done: h.off >= h.data.length && part.length < a[1], id: a[0], offset: h.off };
        if (part.length) r.data = part.toString('base64');
        return JSON.stringify(r);
      }
      case 'File_read_close':
        reads.delete(a[0]);
        return '{"ok":true}';
      case 'File_write_open': {
        const id = 'w' + ++n;
        writes.set(id, { path: a[0], parts: [] });
        disk.set(a[0], Buffer.alloc(0));
        return JSON.stringify({ id, path: a[0] });
      }
      case 'File_write_chunk': {
        const h = writes.get(a[0]);
        if (!h) return JSON.stringify({ bytes: 0, error: 'handle not found', id: a[0] });
        if (h.path.includes('full')) return JSON.stringify({ bytes: 0, error: 'write: no space left on device', id: a[0] });
        const b = Buffer.from(a[1], 'base64');
        disk.set(h.path, Buffer.concat([disk.get(h.path), b]));
        return JSON.stringify({ bytes: b.length, id: a[0] });
      }
      case 'File_write_close': {
        const h = writes.get(a[0]);
        writes.delete(a[0]);
        if (h && a[1]) disk.delete(h.path);
        return '{"ok":true}';
      }
      case 'File_rename': {
        const to = a[0].slice(0, a[0].lastIndexOf('/') + 1) + a[1];
        disk.set(to, disk.get(a[0]));
        disk.delete(a[0]);
        return JSON.stringify({ ok: 'true', path: to });
      }
      case 'File_delete':
        disk.delete(a[0]);
        return '{"ok":true}';
      case 'File_stat': {
        if (folders.has(a[0])) return JSON.stringify({ path: a[0], stat: { name: a[0].split('/').pop(), path: a[0], is_dir: true } });
        if (disk.has(a[0])) return JSON.stringify({ path: a[0], stat: { name: a[0].split('/').pop(), path: a[0], size: disk.get(a[0]).length } });
        return JSON.stringify({ path: a[0], error: 'stat ' + a[0] + ': no such file' });
      }
      case 'Clipboard_temp_dir':
        return JSON.stringify({ path: '/home/op/clip' });
      case 'File_mkdir':
        folders.add(a[0]);
        return JSON.stringify({ ok: 'true', path: a[0] });
      case 'File_list': {
        const dir = a[0];
        const entries = [];
        for (const f of folders) if (f.startsWith(dir + '/') && !f.slice(dir.length + 1).includes('/')) entries.push({ name: f.split('/').pop(), path: f, is_dir: true });
        for (const [f, d] of disk) if (f.startsWith(dir + '/') && !f.slice(dir.length + 1).includes('/')) entries.push({ name: f.split('/').pop(), path: f, is_dir: false, size: d.length });
        return JSON.stringify({ path: dir, entries });
      }
      default:
        throw new Error('unexpected ' + name);
    }
  };
  let clock = 1000;
  const changes = [];
  const w = {
    sent, disk, folders, calls, reads, writes, changes,
    open,
    advance: (ms) => {
      clock += ms;
    },
  };
  w.engine = createFileEngine({
    channels: { send: (sid, m) => (w.open ? (sent.push({ sid, ...m }), true) : false), buffered },
    local,
    onChange: (sid) => changes.push(sid),
    now: () => clock,
    sleep: () => tick(),
  });
  w.of = (type) => sent.filter((m) => m.type === type);
  w.task = (id) => w.engine.tasks.get(id);
  // The agent's side of an upload: the chunks put together by offset.
  w.uploaded = (id) => {
    const out = [];
    for (const m of w.of('transfer_chunk').filter((c) => c.id === id)) {
      const b = Buffer.from(m.chunk, 'base64');
      for (let i = 0; i < b.length; i++) out[m.offset + i] = b[i];
    }
    return Buffer.from(out);
  };
  return w;
}

export const bytes = (n, seed = 7) => {
  const b = Buffer.alloc(n);
  for (let i = 0; i < n; i++) b[i] = (i * 31 + seed) & 255;
  return b;
};

// Plays the agent for the messages the page sent so far (and those its answers cause): folders
// and files of `fs` (path -> content, or null for a folder), uploads collected in `got`.
export async function playAgent(w, sid, fs, { rounds = 300, failMkdir = () => false } = {}) {
  const got = new Map();
  let seen = 0;
  const reply = (m) => w.engine.handle(sid, m);
  const kids = (dir) => [...fs.keys()].filter((p) => p.startsWith(dir + '/') && !p.slice(dir.length + 1).includes('/'));
  for (let i = 0; i < rounds; i++) {
    await tick();
    for (; seen < w.sent.length; seen++) {
      const m = w.sent[seen];
      if (m.type === 'temp_dir') reply({ type: 'temp_dir_resp', req_id: m.req_id, path: '/agent/clip' });
      else if (m.type === 'mkdir') {
        if (failMkdir(m.path)) reply({ type: 'mkdir_resp', req_id: m.req_id, error: 'mkdir: denied' });
        else {
          fs.set(m.path, null);
          reply({ type: 'mkdir_resp', req_id: m.req_id, path: m.path });
        }
      } else if (m.type === 'stat') {
        if (!fs.has(m.path)) reply({ type: 'stat_resp', req_id: m.req_id, error: 'no such file' });
        else reply({ type: 'stat_resp', req_id: m.req_id, path: m.path, stat: { name: m.path.split('/').pop(), path: m.path, is_dir: fs.get(m.path) === null } });
      } else if (m.type === 'list') {
        reply({ type: 'list_resp', req_id: m.req_id, path: m.path, entries: kids(m.path).map((p) => ({ name: p.split('/').pop(), path: p, is_dir: fs.get(p) === null })) });
      } else if (m.type === 'upload_start') {
        got.set(m.id, { path: m.dir + '/' + m.name, parts: [] });
        reply({ type: 'upload_ready', id: m.id });
      } else if (m.type === 'transfer_chunk' && got.has(m.id)) {
        got.get(m.id).parts.push(Buffer.from(m.chunk, 'base64'));
      } else if (m.type === 'transfer_done' && got.has(m.id)) {
        const u = got.get(m.id);
        fs.set(u.path, Buffer.concat(u.parts));
        reply({ type: 'transfer_done', id: m.id });
      } else if (m.type === 'download_start') {
        const data = fs.get(m.path);
        if (!data) reply({ type: 'download_info', id: m.id, error: 'not a file' });
        else {
          got.set(m.id, { data });
          reply({ type: 'download_info', id: m.id, name: m.path.split('/').pop(), size: data.length });
        }
      } else if (m.type === 'download_ready') {
        const { data } = got.get(m.id);
        if (data.length) reply({ type: 'transfer_chunk', id: m.id, chunk: data.toString('base64') });
        reply({ type: 'transfer_done', id: m.id });
      }
    }
  }
}
