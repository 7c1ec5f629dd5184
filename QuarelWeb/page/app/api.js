// The server's routes. A refusal arrives as the service's answer and is thrown as a Refusal
// carrying the system's own message, so every caller shows it as it is.

export class Refusal extends Error {
  constructor(answer) {
    super(answer.error || '请求失败');
    this.answer = answer;
  }
}

const sessionLost = '页面的登录已失效：请用 ravelith-web 启动时打印的地址重新打开';

async function answerOf(response) {
  if (response.status === 401) throw new Refusal({ error: sessionLost });
  const text = await response.text();
  try {
    return JSON.parse(text);
  } catch {
    throw new Refusal({ error: `服务器的回答无法读取（HTTP ${response.status}）` });
  }
}

function postJSON(path, body) {
  return fetch(path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
}

function headerAnswer(response) {
  const header = response.headers.get('X-Ravelith-Answer');
  return header ? JSON.parse(decodeURIComponent(header)) : {};
}

export async function capabilities() {
  const answer = await answerOf(await fetch('/api/capabilities'));
  if (answer.ok !== true) throw new Refusal(answer);
  return answer;
}

export async function command(name, options = {}) {
  const answer = await answerOf(await postJSON('/api/command', { command: name, ...options }));
  if (answer.ok !== true) throw new Refusal(answer);
  return answer;
}

// A picture with its answer, or null for a draft a newer one replaced.
export async function render(options) {
  const response = await postJSON('/api/render', options);
  if (!isPicture(response)) {
    const answer = await answerOf(response);
    if (answer.ok === true && answer.superseded) return null;
    throw new Refusal(answer);
  }
  return { blob: await response.blob(), answer: headerAnswer(response) };
}

function isPicture(response) {
  return response.ok && (response.headers.get('Content-Type') || '').startsWith('image/');
}

// With `photo` the file becomes a mask of that photo: a new layer, or with `mask` that layer's new mask.
export async function upload(file, into = {}) {
  const query = new URLSearchParams({ name: file.name, ...into });
  const response = await fetch(`/api/upload?${query}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/octet-stream' },
    body: file,
  });
  const answer = await answerOf(response);
  if (answer.ok !== true) throw new Refusal(answer);
  return answer;
}

export async function exportPhoto(options) {
  const response = await postJSON('/api/export', options);
  const type = response.headers.get('Content-Type') || '';
  if (!response.ok || type.startsWith('application/json')) throw new Refusal(await answerOf(response));
  return {
    blob: await response.blob(),
    name: attachmentName(response.headers.get('Content-Disposition')),
    answer: headerAnswer(response),
  };
}

// RFC 6266: filename* (percent-encoded UTF-8) wins over the plain filename.
export function attachmentName(disposition) {
  if (!disposition) return 'export';
  const extended = /filename\*\s*=\s*UTF-8''([^;]+)/i.exec(disposition);
  if (extended) return decodeURIComponent(extended[1].trim());
  const plain = /filename\s*=\s*"((?:[^"\\]|\\.)*)"|filename\s*=\s*([^;]+)/i.exec(disposition);
  if (!plain) return 'export';
  const name = plain[1] !== undefined ? plain[1].replace(/\\(.)/g, '$1') : plain[2].trim();
  try {
    return decodeURIComponent(name);
  } catch {
    return name;
  }
}

export function events(onRevisions, onState) {
  const source = new EventSource('/api/events');
  source.addEventListener('revisions', (event) => onRevisions(JSON.parse(event.data)));
  source.addEventListener('open', () => onState(true));
  source.addEventListener('error', () => onState(false));
  return source;
}
