// Talking to the server. Every call goes through send(): a POST carries the header the server
// demands of every state-changing call, a 401 means the session is gone (the page goes to the
// sign-in page and the caller's work stops with an error), and no answer at all becomes an error
// answer like any other.
import { jsonRequest } from './compress.js';

const NO_ANSWER = 'The server did not answer. Is Quarnel still running?';

async function send(path, init) {
  if (init.method === 'POST') init.headers = { ...init.headers, 'X-QUARN': '1' };
  let res;
  try {
    res = await fetch(path, init);
  } catch {
    return { answer: { ok: false, error: NO_ANSWER } };
  }
  if (res.status === 401) {
    location.replace('/login');
    throw new Error('signed out');
  }
  return { res };
}

// The answer as JSON; a body that is not JSON (a proxy's error page, a refusal written before the
// body was read) is told by its status.
async function json(res, tooLarge) {
  try {
    return await res.json();
  } catch {
    const error = res.status === 413 && tooLarge ? tooLarge : `the server answered ${res.status}`;
    return { ok: false, error };
  }
}


// A JSON endpoint. A body (even {}) makes it a POST.
export async function api(path, body) {
  const { res, answer } = await send(path, body === undefined || body === null ? {} : await jsonRequest(path, body));
  return answer ?? json(res);
}

// A file as the body of the request; the answer is JSON. The server refuses a file over its limit
// before reading it.
export async function upload(path, file, headers = {}) {
  const { res, answer } = await send(path, {
    method: 'POST', headers: { ...headers, 'Content-Type': 'application/octet-stream' }, body: file,
  });
  return answer ?? json(res, 'The file is larger than this server accepts.');
}

// A JSON request whose answer is a file: {ok, blob} or an error answer.
export async function download(path, body) {
  const { res, answer } = await send(path, await jsonRequest(path, body));
  if (answer) return answer;
  if (res.ok && !(res.headers.get('Content-Type') ?? '').includes('json')) return { ok: true, blob: await res.blob() };
  return json(res);
}
