'use strict';
// Opens the test viewer page in a browser and binds its signalling transport to a backend
// { post(type, payloadText), poll(after) } that runs in the driver: a Mailbox paired with a
// probe, or the broker client for a real session.
async function openViewerPage(browser, pagesUrl, backend) {
  const page = await browser.newPage();
  page.on('console', (m) => { if (m.type() === 'error' && !/status of 404/.test(m.text())) console.log(`[page] ${m.text()}`); });
  await page.exposeBinding('__velkorPost', async (_src, type, payloadText) => { await backend.post(type, payloadText); return true; });
  await page.exposeBinding('__velkorPoll', async (_src, after) => backend.poll(after));
  await page.goto(`${pagesUrl}/viewer.html`);
  return {
    page,
    start: (config) => page.evaluate((c) => window.startViewer(c), config),
    stats: () => page.evaluate(() => window.viewer.stats()),
    state: () => page.evaluate(() => ({
      marks: window.viewer.marks, errors: window.viewer.errors, events: window.viewer.events,
      droppedCandidates: window.viewer.droppedCandidates, remoteCandidates: window.viewer.remoteCandidates,
      signals: window.viewer.signals.map((s) => ({ id: s.id, type: s.type })), trackStreams: window.viewer.trackStreams,
    })),
    messages: (label) => page.evaluate((l) => window.viewer.messages[l] || [], label),
    send: (label, data) => page.evaluate(([l, d]) => window.viewer.send(l, d), [label, data]),
    openChannel: (label, options) => page.evaluate(([l, o]) => { window.viewer.openChannel(l, o); }, [label, options || {}]),
    close: () => page.evaluate(() => window.viewer.close()),
  };
}

module.exports = { openViewerPage };
