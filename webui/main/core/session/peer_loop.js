// The page peer's signal poll, its H.264 watchdog and its fallback to pictures, apart from the
// engine: the peer hands in its bridge, pause, clock and connection state (tests hand in fakes).
export const POLL_PAUSE_MS = 200;
export const WATCHDOG_MS = 4000;
export const WATCHDOG_EVERY_MS = 250;

const errText = (e) => (e && e.message) || String(e);

// Returns fallBack(why, keepPolling): the peer shows pictures from the "control" channel and asks
// the agent for them with "codec" "base64", once per peer. Without `keepPolling` the signal poll
// ends as well. With it the poll goes on until the connection is up: the agent's answer or its
// candidates may still be unread, and without them neither video nor the channel ever comes.
// `rec`: { stop, pictures }; `deps`: { stopStats(), setRender(mode), post(type, payload), log }.
export function createFallBack(rec, { stopStats, setRender, post, log }) {
  return (why, keepPolling = false) => {
    if (rec.stop) return;
    if (!keepPolling) rec.stop = true;
    if (rec.pictures) return;
    rec.pictures = true;
    if (why) log(why);
    stopStats();
    setRender('base64');
    post('codec', { value: 'base64' });
  };
}

// One look of the watchdog: 'fire' when H.264 showed nothing for WATCHDOG_MS since `rec.began`,
// 'done' when there is nothing left to watch, else 'wait'.
// `view`: { codec (the peer's desired codec), sessionCodec, playable (the video has current
// data), now }.
export function watchdogStep(rec, { codec, sessionCodec, playable, now }) {
  if (codec !== 'h264' || rec.stop || rec.pictures || rec.hasFrames || sessionCodec !== 'h264') return 'done';
  if (playable || now - rec.began <= WATCHDOG_MS) return 'wait';
  return 'fire';
}

// Polls the session's signals after `rec.after` until `rec.stop`, or until the connection is up
// once the peer fell back to pictures.
// `deps`: { poll(after) → signals, onSignal(signal), connected() → boolean, sleep(ms), log }.
export async function pollSignals(rec, { poll, onSignal, connected, sleep, log }) {
  while (!rec.stop) {
    try {
      const list = await poll(rec.after);
      for (const signal of list) {
        if (rec.stop) break;
        await onSignal(signal);
      }
    } catch (e) {
      log('poll err: ' + errText(e));
    }
    if (rec.pictures && connected()) rec.stop = true;
    if (rec.stop) break;
    await sleep(POLL_PAUSE_MS);
  }
}
