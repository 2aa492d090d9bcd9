// Pointer, wheel, button and key rules of a session tab: where the remote picture lies in the
// remote area for each scale mode, the position the agent maps onto its screen, and which
// events go out at all.

// Rectangles are { left, top, width, height } in page pixels.
// `area`: the remote area; `media`: the visible media element's box; `intrinsic`: the media's
// own size ({ width, height }, zero when unknown). Null when there is nowhere to map to.
export function inputRect(mode, area, media, intrinsic) {
  if (!area || !(area.width > 0) || !(area.height > 0)) return null;
  if (mode === 'stretch') return { ...pick(area) };
  if (mode === 'original') {
    return media && media.width > 0 && media.height > 0 ? { ...pick(media) } : { ...pick(area) };
  }
  const iw = intrinsic && intrinsic.width > 0 ? intrinsic.width : area.width;
  const ih = intrinsic && intrinsic.height > 0 ? intrinsic.height : area.height;
  const scale = Math.min(area.width / iw, area.height / ih);
  const width = iw * scale;
  const height = ih * scale;
  return { left: area.left + (area.width - width) / 2, top: area.top + (area.height - height) / 2, width, height };
}

const pick = (r) => ({ left: r.left, top: r.top, width: r.width, height: r.height });
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

// The "mouse_move" fields for a pointer at (clientX, clientY): clamped into the picture.
export function pointerPosition(rect, clientX, clientY) {
  const x = clamp(clientX - rect.left, 0, rect.width);
  const y = clamp(clientY - rect.top, 0, rect.height);
  return { x: Math.round(x), y: Math.round(y), w: Math.round(rect.width), h: Math.round(rect.height) };
}

// One notch per wheel event: away from the user (negative deltaY) is +120.
export function wheelDy(deltaY, reverse) {
  const dy = deltaY > 0 ? -120 : 120;
  return reverse ? -dy : dy;
}

// Browser button numbers; swapped, left and right change places.
export function mapButton(button, swap) {
  if (!swap) return button;
  if (button === 0) return 2;
  if (button === 2) return 0;
  return button;
}

// Pointer movement is sent at most once per `intervalMs` of a monotonic clock.
export function createMoveLimiter(intervalMs = 16) {
  let last = -Infinity;
  return (now) => {
    if (now - last < intervalMs) return false;
    last = now;
    return true;
  };
}

// Keys go to the session whose tab is in front, and to no other.
export const keySession = (activeTabId) => (typeof activeTabId === 'string' && activeTabId.startsWith('sess-') ? activeTabId.slice(5) : '');

// The control channel never queues: a message is dropped when the channel is not open or more
// than its low-water threshold (65536 when none is set) is already buffered.
export function canSend(channel) {
  if (!channel || channel.readyState !== 'open') return false;
  const threshold = channel.bufferedAmountLowThreshold > 0 ? channel.bufferedAmountLowThreshold : 65536;
  return channel.bufferedAmount <= threshold;
}

// Sends one JSON message under that rule; true when it was handed to the channel.
export function sendControl(channel, message) {
  if (!canSend(channel)) return false;
  try {
    channel.send(JSON.stringify(message));
    return true;
  } catch {
    return false;
  }
}
