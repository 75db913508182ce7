// The front-end: routes of the form /#/content/<page>?…, the page drawn from its JSON,
// submissions, redirects, dialogs for modal pages and the page's own scripts.
import * as api from './api.js';
import { h } from './dom.js';
import { collectSubmission, setValues } from './form.js';
import { navigationList, positionElement, rewriteLinks } from './regions.js';

const $ = (id) => document.getElementById(id);
const main = $('main');
const dialog = $('modal');

// What is shown: the page in the main area and, over it, perhaps a modal page.
const views = { main: null, modal: null };
let flash = null;  // {kind, text}: a message for the next page drawn
const MAX_REDIRECTS = 8;

function currentLinkOf(hash) {
  const link = (hash || '').replace(/^#/, '');
  return api.isAppLink(link) ? link : null;
}

// ---- messages -------------------------------------------------------------------

function messageBox(view) {
  return view.scope.querySelector('.messages');
}

function showMessage(view, kind, text, detail) {
  const box = messageBox(view);
  if (!box || !text) return null;
  const el = h('div', { class: 'message ' + kind, role: kind === 'error' ? 'alert' : 'status', tabindex: '-1' },
    text, detail ? h('div', { class: 'detail' }, detail) : null);
  box.append(el);
  return el;
}

function clearErrors(view) {
  messageBox(view)?.replaceChildren();
  for (const el of view.scope.querySelectorAll('.field-error')) {
    el.hidden = true;
    el.textContent = '';
  }
  for (const el of view.scope.querySelectorAll('[aria-invalid]')) el.removeAttribute('aria-invalid');
  for (const el of view.scope.querySelectorAll('.field.has-error')) el.classList.remove('has-error');
}

// Errors of an answer: those naming an item go beside it, the rest above the page;
// the focus goes to the first error on the page.
function showErrors(view, errors) {
  const fieldErrors = [];
  let firstGeneral = null;
  for (const e of errors && errors.length ? errors : [{ title: 'The request failed' }]) {
    const place = e.id ? view.scope.querySelector('#' + CSS.escape(e.id + '-error')) : null;
    if (place) {
      place.textContent = place.textContent ? place.textContent + ' ' + e.title : e.title || 'Not valid';
      place.hidden = false;
      const field = place.closest('.field');
      field?.classList.add('has-error');
      const control = view.scope.querySelector('[data-item="' + CSS.escape(e.id) + '"]');
      control?.setAttribute('aria-invalid', 'true');
      if (control) fieldErrors.push(control);
    } else {
      const el = showMessage(view, 'error', e.title || 'Error', e.detail);
      firstGeneral = firstGeneral || el;
    }
  }
  // The first error in the order of the page.
  fieldErrors.sort((a, b) => (a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1));
  const target = fieldErrors[0] || firstGeneral;
  target?.focus();
}

// ---- page assets and dynamic actions ------------------------------------------

function replaceAssets(owner, page) {
  for (const el of document.querySelectorAll('[data-page-asset="' + owner + '"]')) el.remove();
  for (const href of page.css || []) {
    document.head.append(h('link', { rel: 'stylesheet', href, dataset: { pageAsset: owner } }));
  }
  for (const src of page.scripts || []) {
    document.head.append(h('script', { src, dataset: { pageAsset: owner } }));
  }
}

function runAction(code, element, event) {
  try {
    // The application's own script, run with the element as `this`.
    // eslint-disable-next-line no-new-func
    new Function('event', code).call(element, event);
  } catch (e) {
    console.error('dynamic action failed:', e);
  }
}

function bindDynamicActions(view) {
  for (const ev of view.page.dynamicActions || []) {
    const actions = ev.actions || [];
    const elements = [];
    for (const selector of ev.selectors || []) {
      try {
        elements.push(...view.scope.querySelectorAll(selector));
      } catch (e) {
        console.warn('dynamic action selector not usable:', selector);
      }
    }
    if (ev.trigger) {
      for (const el of elements) {
        el.addEventListener(ev.trigger, (event) => actions.forEach((a) => runAction(a.code, el, event)));
      }
    }
    for (const a of actions) {
      if (a.init) runAction(a.code, elements[0] || null, null);
    }
  }
}

// ---- drawing ----------------------------------------------------------------------

function context(view) {
  return {
    pageNum: view.pageNum,
    values: view.page.items || {},
    submit: (request) => submit(view, request),
    showErrors: (errors) => showErrors(view, errors),
  };
}

function drawBody(view) {
  const page = view.page;
  const ctx = context(view);
  const middle = [
    positionElement('left', page.left, ctx),
    positionElement('body', page.body, ctx),
    positionElement('right', page.right, ctx),
  ];
  return [
    h('div', { class: 'messages', 'aria-live': 'polite' }),
    positionElement('top', page.top, ctx),
    h('div', { class: 'middle' + (page.left?.length ? ' has-left' : '') + (page.right?.length ? ' has-right' : '') },
      middle),
    positionElement('footer', page.footer, ctx),
  ].filter(Boolean);
}

function drawChrome(page) {
  const home = page.homePage && page.homePage.link;
  const brand = $('brand');
  brand.textContent = page.appName || 'Application';
  brand.setAttribute('href', home ? api.appHref(home) : '/');
  if (home) brand.dataset.link = home;
  const bar = page.navBar && page.navBar.items;
  $('navbar').replaceChildren(...(bar && bar.length ? [navigationList(bar)] : []));
  const menu = page.navMenu && page.navMenu.items;
  const sidebar = $('sidebar');
  sidebar.hidden = !(menu && menu.length);
  sidebar.replaceChildren(...(menu && menu.length ? [navigationList(menu)] : []));
  $('frame').className = 'frame layout-' + String(page.layout || 'STANDARD').toLowerCase();
  document.title = (page.name ? page.name + ' · ' : '') + (page.appName || '');
}

function drawMain(page, link) {
  const view = { page, link, pageNum: api.parseLink(link).page, scope: main, modal: false };
  views.main = view;
  drawChrome(page);
  main.replaceChildren(h('h1', { class: 'page-title' }, page.name || ''), ...drawBody(view));
  replaceAssets('main', page);
  bindDynamicActions(view);
  if (flash) {
    showMessage(view, flash.kind, flash.text);
    flash = null;
  }
  main.focus({ preventScroll: true });
  window.scrollTo(0, 0);
}

function drawModal(page, link, title, width) {
  const body = $('modal-body');
  const view = { page, link, pageNum: api.parseLink(link).page, scope: body, modal: true };
  views.modal = view;
  $('modal-title').textContent = title || page.name || '';
  dialog.style.width = width ? 'min(' + Number(width) + 'px, 95vw)' : '';
  body.replaceChildren(...drawBody(view));
  replaceAssets('modal', page);
  if (!dialog.open) dialog.showModal();
  bindDynamicActions(view);
  const first = body.querySelector('input:not([type=hidden]),select,textarea,button');
  first?.focus();
}

function closeModal() {
  views.modal = null;
  replaceAssets('modal', {});
  if (dialog.open) dialog.close();
  $('modal-body').replaceChildren();
}

function drawError(answer) {
  const errors = answer.errors && answer.errors.length ? answer.errors : [{ title: 'Error ' + answer.code }];
  main.replaceChildren(h('h1', { class: 'page-title' }, 'The page cannot be shown'),
    h('div', { class: 'messages' }, errors.map((e) => h('div', { class: 'message error', role: 'alert' },
      e.title || 'Error', e.detail ? h('div', { class: 'detail' }, e.detail) : null))),
    h('p', {}, h('a', { href: '/' }, 'Start again')));
  document.title = 'Error';
}

// ---- navigation -------------------------------------------------------------------

function setAddress(link, replace) {
  const hash = '#' + link;
  if (location.hash === hash) return;
  if (replace) history.replaceState(null, '', hash);
  else history.pushState(null, '', hash);
}

// Shows the page of an application link: in the main area, or in the dialog when it is
// a modal page. `opts.history`: the address is already the link's (back, forward).
async function navigate(link, opts = {}) {
  const depth = opts.depth || 0;
  main.setAttribute('aria-busy', 'true');
  const answer = await api.showPage(link);
  main.removeAttribute('aria-busy');
  if (answer.code === 200 && answer.data && link) {
    if (String(answer.data.layout).toUpperCase() === 'MODAL') {
      drawModal(answer.data, link, opts.title, opts.width);
      return;
    }
    closeModal();
    if (!opts.history) setAddress(link, opts.replace);
    drawMain(answer.data, link);
    return;
  }
  if (answer.redirect && depth < MAX_REDIRECTS) {
    // 401: the sign-in page; 307: a branch before the page; 400: no page named.
    await follow(answer.redirect, { replace: true, depth: depth + 1 });
    return;
  }
  closeModal();
  drawError(answer);
}

async function follow(redirect, opts = {}) {
  const type = redirect.type || 'page';
  if (type === 'url' || !api.isAppLink(redirect.link)) {
    window.location.assign(redirect.link);
    return;
  }
  if (type === 'modal') {
    await navigate(redirect.link, { ...opts, title: redirect.title, width: redirect.width });
    return;
  }
  await navigate(redirect.link, opts);
}

// A link to the server's sign-out address: the session ends there, and the answer
// names the sign-in page.
async function signOut() {
  closeModal();
  const answer = await api.logout();
  if (answer.redirect) await follow(answer.redirect, { replace: true });
  else drawError(answer);
}

// ---- submission -------------------------------------------------------------------

async function submit(view, request) {
  clearErrors(view);
  const fd = collectSubmission(view.scope, view.page, view.pageNum, request);
  const busy = [...view.scope.querySelectorAll('button')].filter((b) => !b.disabled);
  busy.forEach((b) => { b.disabled = true; });
  view.scope.setAttribute('aria-busy', 'true');
  let answer;
  try {
    answer = await api.processPage(fd);
  } finally {
    busy.forEach((b) => { b.disabled = false; });
    view.scope.removeAttribute('aria-busy');
  }
  if (answer.code === 200 && answer.data) {
    const d = answer.data;
    if (d.items) {
      setValues(view.scope, d.items);
      Object.assign(view.page.items = view.page.items || {}, d.items);
    }
    if (d.message) flash = { kind: 'success', text: d.message };
    if (view.modal && d.acceptModal) {
      closeModal();
      if (d.redirect) await follow(d.redirect);
      else if (views.main) await navigate(views.main.link, { replace: true });
      return;
    }
    if (d.redirect) {
      await follow(d.redirect);
      return;
    }
    if (flash) {
      showMessage(view, flash.kind, flash.text);
      flash = null;
    }
    return;
  }
  if (answer.code === 401) {
    // A failed sign-in stays on its page with the message; a session that is gone
    // makes the page itself send the visitor to sign in.
    const again = await api.showPage(view.link);
    if (again.code === 200) {
      for (const el of view.scope.querySelectorAll('input[type=password]')) el.value = '';
      showErrors(view, answer.errors);
      return;
    }
    flash = { kind: 'error', text: (answer.errors && answer.errors[0] && answer.errors[0].title) || 'Please sign in' };
    if (again.redirect) await follow(again.redirect, { replace: true });
    else drawError(again);
    return;
  }
  if (answer.redirect) {
    await follow(answer.redirect);
    return;
  }
  showErrors(view, answer.errors);
}

// ---- start ------------------------------------------------------------------------

document.addEventListener('click', (e) => {
  if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.ctrlKey || e.shiftKey || e.altKey) return;
  const a = e.target.closest('a[href]');
  if (!a || (a.target && a.target !== '_self')) return;
  if (a.getAttribute('href') === '/lumo/logout') {
    e.preventDefault();
    signOut();
    return;
  }
  const link = (a.dataset.link || a.getAttribute('href')).replace(/^\/?#/, '');
  if (!api.isAppLink(link)) return;
  e.preventDefault();
  navigate(link);
});

$('modal-close').addEventListener('click', closeModal);
dialog.addEventListener('cancel', () => { views.modal = null; replaceAssets('modal', {}); });

window.addEventListener('popstate', () => {
  const link = currentLinkOf(location.hash);
  if (!link && location.hash) return;  // an in-page anchor, not a page
  closeModal();
  navigate(link, { history: true, replace: true });
});

// The skip link moves the focus without touching the address, which names the page.
document.querySelector('.skip-link').addEventListener('click', (e) => {
  e.preventDefault();
  main.focus();
});

rewriteLinks(document.body);
navigate(currentLinkOf(location.hash), { replace: true });
