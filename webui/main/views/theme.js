// Light and dark palettes: the stored choice, else the system's colour scheme.
export function createTheme(storage, onChange) {
  const media = window.matchMedia ? window.matchMedia('(prefers-color-scheme: dark)') : null;
  const effective = () => storage.theme() || (media && media.matches ? 'dark' : 'light');

  function apply() {
    const theme = effective();
    document.documentElement.dataset.theme = theme;
    onChange(theme);
  }
  if (media && media.addEventListener) {
    media.addEventListener('change', () => {
      if (!storage.theme()) apply();
    });
  }

  return {
    apply,
    current: effective,
    // The settings select shows the dark theme only when it is the stored choice.
    selectValue: () => (storage.theme() === 'dark' ? 'dark' : 'light'),
    choose(theme) {
      storage.setTheme(theme);
      apply();
    },
  };
}
