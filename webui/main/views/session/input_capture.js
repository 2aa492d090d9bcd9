// The operator's pointer and wheel over a session's remote area, sent as input messages on
// its control channel. Keys are caught page-wide by the session list (only the tab in front).
import { inputRect, pointerPosition, wheelDy, mapButton, createMoveLimiter } from '../../core/session/input.js';

const box = (r) => ({ left: r.left, top: r.top, width: r.width, height: r.height });

// Where the remote picture lies now, by the session's scale mode; null when nowhere.
export function currentRect(s) {
  const { area, video, picture } = s.layout;
  if (!area.isConnected) return null;
  const showingPicture = !picture.hidden;
  const media = showingPicture ? picture : video;
  const intrinsic = showingPicture
    ? { width: picture.naturalWidth, height: picture.naturalHeight }
    : { width: video.videoWidth, height: video.videoHeight };
  return inputRect(s.opts.scale, box(area.getBoundingClientRect()), box(media.getBoundingClientRect()), intrinsic);
}

export function attachInput(s, send) {
  const { area } = s.layout;
  const allowMove = createMoveLimiter(16);
  const pressed = new Set();

  const move = (e) => {
    const rect = currentRect(s);
    if (!rect) return false;
    const p = pointerPosition(rect, e.clientX, e.clientY);
    send({ t: 'mouse_move', sid: s.sid, x: p.x, y: p.y, w: p.w, h: p.h });
    return true;
  };
  const onMove = (e) => {
    if (allowMove(performance.now())) move(e);
  };
  const onDown = (e) => {
    e.preventDefault();
    area.focus({ preventScroll: true });
    pressed.add(e.button);
    move(e);
    send({ t: 'mouse_down', sid: s.sid, btn: mapButton(e.button, s.opts.swap) });
  };
  // A release outside the area still ends the press on the remote side.
  const onUp = (e) => {
    if (!pressed.has(e.button)) return;
    pressed.delete(e.button);
    e.preventDefault();
    move(e);
    send({ t: 'mouse_up', sid: s.sid, btn: mapButton(e.button, s.opts.swap) });
  };
  const onWheel = (e) => {
    e.preventDefault();
    send({ t: 'mouse_wheel', sid: s.sid, dy: wheelDy(e.deltaY, s.opts.wheelReverse) });
  };
  area.addEventListener('mousemove', onMove);
  area.addEventListener('mousedown', onDown);
  window.addEventListener('mouseup', onUp, true);
  area.addEventListener('wheel', onWheel, { passive: false });
  return () => {
    area.removeEventListener('mousemove', onMove);
    area.removeEventListener('mousedown', onDown);
    window.removeEventListener('mouseup', onUp, true);
    area.removeEventListener('wheel', onWheel);
  };
}
