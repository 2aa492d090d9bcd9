// The session banner: who is connected, for how long, the end button, and the edge tab that
// folds the card away and brings it back.
import { makeOperatorUpdate, callHost } from '../common/operator.js';
import { formatElapsed } from './core/timer.js';

const ANIMATION_MS = 220;
const start = Number(document.body.dataset.start) || Date.now();
const timer = document.getElementById('timer');
const tick = () => { timer.textContent = formatElapsed(Date.now(), start); };
tick();
setInterval(tick, 1000);

window.velkorUpdateBanner = makeOperatorUpdate(document);
document.getElementById('finishBtn').addEventListener('click', () => callHost('go_banner_finish'));

let animating = false;
document.getElementById('toggleBtn').addEventListener('click', () => {
  if (animating) return;
  animating = true;
  const body = document.body;
  if (!body.classList.contains('collapsed')) {
    body.classList.add('collapsing');
    setTimeout(() => {
      body.classList.remove('collapsing');
      body.classList.add('collapsed');
      callHost('go_banner_toggle', true);
      animating = false;
    }, ANIMATION_MS);
    return;
  }
  callHost('go_banner_toggle', false);
  requestAnimationFrame(() => {
    body.classList.remove('collapsing', 'collapsed');
    setTimeout(() => { animating = false; }, ANIMATION_MS);
  });
});
