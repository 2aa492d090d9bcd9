'use strict';
// Debian's Chromium, headless, driven by playwright-core (never a downloaded browser).
const fs = require('fs');
const os = require('os');
const path = require('path');
const { chromium } = require('playwright-core');

const EXECUTABLE = process.env.VELKOR_CHROMIUM || '/usr/bin/chromium';

const BASE_FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--autoplay-policy=no-user-gesture-required',
  // The test network has only loopback; WebRTC ignores loopback addresses unless told.
  '--allow-loopback-in-peer-connection',
];

async function launchChromium(extraFlags = []) {
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'velkor-chromium-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: EXECUTABLE,
    headless: true,
    args: [...BASE_FLAGS, ...extraFlags],
  });
  return {
    context,
    newPage: () => context.newPage(),
    close: async () => {
      try { await context.close(); } finally { fs.rmSync(userDataDir, { recursive: true, force: true }); }
    },
  };
}

module.exports = { launchChromium };
