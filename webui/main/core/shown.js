// Texts the page derives from its state.

// Agent status chip: text and picture by the pushed status; unknown words read as "online".
const STATUS_CHIPS = {
  online: { text: 'Онлайн', picture: 'ICON_IDLE' },
  reconnecting: { text: 'Переподключение', picture: 'ICON_RECONNECTING' },
  offline: { text: 'Офлайн', picture: 'ICON_DISCONNECTED' },
  adm_connecting: { text: 'К вам подключаются...', picture: 'ICON_ADM_CONNECT' },
  adm_connect: { text: 'К вам подключились', picture: 'ICON_ADM_CONNECT' },
  adm_connected: { text: 'К вам подключились', picture: 'ICON_ADM_CONNECT' },
};

export function statusChip(status) {
  return STATUS_CHIPS[String(status ?? '').trim()] || STATUS_CHIPS.online;
}

// The agent ID on the home tab: "..." before the first state, "-" when there is none.
export function agentIdText(ui) {
  if (!ui.received) return '...';
  return ui.agentId || '-';
}

export const orDash = (text) => (typeof text === 'string' && text.trim() ? text : '-');

// The update line of the agent panel, and whether the update button shows.
export function updateLine(ui) {
  if (!ui.received) return { text: 'Проверка обновлений...', offer: false };
  if (ui.updateAvailable && ui.latestVersion) return { text: 'Доступно обновление ' + ui.latestVersion, offer: true };
  return { text: 'Агент актуален', offer: false };
}

// The window-mode button: in compact mode it offers full screen.
export function windowModeButton(mode) {
  return mode === 'compact'
    ? { picture: 'FULL_ICON', title: 'Во весь экран' }
    : { picture: 'WINDOW_ICON', title: 'Оконный режим' };
}

export const joinLogs = (lines) => (Array.isArray(lines) ? lines.join('\n') : '');

// The in-page incoming request: null when it has no session ID.
export function incomingRequest(req) {
  if (!req || typeof req !== 'object') return null;
  const pick = (...vals) => {
    for (const v of vals) {
      const t = typeof v === 'string' || typeof v === 'number' ? String(v).trim() : '';
      if (t) return t;
    }
    return '';
  };
  const sid = pick(req.sid, req.session_id);
  if (!sid) return null;
  const viewerId = pick(req.viewer_id, req.viewer);
  const who = viewerId ? 'Пользователь ' + viewerId : 'Неизвестный пользователь';
  return { sid, viewerId, text: who + ' запрашивает подключение' };
}
