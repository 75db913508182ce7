// The calls of the server's /lumo/ routes. Every answer is one JSON envelope
// {code, data?, errors?, redirect?}; answers other than 200 carry it too (typed as
// plain text), so the body is read as JSON whatever its type says.

// "/content/221?clear=221&P221_ID=5" (also "/#/content/…", "#/content/…") → its page
// number and the query as written; the query is passed on unchanged because a
// protected page's checksum covers it as it is.
export function parseLink(link) {
  const m = /^(?:\/?#)?\/content\/([^/?#]+)(?:\?([^#]*))?$/.exec(link || '');
  return m ? { page: decodeURIComponent(m[1]), query: m[2] || '' } : null;
}

export function isAppLink(link) {
  return parseLink(link) !== null;
}

// The address the browser shows for an application link.
export function appHref(link) {
  return parseLink(link) ? '/#' + link.replace(/^\/?#/, '') : link;
}

async function envelope(request) {
  let response;
  try {
    response = await request;
  } catch (e) {
    return { code: 0, status: 0, errors: [{ title: 'The server cannot be reached', detail: String(e) }] };
  }
  const text = await response.text();
  let body = null;
  try {
    body = JSON.parse(text);
  } catch (e) {
    body = null;
  }
  if (body === null || typeof body !== 'object' || Array.isArray(body)) {
    body = { code: response.status, errors: [{ title: text.trim() || response.statusText || 'Error ' + response.status }] };
  }
  body.status = response.status;
  if (typeof body.code !== 'number') body.code = response.status;
  return body;
}

// The page JSON of an application link; without a link the server sends a redirect
// to the home page or, without a signed-in session, to the sign-in page.
export function showPage(link) {
  const parsed = parseLink(link);
  let url = '/lumo/showPage';
  if (parsed) {
    url += '?page=' + encodeURIComponent(parsed.page) + (parsed.query ? '&' + parsed.query : '');
  }
  return envelope(fetch(url, { credentials: 'same-origin', headers: { Accept: 'application/json' } }));
}

// Signing out: the server ends the session and names the sign-in page as `redirect`.
export function logout() {
  return envelope(fetch('/lumo/logout', { credentials: 'same-origin', headers: { Accept: 'application/json' } }));
}

// A page submission: multipart with PAGE, REQUEST, cs and the items.
export function processPage(formData) {
  return envelope(fetch('/lumo/processPage', { method: 'POST', credentials: 'same-origin', body: formData }));
}

// An AJAX call of a shown page (SEARCH, REFRESH_LIST, PROCESS, …).
export function callAction(action, page, data) {
  const number = Number(page);
  return envelope(fetch('/lumo/callAction', {
    method: 'POST',
    credentials: 'same-origin',
    headers: { 'Content-Type': 'application/json', Accept: 'application/json' },
    body: JSON.stringify({ action, page: Number.isFinite(number) ? number : page, data }),
  }));
}
