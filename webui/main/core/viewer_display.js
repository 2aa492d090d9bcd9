// How a remote operator is shown: title, subtitle and the initial of the round picture.
// The host applies the same rule in its incoming-request window and session banner.
const trim = (v) => (typeof v === 'string' ? v.trim() : '');

export function formatViewerDisplay(viewerID, profile) {
  const p = profile && typeof profile === 'object' ? profile : {};
  const profileId = trim(p.agent_id);
  const shownId = profileId || trim(viewerID);
  const fullName = [trim(p.last_name), trim(p.first_name), trim(p.middle_name)].filter(Boolean).join(' ').trim();
  const title = fullName || trim(p.nickname) || shownId || 'Неизвестный';
  const subtitle = shownId && shownId !== title ? 'ID ' + shownId : '';
  const first = Array.from(title)[0];
  const initial = first ? first.toUpperCase() : '?';
  return { title, subtitle, initial };
}
