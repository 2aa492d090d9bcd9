import { pickShown } from './core/state.js';

function render(state) {
  const shown = pickShown(state);
  document.getElementById('agentId').textContent = shown.agentId;
  document.getElementById('agentStatus').textContent = shown.agentStatus;
}

// A push that arrived before this handler existed waits in window.__pendingState.
const pending = window.__pendingState;
window.updateState = render;
if (pending) render(pending);
