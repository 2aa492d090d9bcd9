// Files put on a clipboard, copied to the other machine with the transfer engine: into a fresh
// "clip_<ms>" folder inside the other side's clipboard folder, one file after another, each
// awaited. Answers the paths that arrived completely on the other side.
import { joinPath, baseName, safeName } from './paths.js';

export const LOCAL_DIR_KEEP_MS = 60000;

// `localTempDir()`: the host's clipboard folder (a path, '' when there is none).
export function createClipCopies(engine, { localTempDir, now = () => Date.now() }) {
  const agentDirs = new Map(); // sid -> the agent's clipboard folder, once known
  let localDir = { path: '', at: -Infinity };

  async function agentClipDir(sid) {
    let dir = agentDirs.get(sid) || '';
    if (!dir) {
      const r = await engine.remoteOp(sid, 'temp_dir');
      dir = !r.error && typeof r.path === 'string' ? r.path : '';
      if (dir) agentDirs.set(sid, dir);
    }
    return dir;
  }

  async function localClipDir() {
    if (!localDir.path || now() - localDir.at >= LOCAL_DIR_KEEP_MS) {
      const p = await localTempDir();
      localDir = { path: typeof p === 'string' ? p : '', at: now() };
    }
    return localDir.path;
  }

  const arrived = async (id) => {
    const t = id ? await engine.waitTask(id) : null;
    return !!t && t.status === 'done';
  };

  // Local folder `src` into the agent's existing folder `dst`; false at the first failure.
  async function folderUp(sid, src, dst, depth) {
    if (depth > 64) return false;
    const l = await engine.listLocal(src);
    if (l.error) return false;
    for (const e of l.entries) {
      const name = safeName(e.name || baseName(e.path));
      if (!name || !e.path) continue;
      if (e.is_dir) {
        const m = await engine.remoteOp(sid, 'mkdir', { path: joinPath(dst, name) });
        if (m.error || !(await folderUp(sid, e.path, m.path || joinPath(dst, name), depth + 1))) return false;
      } else {
        const r = await engine.startUpload(sid, e.path, dst, name);
        if (!(await arrived(r.id))) return false;
      }
    }
    return true;
  }

  async function folderDown(sid, src, dst, depth) {
    if (depth > 64) return false;
    const l = await engine.listRemote(sid, src);
    if (l.error) return false;
    for (const e of l.entries) {
      const name = safeName(e.name || baseName(e.path));
      if (!name || !e.path || e.path === src) continue;
      if (e.is_dir) {
        const m = await engine.call('File_mkdir', joinPath(dst, name));
        if (m.error || !(await folderDown(sid, e.path, m.path || joinPath(dst, name), depth + 1))) return false;
      } else if (!(await arrived(engine.startDownload(sid, e.path, dst, name)))) {
        return false;
      }
    }
    return true;
  }

  // The operator's files to the agent: the agent-side paths that arrived.
  async function toAgent(sid, localPaths) {
    const base = await agentClipDir(sid);
    if (!base) return [];
    const made = await engine.remoteOp(sid, 'mkdir', { path: joinPath(base, 'clip_' + now()) });
    if (made.error || !made.path) return [];
    const out = [];
    for (const p of localPaths) {
      const st = await engine.call('File_stat', p);
      if (st.error || !st.stat) continue;
      const name = safeName(st.stat.name || baseName(p));
      if (!name) continue;
      const target = joinPath(made.path, name);
      if (st.stat.is_dir) {
        const m = await engine.remoteOp(sid, 'mkdir', { path: target });
        if (!m.error && (await folderUp(sid, p, m.path || target, 0))) out.push(m.path || target);
      } else {
        const r = await engine.startUpload(sid, p, made.path, name);
        if (await arrived(r.id)) out.push(target);
      }
    }
    return out;
  }

  // The agent's files to this machine: the local paths that arrived.
  async function toLocal(sid, agentPaths) {
    const base = await localClipDir();
    if (!base) return [];
    const made = await engine.call('File_mkdir', joinPath(base, 'clip_' + now()));
    if (made.error || !made.path) return [];
    const out = [];
    for (const p of agentPaths) {
      if (typeof p !== 'string' || !p) continue;
      const st = await engine.remoteOp(sid, 'stat', { path: p });
      if (st.error || !st.stat || typeof st.stat !== 'object') continue;
      const name = safeName(st.stat.name || baseName(p));
      if (!name) continue;
      const target = joinPath(made.path, name);
      if (st.stat.is_dir) {
        const m = await engine.call('File_mkdir', target);
        if (!m.error && (await folderDown(sid, p, m.path || target, 0))) out.push(m.path || target);
      } else {
        const id = engine.startDownload(sid, p, made.path, name);
        const t = await engine.waitTask(id);
        if (t && t.status === 'done') out.push(t.dest || target);
      }
    }
    return out;
  }

  return { toAgent, toLocal, forget: (sid) => agentDirs.delete(sid) };
}
