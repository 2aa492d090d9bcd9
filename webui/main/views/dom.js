// Small DOM helpers shared by the views.

// An element from an HTML template with one root.
export function fromHTML(html) {
  const t = document.createElement('template');
  t.innerHTML = html.trim();
  return t.content.firstElementChild;
}

export const byId = (id) => document.getElementById(id);

// Sets a text only when it changed (no layout work for the same text).
export function setText(el, text) {
  if (el && el.textContent !== text) el.textContent = text;
}

// Shows or hides an element with the `hidden` attribute.
export function setShown(el, shown) {
  if (el && el.hidden === shown) el.hidden = !shown;
}

// An <img>'s picture, or the element's text glyph when the host gave no picture.
export function setPicture(img, url) {
  if (!img) return;
  if (url) {
    if (img.getAttribute('src') !== url) img.setAttribute('src', url);
    img.hidden = false;
  } else {
    img.removeAttribute('src');
    img.hidden = true;
  }
}

// Whether an event target is a form field (typing and selecting happen there).
export const isField = (el) => !!(el && el.closest && el.closest('input, textarea, select, [contenteditable="true"]'));

// A CSS url() of a data URL (quotes, hashes and line breaks escaped).
export const cssURL = (url) => `url("${String(url).replace(/["\\#\n]/g, (c) => encodeURIComponent(c))}")`;
