// Form regions: the items with their labels, marks and error places, the buttons, and
// reading the values back for a submission.
import { h, classes, colClass } from './dom.js';
import { appHref, callAction } from './api.js';

let uniqueId = 0;

// A button of a region or a form. One with a link goes there; one with a request
// submits the page with that request (inside a <form> it is its submit button, so
// Enter in a field presses the first of them).
export function buttonElement(b, ctx, { inForm = false } = {}) {
  const attrs = b.attributes || {};
  const cls = classes('btn', b.class ? 'btn-' + b.class : 'btn-plain', attrs.class);
  if (b.href) {
    return h('a', {
      class: cls, href: appHref(b.href), title: attrs.title, target: attrs.target,
      dataset: { link: b.href, buttonId: b.buttonID || '' },
    }, b.text || '');
  }
  if (b.request) {
    return h('button', {
      type: inForm ? 'submit' : 'button', class: cls, title: attrs.title, name: 'REQUEST', value: b.request,
      dataset: { buttonId: b.buttonID || '' },
      onclick: inForm ? null : () => ctx.submit(b.request),
    }, b.text || '');
  }
  return h('button', { type: 'button', class: cls, title: attrs.title, disabled: true }, b.text || '');
}

function isButton(e) {
  return e && typeof e === 'object' && 'buttonID' in e;
}

function isItem(e) {
  return e && typeof e === 'object' && typeof e.name === 'string';
}

function settings(item) {
  const s = item.jsSettings;
  return s && typeof s === 'object' ? s : {};
}

function selectControl(item, value, common) {
  const s = settings(item);
  const options = [];
  if (s.showNullValue) options.push({ display: s.displayNullValue ?? '', value: s.nullValue ?? '' });
  for (const e of item.list || []) options.push(e);
  // A value the list no longer offers is kept rather than silently replaced.
  if (value !== '' && !options.some((o) => String(o.value) === value)) options.push({ display: value, value });
  const select = h('select', { ...common, disabled: item.readonly === true });
  for (const o of options) select.append(h('option', { value: String(o.value ?? '') }, o.display ?? ''));
  select.value = value;
  return select;
}

// The autocomplete: the visible input carries the item's id (so page scripts find it)
// and shows the chosen entry's display; the chosen value is kept beside it.
function autocompleteControl(item, value, common, ctx) {
  const current = (item.list || []).find((e) => String(e.value) === value);
  const listId = item.name + '-options';
  const input = h('input', {
    ...common, type: 'text', role: 'combobox', autocomplete: 'off', 'aria-autocomplete': 'list',
    'aria-expanded': 'false', 'aria-controls': listId, readonly: item.readonly === true,
    dataset: { kind: 'autocomplete', value, display: current ? current.display : value },
  });
  input.value = current ? current.display : value;
  const list = h('ul', { class: 'combo-list', id: listId, role: 'listbox', hidden: true });
  let timer = null;
  let serial = 0;
  let active = -1;
  const close = () => {
    list.hidden = true;
    input.setAttribute('aria-expanded', 'false');
    input.removeAttribute('aria-activedescendant');
    active = -1;
  };
  const choose = (entry) => {
    input.value = entry.display;
    input.dataset.value = String(entry.value);
    input.dataset.display = entry.display;
    close();
    input.dispatchEvent(new Event('change', { bubbles: true }));
  };
  const highlight = (i) => {
    const options = [...list.children];
    if (options.length === 0) return;
    active = (i + options.length) % options.length;
    options.forEach((o, k) => o.setAttribute('aria-selected', k === active ? 'true' : 'false'));
    input.setAttribute('aria-activedescendant', options[active].id);
  };
  const search = async () => {
    const mine = ++serial;
    const answer = await callAction('SEARCH', ctx.pageNum, { itemName: item.name, value: input.value });
    if (mine !== serial) return;  // a later keystroke asked again
    if (answer.code !== 200) {
      ctx.showErrors(answer.errors);
      return;
    }
    const entries = Array.isArray(answer.data) ? answer.data : [];
    list.replaceChildren(...entries.map((entry, k) => h('li', {
      id: listId + '-' + k, role: 'option', 'aria-selected': 'false',
      onmousedown: (e) => { e.preventDefault(); choose(entry); },
    }, entry.display)));
    list.hidden = entries.length === 0;
    input.setAttribute('aria-expanded', entries.length > 0 ? 'true' : 'false');
    input._entries = entries;
  };
  input.addEventListener('input', () => {
    clearTimeout(timer);
    timer = setTimeout(search, 250);
  });
  input.addEventListener('keydown', (e) => {
    if (list.hidden) {
      if (e.key === 'ArrowDown') { search(); e.preventDefault(); }
      return;
    }
    if (e.key === 'ArrowDown') { highlight(active + 1); e.preventDefault(); }
    else if (e.key === 'ArrowUp') { highlight(active - 1); e.preventDefault(); }
    else if (e.key === 'Escape') { close(); e.preventDefault(); }
    else if (e.key === 'Enter' && active >= 0) { choose(input._entries[active]); e.preventDefault(); }
  });
  input.addEventListener('blur', () => setTimeout(close, 150));
  return h('div', { class: 'combo' }, input, list);
}

function control(item, value, ctx, describedBy) {
  const common = {
    id: item.name, name: item.name, class: 'input', placeholder: item.placeholder, title: item.tooltip,
    'aria-required': item.required ? 'true' : null, 'aria-describedby': describedBy,
    dataset: { item: item.name },
  };
  const type = String(item.type || 'TEXT').toUpperCase();
  const readonly = item.readonly === true;
  const maxlength = Number.isInteger(item.maxlength) && item.maxlength > 0 ? item.maxlength : null;
  switch (type) {
    case 'SELECT':
      return selectControl(item, value, common);
    case 'AUTOCOMPLETE':
      return autocompleteControl(item, value, common, ctx);
    case 'TEXTAREA':
      return h('textarea', { ...common, rows: 4, maxlength, readonly, value });
    case 'PASSWORD':
      return h('input', { ...common, type: 'password', autocomplete: 'current-password', maxlength, readonly, value });
    case 'NUMBER':
      // Text with a numeric keyboard: a number input would drop what it cannot parse,
      // and the server's own check is the one that tells the user what is wrong.
      return h('input', { ...common, type: 'text', inputmode: 'decimal', maxlength, readonly, value });
    case 'DATE':
      // The date picker takes only ISO dates; another stored form stays editable text.
      return h('input', { ...common, type: value === '' || /^\d{4}-\d{2}-\d{2}$/.test(value) ? 'date' : 'text',
        readonly, value });
    case 'FILE':
      return h('input', { ...common, type: 'file', disabled: readonly, dataset: { item: item.name, kind: 'file' } });
    default:
      return h('input', { ...common, type: 'text', maxlength, readonly, value });
  }
}

// One item: its label (bound to the control), a required mark, the control with its
// texts and buttons before and after, and the place of its error message.
export function itemElement(item, value, ctx) {
  const errorId = item.name + '-error';
  const input = control(item, value, ctx, errorId);
  const label = item.label
    ? h('label', { for: item.name }, item.label,
      item.required ? h('span', { class: 'required', 'aria-hidden': 'true', title: 'required' }, ' *') : null)
    : null;
  const target = input.matches('input,select,textarea') ? input : input.querySelector('input,select,textarea');
  if (!label && target) target.setAttribute('aria-label', item.placeholder || item.name);
  const buttons = (item.buttons || []).map((b) => buttonElement(b, ctx, { inForm: true }));
  return h('div', {
    class: classes('field', colClass(item.col), item.cssClass, item.readonly ? 'readonly' : null,
      item.required ? 'is-required' : null),
    dataset: { field: item.name },
  },
  label,
  h('div', { class: 'control' },
    item.preText ? h('span', { class: 'affix' }, item.preText) : null,
    input,
    item.postText ? h('span', { class: 'affix' }, item.postText) : null,
    buttons),
  h('p', { class: 'field-error', id: errorId, hidden: true }));
}

// The FORM region's body: a <form> on the 12-column grid. Elements are items,
// buttons and fillers ({col}) that close a short row.
export function formElement(region, values, ctx) {
  const form = h('form', { class: 'grid form-grid', novalidate: true, id: 'form-' + (region.id || ++uniqueId) });
  for (const e of (region.data && region.data.items) || []) {
    if (isItem(e)) {
      form.append(itemElement(e, values[e.name] ?? '', ctx));
    } else if (isButton(e)) {
      form.append(h('div', { class: classes('form-button', colClass(e.col)) }, buttonElement(e, ctx, { inForm: true })));
    } else {
      form.append(h('div', { class: classes('filler', colClass(e && e.col)), 'aria-hidden': 'true' }));
    }
  }
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    const submitter = e.submitter && e.submitter.name === 'REQUEST' ? e.submitter : null;
    // Enter in a field without a button of its own: the form's first request button.
    const fallback = form.querySelector('button[name="REQUEST"]');
    const button = submitter || fallback;
    ctx.submit(button ? button.value : '');
  });
  return form;
}

// The value a control submits.
export function controlValue(el) {
  if (el.dataset.kind === 'autocomplete') {
    const text = el.value;
    if (text === '') return '';
    if (text === el.dataset.display) return el.dataset.value || '';
    const match = (el._entries || []).filter((e) => e.display === text);
    return match.length === 1 ? String(match[0].value) : text;
  }
  return el.value;
}

// The page's submission: every drawn item of `scope`, files included, then the hidden
// items with the values the page was shown with.
export function collectSubmission(scope, page, pageNum, request) {
  const fd = new FormData();
  fd.append('PAGE', String(pageNum));
  fd.append('REQUEST', request || '');
  fd.append('cs', JSON.stringify(page.cs || {}));
  const seen = new Set();
  for (const el of scope.querySelectorAll('[data-item]')) {
    const name = el.dataset.item;
    if (seen.has(name)) continue;
    seen.add(name);
    if (el.dataset.kind === 'file') {
      for (const file of el.files || []) fd.append(name, file, file.name);
      continue;
    }
    fd.append(name, controlValue(el));
  }
  for (const name of page.hidden || []) {
    if (seen.has(name)) continue;
    seen.add(name);
    fd.append(name, (page.items || {})[name] ?? '');
  }
  return fd;
}

// Puts the values a process returned into their controls.
export function setValues(scope, items) {
  for (const [name, value] of Object.entries(items || {})) {
    const el = scope.querySelector('[data-item="' + CSS.escape(name) + '"]');
    if (!el || el.dataset.kind === 'file') continue;
    if (el.dataset.kind === 'autocomplete') {
      el.dataset.value = value;
      el.dataset.display = value;
    }
    el.value = value;
  }
}
