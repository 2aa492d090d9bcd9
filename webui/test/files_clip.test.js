import test from 'node:test';
import assert from 'node:assert/strict';
import { createClipCopies } from '../main/core/files/clip_copy.js';
import { world, playAgent } from './files_world.js';

const clipFor = (w) => createClipCopies(w.engine, { localTempDir: async () => '/home/op/clip', now: () => 1700000000000 });

test('clipboard files to the agent: a file and a folder tree, each file awaited; what failed is left out', async () => {
  const w = world({ files: { '/home/op/a.txt': 'aaa', '/home/op/dir/b.txt': 'bb', '/home/op/dir/sub/c.txt': 'c' }, dirs: ['/home/op/dir', '/home/op/dir/sub'] });
  const agent = new Map();
  const copy = clipFor(w).toAgent('s1', ['/home/op/a.txt', '/home/op/missing', '/home/op/dir']);
  await playAgent(w, 's1', agent);
  const paths = await copy;
  assert.deepEqual(paths, ['/agent/clip/clip_1700000000000/a.txt', '/agent/clip/clip_1700000000000/dir']);
  assert.equal(String(agent.get('/agent/clip/clip_1700000000000/dir/sub/c.txt')), 'c');
  assert.equal(String(agent.get('/agent/clip/clip_1700000000000/a.txt')), 'aaa');
  assert.equal(w.of('temp_dir').length, 1);

  // The agent's folder is kept for the session; a failing clip folder sends nothing.
  const again = clipFor(w);
  const none = again.toAgent('s1', ['/home/op/a.txt']);
  await playAgent(w, 's1', agent, { failMkdir: () => true });
  assert.deepEqual(await none, []);
});

test('clipboard files from the agent: downloaded into a clip folder here, hostile names cleaned', async () => {
  const w = world({ dirs: ['/home/op/clip'] });
  const agent = new Map([['/srv/x.bin', Buffer.from('xyz')], ['/srv/pics', null], ['/srv/pics/p.png', Buffer.from('png')], ['/srv/pics/..', null]]);
  const copy = clipFor(w).toLocal('s1', ['/srv/x.bin', '/srv/nope', '/srv/pics', 42]);
  await playAgent(w, 's1', agent);
  const paths = await copy;
  assert.deepEqual(paths, ['/home/op/clip/clip_1700000000000/x.bin', '/home/op/clip/clip_1700000000000/pics']);
  assert.equal(String(w.disk.get('/home/op/clip/clip_1700000000000/x.bin')), 'xyz');
  assert.equal(String(w.disk.get('/home/op/clip/clip_1700000000000/pics/p.png')), 'png');
  assert.deepEqual([...w.disk.keys()].filter((k) => k.endsWith('.part')), []);
});
