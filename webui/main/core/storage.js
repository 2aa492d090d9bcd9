// Everything the page keeps in browser storage. Every key starts with "velkor_"; a value
// that is missing or not one of the listed ones gives the default, and a failing storage
// (access refused, quota) is ignored: reads give the default, writes are dropped.
export const KEYS = {
  theme: 'velkor_theme',
  scaleMode: 'velkor_scale_mode',
  qualityMode: 'velkor_quality_mode',
  audioEnabled: 'velkor_audio_enabled',
  cursorVisible: 'velkor_cursor_visible',
  clipboardEnabled: 'velkor_clipboard_enabled',
  wheelReverse: 'velkor_wheel_reverse',
  mouseSwap: 'velkor_mouse_swap_buttons',
  recents: 'velkor_recents',
  settingsSection: 'velkor_settings_section',
};

// Keys of a per-session choice: the global key + "_sid_" + session ID.
export const sessionKey = (key, sid) => key + '_sid_' + sid;

export const THEMES = ['dark', 'light'];
export const SCALE_MODES = ['adaptive', 'original', 'stretch'];
export const QUALITY_MODES = ['smart', 'quality', 'balance', 'economy'];
export const SETTINGS_SECTIONS = ['profile', 'general', 'security', 'personalization'];

// "1"/"true" and "0"/"false"; anything else is unknown (null).
export function parseFlag(text) {
  if (text === '1' || text === 'true') return true;
  if (text === '0' || text === 'false') return false;
  return null;
}

// `backend` is a localStorage-like object or a function giving one (reading
// window.localStorage itself can throw when storage is refused).
export function createStorage(backend) {
  const store = () => (typeof backend === 'function' ? backend() : backend);
  const get = (key) => {
    try {
      const v = store().getItem(key);
      return v === null || v === undefined ? null : String(v);
    } catch {
      return null;
    }
  };
  const set = (key, value) => {
    try {
      store().setItem(key, value);
    } catch {
      // ignored: the default applies next time
    }
  };
  const choice = (key, allowed, fallback) => {
    const v = get(key);
    return allowed.includes(v) ? v : fallback;
  };
  const flag = (key, fallback) => {
    const v = parseFlag(get(key));
    return v === null ? fallback : v;
  };
  // A per-session flag falls back to the global key, then to the default.
  const sessionFlag = (key, sid, fallback) => {
    const own = sid ? parseFlag(get(sessionKey(key, sid))) : null;
    return own === null ? flag(key, fallback) : own;
  };
  const bit = (v) => (v ? '1' : '0');

  return {
    theme: () => choice(KEYS.theme, THEMES, null),
    setTheme: (t) => THEMES.includes(t) && set(KEYS.theme, t),
    scaleMode: () => choice(KEYS.scaleMode, SCALE_MODES, 'adaptive'),
    setScaleMode: (m) => SCALE_MODES.includes(m) && set(KEYS.scaleMode, m),
    qualityMode: () => choice(KEYS.qualityMode, QUALITY_MODES, 'smart'),
    setQualityMode: (m) => QUALITY_MODES.includes(m) && set(KEYS.qualityMode, m),
    audioEnabled: () => flag(KEYS.audioEnabled, true),
    setAudioEnabled: (on) => set(KEYS.audioEnabled, bit(on)),
    cursorVisible: () => flag(KEYS.cursorVisible, false),
    setCursorVisible: (on) => set(KEYS.cursorVisible, bit(on)),
    clipboardEnabled: (sid) => sessionFlag(KEYS.clipboardEnabled, sid, true),
    setClipboardEnabled: (sid, on) => sid && set(sessionKey(KEYS.clipboardEnabled, sid), bit(on)),
    wheelReverse: (sid) => sessionFlag(KEYS.wheelReverse, sid, false),
    setWheelReverse: (sid, on) => sid && set(sessionKey(KEYS.wheelReverse, sid), bit(on)),
    mouseSwap: (sid) => sessionFlag(KEYS.mouseSwap, sid, false),
    setMouseSwap: (sid, on) => sid && set(sessionKey(KEYS.mouseSwap, sid), bit(on)),
    // The stored recents as they are (cleaning is the recents module's job); [] when unreadable.
    recents: () => {
      try {
        const list = JSON.parse(get(KEYS.recents) || '[]');
        return Array.isArray(list) ? list : [];
      } catch {
        return [];
      }
    },
    setRecents: (list) => set(KEYS.recents, JSON.stringify(list)),
    settingsSection: () => choice(KEYS.settingsSection, SETTINGS_SECTIONS, 'general'),
    setSettingsSection: (s) => SETTINGS_SECTIONS.includes(s) && set(KEYS.settingsSection, s),
  };
}

// A storage that holds nothing (tests and pages without localStorage).
export function memoryBackend(initial = {}) {
  const data = new Map(Object.entries(initial));
  return {
    getItem: (k) => (data.has(k) ? data.get(k) : null),
    setItem: (k, v) => data.set(k, String(v)),
    removeItem: (k) => data.delete(k),
    dump: () => Object.fromEntries(data),
  };
}
