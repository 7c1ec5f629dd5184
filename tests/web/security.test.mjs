// The server's access rules, as raw HTTP requests against the real server: one row a request.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { Editor, missing } from './harness.mjs';

const skip = missing() ?? false;
let editor;

before(async () => {
  if (!skip) editor = await Editor.start('security');
});
after(async () => {
  await editor?.stop();
});

// A request exactly as written, on a connection of its own: the path is sent unnormalised, the
// headers as given.
function raw({ method = 'GET', path, headers = {}, body }) {
  return new Promise((resolve, reject) => {
    const request = http.request({ host: '127.0.0.1', port: editor.port, method, path, headers, setHost: false, agent: false }, (response) => {
      response.resume();
      response.on('end', () => resolve(response));
    });
    request.on('error', reject);
    request.end(body);
  });
}

test('every request meets the access rules', { skip }, async () => {
  const host = `127.0.0.1:${editor.port}`;
  const first = await raw({ path: `/?token=${editor.token}`, headers: { Host: host } });
  const cookie = first.headers['set-cookie'][0].split(';')[0];
  const cookieName = cookie.split('=')[0];
  const json = { 'Content-Type': 'application/json' };
  const own = { Host: host, Cookie: cookie, Origin: editor.origin };
  const status = JSON.stringify({ command: 'status' });
  const cases = [
    { name: 'the page with its cookie', path: '/', headers: { Host: host, Cookie: cookie }, expect: [200] },
    { name: 'localhost names the same server', path: '/', headers: { Host: `localhost:${editor.port}`, Cookie: cookie }, expect: [200] },
    { name: 'another host name (DNS rebinding)', path: '/', headers: { Host: `evil.example:${editor.port}`, Cookie: cookie }, expect: [403] },
    { name: 'another host on the event stream', path: '/api/events', headers: { Host: `evil.example:${editor.port}`, Cookie: cookie }, expect: [403] },
    { name: 'no cookie', path: '/api/capabilities', headers: { Host: host }, expect: [401] },
    { name: 'no cookie on a page file', path: '/app/main.js', headers: { Host: host }, expect: [401] },
    { name: 'a wrong cookie', path: '/api/capabilities', headers: { Host: host, Cookie: `${cookieName}=00000000000000000000000000000000` }, expect: [401] },
    {
      name: 'the token in the address sets the cookie and leaves the address',
      path: `/?token=${editor.token}`, headers: { Host: host }, expect: [303],
      check: (response) => {
        assert.equal(response.headers.location.endsWith('/'), true, response.headers.location);
        assert.equal(response.headers.location.includes('token'), false);
        const set = response.headers['set-cookie'].join(';');
        assert.match(set, new RegExp(`${cookieName}=${editor.token}`));
        assert.match(set, /HttpOnly/);
        assert.match(set, /SameSite=Strict/);
      },
    },
    { name: 'a wrong token in the address', path: '/?token=0123456789abcdef0123456789abcdef', headers: { Host: host }, expect: [401] },
    { name: 'the bearer token', path: '/api/capabilities', headers: { Host: host, Authorization: `Bearer ${editor.token}` }, expect: [200] },
    { name: 'a wrong bearer token', path: '/api/capabilities', headers: { Host: host, Authorization: 'Bearer nope' }, expect: [401] },
    {
      name: 'an API answer is never cached',
      path: '/api/capabilities', headers: { Host: host, Cookie: cookie }, expect: [200],
      check: (response) => {
        assert.equal(response.headers['cache-control'], 'no-store');
        assert.equal(response.headers['x-content-type-options'], 'nosniff');
        assert.equal(response.headers['referrer-policy'], 'no-referrer');
        assert.match(response.headers['content-security-policy'], /default-src 'self'/);
        assert.match(response.headers['content-security-policy'], /frame-ancestors 'none'/);
      },
    },
    { name: 'a write from the page', method: 'POST', path: '/api/command', headers: { ...own, ...json }, body: status, expect: [200] },
    { name: 'a cross-origin write', method: 'POST', path: '/api/command', headers: { ...own, ...json, Origin: 'http://evil.example' }, body: status, expect: [403] },
    { name: 'a write without Origin', method: 'POST', path: '/api/command', headers: { Host: host, Cookie: cookie, ...json }, body: status, expect: [403] },
    { name: 'a write that is not JSON', method: 'POST', path: '/api/command', headers: { ...own, 'Content-Type': 'text/plain' }, body: status, expect: [400, 415] },
    { name: 'an upload typed as JSON', method: 'POST', path: '/api/upload?name=a.jpg', headers: { ...own, ...json }, body: '{}', expect: [400, 415] },
    { name: 'a body over the limit', method: 'POST', path: '/api/command', headers: { ...own, ...json }, body: `{"command":"status","x":"${'a'.repeat(2 << 20)}"}`, expect: [413] },
    { name: 'a parent segment', path: '/../library.json', headers: { Host: host, Cookie: cookie }, expect: [403, 404] },
    { name: 'an encoded parent segment', path: '/%2e%2e/library.json', headers: { Host: host, Cookie: cookie }, expect: [403, 404] },
    { name: 'an encoded parent below a folder', path: '/app/%2e%2e/%2e%2e/web-token', headers: { Host: host, Cookie: cookie }, expect: [403, 404] },
    { name: 'an encoded slash', path: '/app/..%2f..%2fweb-token', headers: { Host: host, Cookie: cookie }, expect: [403, 404] },
    { name: 'a file the page folder does not serve', path: '/vendor/README.md', headers: { Host: host, Cookie: cookie }, expect: [403, 404] },
  ];
  for (const row of cases) {
    const response = await raw(row);
    assert.ok(row.expect.includes(response.statusCode), `${row.name}: HTTP ${response.statusCode}, expected ${row.expect.join(' or ')}`);
    const allow = Object.keys(response.headers).filter((name) => name.startsWith('access-control-allow-'));
    assert.deepEqual(allow, [], `${row.name}: sent ${allow.join(', ')}`);
    row.check?.(response);
  }
});
