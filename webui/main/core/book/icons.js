// The pictures beside the system information: by the operating system's and the processor's
// text (lower-cased), the name of the host's picture placeholder, or '' for none.
export function osIcon(os) {
  const t = String(os ?? '').toLowerCase();
  if (t.includes('windows')) return t.includes('windows 7') || t.includes(' 7') || t.includes('2008') ? 'OS_ICON_WINDOWS7' : 'OS_ICON_WINDOWS11';
  if (t.includes('ubuntu')) return 'OS_ICON_UBUNTU';
  if (t.includes('debian')) return 'OS_ICON_DEBIAN';
  if (t.includes('mac') || t.includes('osx') || t.includes('darwin')) return 'OS_ICON_MACOS';
  if (t.includes('linux')) return 'OS_ICON_LINUX';
  return '';
}

export function cpuIcon(cpu) {
  const t = String(cpu ?? '').toLowerCase();
  if (t.includes('intel')) return 'CPU_ICON_INTEL';
  if (t.includes('amd')) return 'CPU_ICON_AMD';
  return '';
}
