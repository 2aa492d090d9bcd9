// The banner's session time: hours, minutes and seconds since the start, each at least two
// digits; a start in the future (a clock step) shows zero.
export function formatElapsed(nowMs, startMs) {
  let s = Math.floor((nowMs - startMs) / 1000);
  if (!Number.isFinite(s) || s < 0) s = 0;
  const two = (n) => String(n).padStart(2, '0');
  return `${two(Math.floor(s / 3600))}:${two(Math.floor(s / 60) % 60)}:${two(s % 60)}`;
}
