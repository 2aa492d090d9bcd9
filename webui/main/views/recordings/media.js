// What the recordings take from a session's media elements: the tracks to record, a preview
// picture, a screenshot.
import { previewSize, MEDIA_WAIT_MS, PREVIEW_QUALITY } from '../../core/recordings/rules.js';

function captured(el) {
  try {
    return typeof el.captureStream === 'function' ? el.captureStream() : null;
  } catch {
    return null;
  }
}

// The first track of `kind` of the element's captured stream, else of its source stream.
function firstTrack(el, kind) {
  const pick = (stream) => {
    if (!stream) return null;
    const list = kind === 'video' ? stream.getVideoTracks() : stream.getAudioTracks();
    return list.find((t) => t.readyState !== 'ended') || null;
  };
  return pick(captured(el)) || pick(el.srcObject);
}

// The tracks of a session to record: { tracks } (clones), or { error } with the alert text.
// The video element has no stream while the session shows JPEG pictures.
export function sessionTracks(session) {
  const { video, audio } = session.layout;
  if (!video.srcObject || video.hidden) return { error: 'Запись недоступна: нет видеопотока.' };
  const v = firstTrack(video, 'video');
  if (!v) return { error: 'Запись недоступна: нет видеодорожки.' };
  const tracks = [v.clone()];
  if (audio.srcObject && session.opts.audio) {
    const a = firstTrack(audio, 'audio');
    if (a) tracks.push(a.clone());
  }
  return { tracks };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function mediaSize(el) {
  if (el instanceof HTMLVideoElement) {
    if (el.readyState >= 2 && el.videoWidth > 0) return { width: el.videoWidth, height: el.videoHeight };
  } else if (el.complete && el.naturalWidth > 0) {
    return { width: el.naturalWidth, height: el.naturalHeight };
  }
  return null;
}

// Waits until the element has content, at most 1500 ms; answers its intrinsic size or null.
export async function waitForMedia(el, ms = MEDIA_WAIT_MS) {
  const until = performance.now() + ms;
  for (;;) {
    const size = mediaSize(el);
    if (size || performance.now() >= until) return size;
    await sleep(50);
  }
}

function draw(el, width, height) {
  const c = document.createElement('canvas');
  c.width = width;
  c.height = height;
  c.getContext('2d').drawImage(el, 0, 0, width, height);
  return c;
}

// The video's picture of the moment fitted into 320x180, as the Base64 of a JPEG ('' without one).
export async function previewJPEG(video) {
  const size = await waitForMedia(video);
  if (!size) return '';
  const fit = previewSize(size.width, size.height);
  const url = draw(video, fit.width, fit.height).toDataURL('image/jpeg', PREVIEW_QUALITY);
  const comma = url.indexOf(',');
  return comma >= 0 ? url.slice(comma + 1) : '';
}

// The session's visible picture (the JPEG picture when shown, else the video) as a PNG data
// URL at its intrinsic size (else its displayed size); '' when there is none.
export async function screenshotPNG(session) {
  const { picture, video } = session.layout;
  const el = !picture.hidden ? picture : video;
  const size = (await waitForMedia(el)) || { width: el.clientWidth, height: el.clientHeight };
  if (!(size.width > 0) || !(size.height > 0)) return '';
  return draw(el, size.width, size.height).toDataURL('image/png');
}
