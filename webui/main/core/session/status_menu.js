// The rows of the "Статус потока" menu.
const QUALITY = { smart: 'Умный', quality: 'Качество', balance: 'Баланс', economy: 'Эконом' };
const SCALE = { adaptive: 'Адаптивный', original: 'Оригинальный', stretch: 'Пользовательский' };

export function formatBitrate(kbps) {
  if (!(kbps > 0)) return '-';
  if (kbps >= 1000) return (kbps / 1000).toFixed(2) + ' Mbps';
  return Math.round(kbps) + ' Kbps';
}

export const formatFps = (fps) => (fps > 0 ? fps.toFixed(1) : '-');

const size = (s) => (s && s.width > 0 && s.height > 0 ? s.width + 'x' + s.height : '');

// `s`: { codec, quality, scale, connection, ice (empty without a peer), kbps, fps,
// frames, dropped (null when unknown), video, picture ({ width, height }) }.
export function statusRows(s) {
  const h264 = s.codec !== 'base64';
  const frames = s.frames === null || s.frames === undefined ? '-' : s.frames + ' / ' + (s.dropped ?? 0);
  return [
    ['Кодек', h264 ? 'H.264' : 'Base64'],
    ['Качество', QUALITY[s.quality] || QUALITY.smart],
    ['Масштаб', SCALE[s.scale] || SCALE.adaptive],
    ['Соединение', s.connection || '-'],
    ['ICE', s.ice || '-'],
    ['Битрейт', h264 ? formatBitrate(s.kbps) : '-'],
    ['FPS', h264 ? formatFps(s.fps) : '-'],
    ['Разрешение', (h264 && size(s.video)) || size(s.picture) || '-'],
    ['Кадры/дроп', h264 ? frames : '-'],
  ];
}
