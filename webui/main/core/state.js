// Applies the host's pushed state to the fields the page shows; the page keeps the last state.
export function pickShown(state) {
  return {
    agentId: state && state.agent_id ? String(state.agent_id) : '—',
    agentStatus: state && state.agent_status ? String(state.agent_status) : '—',
  };
}
