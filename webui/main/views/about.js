// The about tab: this build's version and what changed in it.
import { fromHTML, setText } from './dom.js';
import { orDash } from '../core/shown.js';

export function createAbout() {
  const view = fromHTML(`
    <section class="page about">
      <div class="page-bar"><span class="chip">О приложении</span><span class="chip chip-status">info</span></div>
      <div class="block">
        <div class="block-title">Версия</div>
        <div class="kv"><span class="k">Текущая версия</span><span id="aboutVersion" class="v">-</span></div>
        <div class="kv"><span class="k">Что изменилось</span><span id="aboutNotes" class="v">-</span></div>
      </div>
    </section>`);
  return {
    view,
    render(ui) {
      setText(view.querySelector('#aboutVersion'), orDash(ui.buildVersion));
      setText(view.querySelector('#aboutNotes'), orDash(ui.buildNotes));
    },
  };
}
