'use strict';
// The desktop agent runtime end to end: `velkor_runtime_driver` (the runtime as the desktop
// builds it, with its window replaced by standard input and output) serves sessions that a
// Chromium viewer opens through the real broker and coturn, on a loopback-only network, with a
// moving X desktop and a tone in the sound sink.
//
//   node agent-runtime.test.js --driver <velkor_runtime_driver> --broker <velkor-broker>
//        --desk <e2e_x_desk>
//
// 1. No access password: a request reaches the local user (prompt with the viewer's ID, no
//    "auth_required" posted); accepting it streams H.264 and Opus ("adm_connecting", then
//    "adm_connected"); finishing the session at the broker brings the status back to "online".
// 2. A password set with blanks around it; the runtime restarts on its stored identity and
//    password ("heartbeat OK, skip register"); a session whose "auth" signals carry a wrong
//    password and then the right one is accepted without a prompt and streams.
// 3. A wrong password: the request is shown to the local user with the viewer's profile, the
//    user rejects it, the viewer's wait ends with the rejection.
const assert = require('assert/strict');
const { log, waitFor, runTest, parseArgs } = require('./lib/harness');
const { startWorld, attachPage } = require('./lib/session-world');
const { BrokerViewer } = require('./lib/broker-client');
const { RuntimeDriver } = require('./lib/runtime-driver');

const args = parseArgs();
const PASSWORD = 's3cret';

const escapeRe = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// A viewer with a session to the agent and the signals the viewer's connect flow posts first.
async function requestSession(world, agentId, { machine, profile, auth = [] }) {
  const viewer = new BrokerViewer(world.broker.baseUrl);
  await viewer.register('operator', machine);
  const sid = await viewer.createSession(agentId);
  await viewer.postSignal('viewer_profile', JSON.stringify(profile));
  for (const password of auth) await viewer.postSignal('auth', JSON.stringify({ password }));
  await viewer.postSignal('codec', JSON.stringify({ value: 'h264' }));
  log(`viewer ${viewer.viewerId} requested session ${sid}`);
  return { viewer, sid };
}

// The agent's signals of the session as the viewer reads them.
async function agentSignals(viewer) {
  return (await viewer.getSignals(0)).filter((s) => s.sender_role === 'agent');
}

// The banner record the desktop reads on "adm_connected": session, viewer and profile.
async function expectBanner(driver, sid, viewerID, from) {
  const line = await driver.waitLine('banner record', /^banner: /, 30000, from);
  const m = /^banner: (\S+) (\S*) (\{.*\})$/.exec(line);
  assert.ok(m, `banner line: ${line}`);
  assert.equal(m[1], sid, 'the banner names the accepted session');
  assert.equal(m[2], viewerID, 'the banner names its viewer');
  return JSON.parse(m[3]);
}

async function startRun(driver, expectedId) {
  driver.start();
  const id = await driver.waitStarted(90000);
  if (expectedId) assert.equal(id, expectedId, 'the restarted runtime keeps its agent ID');
  await driver.waitLine('status online', /^status: online$/, 30000);
  return id;
}

async function quitRun(driver) {
  const exit = await driver.quit();
  assert.deepEqual(exit, { code: 0, signal: null }, 'the driver quits cleanly');
  assert.ok(driver.count(/^quit: done$/) === 1, 'every session task ended before the exit');
}

// Streams H.264 and Opus on the page.
async function expectStreaming(s, what) {
  await waitFor(`${what}: page connected`, async () => (await s.stats()).connectionState === 'connected', 90000, 200);
  const st = await s.waitFrames(`${what}: decoded H.264 frames`, 5, 90000);
  assert.match(st.videoCodec || '', /H264/i);
  await waitFor(`${what}: audio packets`, async () => (await s.stats()).audioPackets > 20, 60000, 200);
  log(`${what}: ${st.videoWidth}x${st.videoHeight}, ${st.framesDecoded} frames`);
}

// Finishes the session from the viewer's side; the runtime's session ends and the status
// comes back to "online".
async function finishSession(driver, s) {
  const from = driver.lines.length;
  await s.viewer.finish('closed_by_user', s.viewer.viewerId, s.viewer.secret);
  await driver.waitLine(`session ${s.sid} ends, status back to online`, /^status: online$/, 60000, from);
  await s.page.page.close();
}

async function noPassword(world, driver, agentId) {
  const profile = { first_name: 'Ivan', last_name: 'Petrov' };
  const { viewer, sid } = await requestSession(world, agentId, { machine: 'viewer-one', profile });
  const prompted = await driver.waitPrompt(sid, 30000);
  assert.equal(prompted, viewer.viewerId, 'the prompt names the viewer');
  // The session was created and its profile posted back to back: the runtime may have looked
  // before the post landed, so only a profile it found is compared.
  const request = JSON.parse((await driver.waitLine('request details', new RegExp(`^request: ${sid} `))).slice(`request: ${sid} `.length));
  if (Object.keys(request).length) assert.deepEqual(request, profile);
  else log('the profile lookup came before the post (allowed)');
  assert.deepEqual((await agentSignals(viewer)).map((x) => x.type), [], 'nothing posted to the viewer without a password');

  const from = driver.lines.length;
  driver.send(`accept ${sid}`);
  await viewer.waitAccepted(60000);
  await driver.waitLine('accept log', new RegExp(`^log: accept incoming session ${sid} viewer=${viewer.viewerId}$`), 30000, from);
  assert.equal((await agentSignals(viewer)).filter((x) => x.type === 'auth_required').length, 0, 'no "auth_required" without a password');

  const s = await attachPage(world, viewer, sid);
  await expectStreaming(s, 'prompted session');
  await driver.waitLine('status adm_connected', /^status: adm_connected$/, 60000, from);
  const statuses = driver.matching(/^status: /, from).map((l) => l.split(' ')[1]);
  const connecting = statuses.indexOf('adm_connecting');
  assert.ok(connecting >= 0 && connecting < statuses.indexOf('adm_connected'), `adm_connecting before adm_connected (${statuses})`);
  assert.ok(!statuses.includes('online'), `no "online" while the session runs (${statuses})`);
  assert.deepEqual(await expectBanner(driver, sid, viewer.viewerId, from), request, 'the banner shows the profile the request showed');

  await finishSession(driver, { sid, viewer, page: s.page });
}

async function rightPassword(world, driver, agentId) {
  // The password is set while the runtime runs, blanks around it; the next run reads it back.
  driver.send(`password  ${PASSWORD} `);
  const answer = await driver.waitLine('password answer', /^password(: ok| error: )/, 30000);
  assert.equal(answer, 'password: ok');
  await quitRun(driver);

  // The session and its signals exist before the runtime looks, so the password check sees
  // them on its first pass. A wrong guess first, then the right one with blanks.
  const profile = { first_name: 'Olga', last_name: 'Smirnova' };
  const { viewer, sid } = await requestSession(world, agentId, { machine: 'viewer-two', profile, auth: ['nope', ` ${PASSWORD}  `] });
  await startRun(driver, agentId);
  assert.ok(driver.count(/^log: startup: heartbeat OK, skip register$/) === 1, 'the cached identity is used');
  assert.equal(driver.count(/^log: agent: registering\.\.\.$/), 0, 'no new registration');

  await driver.waitLine('automatic acceptance', new RegExp(`^log: auth: password matched, auto-accept ${escapeRe(sid)}$`), 60000);
  await viewer.waitAccepted(60000);
  const sigs = await agentSignals(viewer);
  const required = sigs.filter((x) => x.type === 'auth_required');
  assert.equal(required.length, 1, 'one "auth_required" for the session');
  assert.deepEqual(JSON.parse(required[0].payload), { required: true });

  const s = await attachPage(world, viewer, sid);
  await expectStreaming(s, 'session accepted by password');
  await driver.waitLine('status adm_connected', /^status: adm_connected$/, 60000);
  // Nobody looked the profile up for a session accepted by password; the banner refreshes it.
  log(`banner profile: ${JSON.stringify(await expectBanner(driver, sid, viewer.viewerId, 0))}`);
  assert.equal(driver.count(new RegExp(`^prompt: ${escapeRe(sid)} `)), 0, 'no prompt for a session accepted by password');
  assert.equal((await agentSignals(viewer)).filter((x) => x.type === 'auth_required').length, 1, '"auth_required" is posted once');
  await finishSession(driver, { sid, viewer, page: s.page });
  await quitRun(driver);
}

async function wrongPassword(world, driver, agentId) {
  const profile = { first_name: 'Anna', last_name: 'Ivanova', nickname: 'ann' };
  const { viewer, sid } = await requestSession(world, agentId, { machine: 'viewer-three', profile, auth: ['s3cre7'] });
  await startRun(driver, agentId);
  const prompted = await driver.waitPrompt(sid, 60000);
  assert.equal(prompted, viewer.viewerId, 'the prompt names the viewer');
  const request = (await driver.waitLine('request details', new RegExp(`^request: ${escapeRe(sid)} `))).slice(`request: ${sid} `.length);
  assert.deepEqual(JSON.parse(request), profile, 'the request shows the viewer profile');
  assert.equal(driver.count(/^log: auth: password matched/), 0, 'a wrong password accepts nothing');
  assert.equal((await agentSignals(viewer)).filter((x) => x.type === 'auth_required').length, 1, '"auth_required" posted once');

  const waiting = viewer.waitAccepted(60000).then(() => null, (e) => e);
  driver.send(`reject ${sid}`);
  const err = await waiting;
  assert.ok(err instanceof Error && /rejected/.test(err.message), `the viewer's wait ends with the rejection (${err && err.message})`);
  await driver.waitLine('reject log', new RegExp(`^log: reject incoming session ${escapeRe(sid)} viewer=${viewer.viewerId}$`), 30000);
  assert.equal(driver.count(/^log: reject session error: /), 0);
  assert.equal(driver.count(/^status: adm_/), 0, 'no session started');
  await quitRun(driver);
}

runTest('agent runtime: prompt, password, rejection', async (ctx) => {
  if (!args.driver) throw new Error('--driver is required');
  const world = await startWorld(ctx, { broker: args.broker, desk: args.desk, withAgent: false });
  const driver = new RuntimeDriver(args.driver, world.broker.baseUrl, { name: 'desk-demo' });
  ctx.onCleanup(() => driver.dispose());

  const agentId = await startRun(driver);
  assert.match(agentId, /^\d{6}$/, 'a six-digit agent ID');
  assert.equal(driver.count(/^log: agent: registering\.\.\.$/), 1, 'the first run registers');
  log(`runtime ${agentId} online`);

  await noPassword(world, driver, agentId);
  await rightPassword(world, driver, agentId);
  await wrongPassword(world, driver, agentId);
}, { limitMs: 420000 });
