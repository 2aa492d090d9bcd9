'use strict';
// Recordings and screenshots end to end: the desktop application (lib/operator-world.js) in a
// session with a headless agent, through the real broker and coturn.
//
// record:    a 10-second recording from the session's "Запись" menu gives a WebM in
//            ~/Videos/Velkor that ffprobe reads (a VP8/VP9 video stream of the agent's screen
//            size, Opus audio, about 10 s of packets), with its sidecar and preview picture; the
//            tab shows the badge while it records and the item afterwards; rename and delete
//            from the tab; a screenshot is a PNG of the agent's screen size in ~/Pictures/Velkor;
//            a session showing JPEG pictures refuses to record
// interrupt: a recording whose tab is closed is finished and plays; one still running when
//            the application quits leaves a file that decodes without an error, or nothing
//   node operator-recordings.test.js --scenario record --velkor build/velkor
//        --broker build/velkor-broker --desk build/tests/e2e_x_desk [--artifacts dir]
const fs = require('fs');
const path = require('path');
const { execFile } = require('child_process');
const { log, sleep, waitFor, check, runTest, parseArgs } = require('./lib/harness');
const { startOperatorWorld, connect } = require('./lib/operator-world');
const { screenshotScreen, dom } = require('./lib/desktop');

const args = parseArgs();
const artifacts = args.artifacts || path.join(__dirname, '..', '..', 'build', 'test-artifacts');
const RECORD_MS = 10000;

function run(cmd, argv) {
  return new Promise((resolve) => {
    execFile(cmd, argv, { maxBuffer: 64 * 1024 * 1024 }, (err, stdout, stderr) => resolve({ code: err ? err.code || 1 : 0, stdout, stderr }));
  });
}

// ffprobe's streams of a file, and the span of its video packets' timestamps in seconds.
async function probe(file) {
  const s = await run('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_type,codec_name,width,height:format=duration',
    '-of', 'json', file]);
  if (s.code !== 0) return { error: s.stderr || `ffprobe exit ${s.code}` };
  const info = JSON.parse(s.stdout);
  const p = await run('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'packet=pts_time', '-of', 'csv=p=0', file]);
  const times = p.stdout.split('\n').map(Number).filter((t) => Number.isFinite(t) && t >= 0);
  const span = times.length ? Math.max(...times) - Math.min(...times) : 0;
  return { streams: info.streams || [], format: info.format || {}, packets: times.length, span };
}

// Reads and decodes every frame of the file; answers the demuxer's or decoders' error text
// ('' when it decoded cleanly).
async function decodeErrors(file) {
  const r = await run('ffprobe', ['-v', 'error', '-show_entries', 'frame=media_type', '-of', 'csv=p=0', file]);
  return r.code !== 0 ? (r.stderr || `ffprobe exit ${r.code}`) : r.stderr.trim();
}

const files = (dir) => (fs.existsSync(dir) ? fs.readdirSync(dir).sort() : []);

// The native dialogs of the page, answered by the test; what they showed is kept.
const answerDialogs = (page, answers) => page.evaluate((a) => {
  window.__shown = window.__shown || [];
  window.alert = (t) => { window.__shown.push(['alert', t]); };
  window.confirm = (t) => { window.__shown.push(['confirm', t]); return a.confirm; };
  window.prompt = (t, v) => { window.__shown.push(['prompt', t, v]); return a.prompt; };
}, answers);
const shownDialogs = (page) => page.evaluate(() => window.__shown || []);

const REC_VIEW = 'section.slot[data-slot="recordings"]';
const badgeHidden = (page) => page.evaluate((v) => document.querySelector(`${v} .rec-badge`).hidden, REC_VIEW);
const listNames = (page) => page.evaluate((v) => [...document.querySelectorAll(`${v} .rec-item`)].map((e) => e.dataset.name), REC_VIEW);

async function startRecording(world, s) {
  await s.menu('record', '[data-action="startRecording"]');
  return waitFor('the recording badge', async () => {
    const t = await dom.text(world.page, `${REC_VIEW} .rec-badge`);
    return t && t.startsWith('Идет запись: ') ? t : null;
  }, 15000, 100);
}

async function record(ctx) {
  fs.mkdirSync(artifacts, { recursive: true });
  const world = await startOperatorWorld(ctx, args);
  const page = world.page;
  const videos = path.join(world.desktop.home, 'Videos', 'Velkor');
  const pictures = path.join(world.desktop.home, 'Pictures', 'Velkor');
  const s = await connect(world);
  await s.firstFrames();
  // The "quality" preset keeps the agent's full screen size (the smart mode may scale it down).
  await s.menu('screen', '[data-group="quality"][data-value="quality"]');
  const first = await waitFor('video at the screen size', async () => {
    const v = await s.video();
    return v && v.width === 1280 && v.height === 720 && v.frames > 0 ? v : null;
  }, 60000, 200);
  await waitFor('Opus packets', async () => ((await s.rtp()).audio.packets || 0) > 20, 30000, 200);
  await answerDialogs(page, { confirm: true, prompt: 'Запись теста' });

  // Record 10 s while the agent's screen changes.
  const badge = await startRecording(world, s);
  const t0 = Date.now();
  check(badge === 'Идет запись: ' + world.agentId, `badge "${badge}"`);
  const dim = await page.evaluate((v) => {
    const item = (a) => document.querySelector(`${v} .sess-menu[data-menu="record"] [data-action="${a}"]`).style;
    return [item('startRecording').opacity, item('startRecording').cursor, item('stopRecording').opacity];
  }, s.view);
  check(dim[0] === '0.4' && dim[1] === 'not-allowed' && dim[2] === '1', `menu marks while recording: ${dim}`);
  await dom.click(page, '[data-tab="recordings"]');
  await screenshotScreen(path.join(artifacts, 'recordings-recording.png'));
  await dom.click(page, `[data-tab="sess-${s.sid}"]`);
  for (const rgb of [[230, 30, 30], [30, 200, 30], [30, 30, 230], [240, 240, 40]]) {
    await world.desk.patch(...rgb);
    await sleep(RECORD_MS / 4 - 200);
  }
  await sleep(Math.max(0, RECORD_MS - (Date.now() - t0)));
  // The stop is asked for at `stopAsked` and done by `recorded`; on a loaded machine the menu's
  // clicks alone can take a second or more, and a still screen sends a picture only now and
  // then, so the packets' span is held between the two (with the same slack on each side).
  const stopAsked = (Date.now() - t0) / 1000;
  await s.menu('record', '[data-action="stopRecording"]');
  const recorded = (Date.now() - t0) / 1000;
  await waitFor('the badge goes', async () => (await badgeHidden(page)), 20000, 100);
  const names = await waitFor('the recording in the list', async () => {
    const n = await listNames(page);
    return n.length === 1 ? n : null;
  }, 20000, 200);
  check((await shownDialogs(page)).length === 0, `no alert while recording: ${JSON.stringify(await shownDialogs(page))}`);

  const webm = names[0];
  const base = webm.replace(/\.webm$/, '');
  check(new RegExp(`^velkor_\\d{8}_\\d{6}_${world.agentId}\\.webm$`).test(webm), `file name ${webm}`);
  check(JSON.stringify(files(videos)) === JSON.stringify([`${base}.jpg`, `${base}.json`, webm].sort()), `folder ${files(videos)}`);
  const info = await probe(path.join(videos, webm));
  check(!info.error, `ffprobe reads the recording (${info.error || 'ok'})`);
  const video = info.streams.find((x) => x.codec_type === 'video');
  const audio = info.streams.find((x) => x.codec_type === 'audio');
  check(video && /^vp[89]$/.test(video.codec_name) && video.width === first.width && video.height === first.height,
    `video stream ${video && `${video.codec_name} ${video.width}x${video.height}`}`);
  check(audio && audio.codec_name === 'opus', `audio stream ${audio && audio.codec_name}`);
  check(info.span >= stopAsked - 1.5 && info.span <= recorded + 1.5, `video packets span ${info.span.toFixed(2)} s over ${info.packets} packets for ${stopAsked.toFixed(2)}-${recorded.toFixed(2)} s recorded (format duration ${info.format.duration})`);
  const decode = await decodeErrors(path.join(videos, webm));
  check(decode === '', `the recording decodes cleanly ${decode}`);
  const meta = JSON.parse(fs.readFileSync(path.join(videos, `${base}.json`), 'utf8'));
  check(meta.sid === s.sid && meta.peer_id === world.agentId && /^video\/webm/.test(meta.mime) &&
    /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)$/.test(meta.created_at), `sidecar ${JSON.stringify(meta)}`);
  const jpg = fs.readFileSync(path.join(videos, `${base}.jpg`));
  const pv = await probe(path.join(videos, `${base}.jpg`));
  check(jpg[0] === 0xff && jpg[1] === 0xd8 && pv.streams[0] && pv.streams[0].width === 320 && pv.streams[0].height === 180,
    `preview JPEG ${pv.streams[0] && `${pv.streams[0].width}x${pv.streams[0].height}`}`);

  // The tab's item, then rename and delete from it.
  await dom.click(page, '[data-tab="recordings"]');
  const item = await page.evaluate((v) => {
    const e = document.querySelector(`${v} .rec-item`);
    return { img: !!e.querySelector('.rec-preview img'), client: e.querySelector('.rec-client').textContent, title: e.querySelector('.rec-title').textContent };
  }, REC_VIEW);
  check(item.img && item.client === 'ID клиента: ' + world.agentId && item.title.startsWith('Запись от '), `list item ${JSON.stringify(item)}`);
  await screenshotScreen(path.join(artifacts, 'recordings-list.png'));
  await dom.click(page, `${REC_VIEW} .rec-item .rec-rename`);
  await waitFor('renamed', () => files(videos).includes('Запись теста.webm'), 10000, 100);
  check(JSON.stringify(files(videos)) === JSON.stringify(['Запись теста.jpg', 'Запись теста.json', 'Запись теста.webm']), `after rename ${files(videos)}`);
  await waitFor('the list shows the new name', async () => (await listNames(page))[0] === 'Запись теста.webm', 10000, 100);
  await dom.click(page, `${REC_VIEW} .rec-item .rec-delete`);
  await waitFor('deleted', () => files(videos).length === 0, 10000, 100);
  await waitFor('the list is empty', async () => (await dom.text(page, `${REC_VIEW} .rec-list`)) === 'Записей пока нет.', 10000, 100);
  const asked = await shownDialogs(page);
  check(JSON.stringify(asked) === JSON.stringify([['prompt', 'Новое имя записи:', base], ['confirm', 'Удалить запись Запись теста.webm?']]), `dialogs ${JSON.stringify(asked)}`);
  log('ok: rename and delete from the tab');

  // A screenshot of the session: a PNG of the agent's screen size.
  await dom.click(page, `[data-tab="sess-${s.sid}"]`);
  await s.menu('record', '[data-action="screenshot"]');
  const message = await waitFor('the screenshot dialog', async () => {
    const shown = await page.evaluate(() => {
      const d = document.querySelector('#dialog');
      return d && !d.hidden ? [document.querySelector('#dialogTitle').textContent, document.querySelector('#dialogMessage').textContent] : null;
    });
    return shown;
  }, 20000, 100);
  const shots = files(pictures);
  check(message[0] === 'Снимок экрана' && shots.length === 1 && message[1] === 'Сохранено: ' + path.join(pictures, shots[0]), `dialog ${message}`);
  check(/^velkor_\d{8}_\d{6}\.png$/.test(shots[0]), `screenshot name ${shots[0]}`);
  const sp = await probe(path.join(pictures, shots[0]));
  check(sp.streams[0] && sp.streams[0].codec_name === 'png' && sp.streams[0].width === 1280 && sp.streams[0].height === 720,
    `screenshot ${sp.streams[0] && `${sp.streams[0].codec_name} ${sp.streams[0].width}x${sp.streams[0].height}`}`);
  await screenshotScreen(path.join(artifacts, 'recordings-screenshot-dialog.png'));
  await dom.click(page, '#dialogButtons [data-button="ok"]');
  log('ok: screenshot saved');

  // A session showing JPEG pictures has no video stream to record.
  await s.menu('screen', '[data-group="codec"][data-value="base64"]');
  await waitFor('JPEG pictures', async () => {
    const p = await s.picture();
    return p && !p.hidden && p.width > 0;
  }, 30000, 200);
  await answerDialogs(page, {});
  const before = (await shownDialogs(page)).length;
  await s.menu('record', '[data-action="startRecording"]');
  const refused = await waitFor('the refusal', async () => (await shownDialogs(page))[before], 10000, 100);
  check(refused[0] === 'alert' && refused[1] === 'Запись недоступна: нет видеопотока.', `pictures: ${refused}`);
  check(files(videos).length === 0 && (await badgeHidden(page)), 'nothing records');
}

async function interrupt(ctx) {
  const world = await startOperatorWorld(ctx, { ...args, tone: false });
  const page = world.page;
  const videos = path.join(world.desktop.home, 'Videos', 'Velkor');
  await answerDialogs(page, {});

  // The session's tab is closed while it records: the recording is finished.
  const s1 = await connect(world);
  await s1.firstFrames();
  await startRecording(world, s1);
  await sleep(4000);
  await s1.menu('end', '[data-action="close"]');
  const kept = await waitFor('the recording of the closed tab', async () => {
    const n = await listNames(page);
    return n.length === 1 && (await badgeHidden(page)) ? n[0] : null;
  }, 30000, 200);
  const info = await probe(path.join(videos, kept));
  const err = await decodeErrors(path.join(videos, kept));
  check(!info.error && info.span >= 2 && err === '', `closed tab: ${kept} spans ${info.span} s, decode "${err}"`);

  // The application quits while a second recording runs.
  const s2 = await connect(world);
  await s2.firstFrames();
  await startRecording(world, s2);
  await sleep(3500);
  await page.evaluate(() => { window.goapi.Close_choice('exit', false); }).catch(() => {});
  await waitFor('the application ends', () => world.desktop.proc.exitCode !== null || world.desktop.proc.signalCode !== null, 20000, 100);
  const left = files(videos).filter((n) => n.endsWith('.webm') && n !== kept);
  check(left.length <= 1, `files after quit ${files(videos)}`);
  if (left.length) {
    const q = await probe(path.join(videos, left[0]));
    const qe = await decodeErrors(path.join(videos, left[0]));
    check(!q.error && q.packets > 0 && qe === '', `after quit: ${left[0]} spans ${q.span} s, decode "${qe}"`);
  } else {
    check(!files(videos).some((n) => n !== kept && !n.startsWith(kept.replace(/\.webm$/, ''))), `no sidecars left ${files(videos)}`);
    log('the quit left no recording (no whole part was written)');
  }
}

const SCENARIOS = { record, interrupt };
const scenario = args.scenario || 'record';
if (!SCENARIOS[scenario]) throw new Error(`unknown scenario ${scenario}`);
runTest(`operator recordings: ${scenario}`, SCENARIOS[scenario], { limitMs: 420000 });
