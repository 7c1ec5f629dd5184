// The official MCP SDK's client against ravelith-mcp and the real service:
// tools listed from the service's capabilities with schemas Ajv compiles, an
// edit session with an inline preview, a stale revision, the read-only mode
// and the resources. The SDK itself checks each structuredContent against the
// tool's outputSchema.
// Arguments: the server executable, a work folder, the SDK's cache folder.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { deflateSync } from 'node:zlib';

const [server, work, cache] = process.argv.slice(2);
const sdkFolder = path.join(cache, 'node_modules/@modelcontextprotocol/sdk');
const sdk = (file) => import(pathToFileURL(path.join(sdkFolder, 'dist/esm', file)).href);
const { Client } = await sdk('client/index.js');
const { StdioClientTransport } = await sdk('client/stdio.js');
const ajvModule = createRequire(path.join(sdkFolder, 'package.json'))('ajv');
const Ajv = ajvModule.default ?? ajvModule;

const library = path.join(work, 'library');
const scratch = path.join(work, 'tmp');
fs.mkdirSync(scratch);

// A small RGB PNG: a gradient, 96 × 64.
function crc32(bytes) {
  let crc = ~0;
  for (const byte of bytes) {
    crc ^= byte;
    for (let k = 0; k < 8; k++) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  return ~crc >>> 0;
}
function chunk(type, data) {
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}
function gradientPng(width, height) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const rows = [];
  for (let y = 0; y < height; y++) {
    const row = Buffer.alloc(1 + width * 3);
    for (let x = 0; x < width; x++) row.set([(x * 255) / width, (y * 255) / height, 128], 1 + x * 3);
    rows.push(row);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(Buffer.concat(rows))),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}
const photoFile = path.join(work, 'gradient.png');
fs.writeFileSync(photoFile, gradientPng(96, 64));

// The picture of a result: a PNG whose header states the answer's size.
function checkPicture(result, key) {
  const image = result.content.find((c) => c.type === 'image');
  assert.ok(image, 'the result carries a picture');
  assert.equal(image.mimeType, 'image/png');
  const bytes = Buffer.from(image.data, 'base64');
  assert.deepEqual([...bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  assert.equal(bytes.toString('latin1', 12, 16), 'IHDR');
  const answer = result.structuredContent[key];
  assert.equal(bytes.readUInt32BE(16), answer.width);
  assert.equal(bytes.readUInt32BE(20), answer.height);
  assert.equal(answer.path, undefined, 'no path to a file the server removed');
  return answer;
}

async function connect(extra = []) {
  const transport = new StdioClientTransport({
    command: server,
    args: ['--data-dir', library, ...extra],
    env: { ...process.env, TMPDIR: scratch },
    stderr: 'pipe',
  });
  let errors = '';
  transport.stderr.on('data', (data) => (errors += data));
  const client = new Client({ name: 'ravelith-sdk-test', version: '1.0.0' });
  await client.connect(transport);
  return { client, errors: () => errors };
}

async function call(client, name, args) {
  const result = await client.callTool({ name, arguments: args });
  assert.ok(!result.isError, `${name}: ${JSON.stringify(result.content)}`);
  return result.structuredContent;
}

async function rejection(promise) {
  try {
    await promise;
  } catch (error) {
    return error;
  }
  assert.fail('expected a JSON-RPC error');
}

// Every command as a tool, with schemas a validator accepts.
const session = await connect();
const client = session.client;
assert.equal(client.getServerVersion().name, 'ravelith-mcp');
assert.equal(client.getServerCapabilities().tools.listChanged, false);

const { tools } = await client.listTools();
const { commands } = await call(client, 'capabilities', {});
assert.deepEqual(tools.map((t) => t.name).sort(), Object.keys(commands).sort());
const ajv = new Ajv({ allErrors: true, strictTypes: false });
const pictureTools = ['preview', 'reference', 'mask-stroke-preview'];
for (const tool of tools) {
  ajv.compile(tool.inputSchema);
  ajv.compile(tool.outputSchema);
  assert.equal(tool.description, commands[tool.name].description);
  // An agent is the agent: the person's source is not offered, so the group is required again.
  const options = structuredClone(commands[tool.name].options);
  if ('source' in options.properties) {
    delete options.properties.source;
    delete options.if;
    delete options.then;
    delete options.else;
    if ('group' in options.properties) options.required.push('group');
  }
  assert.ok(!('source' in tool.inputSchema.properties), tool.name);
  if (!pictureTools.includes(tool.name)) assert.deepEqual(tool.inputSchema, options);
  else assert.ok(!tool.inputSchema.required.includes('output'), tool.name);
}
const hints = Object.fromEntries(tools.map((t) => [t.name, t.annotations]));
for (const name of ['photos', 'history', 'verify-original']) {
  assert.equal(hints[name].readOnlyHint, true, name);
  assert.equal(hints[name].destructiveHint, false, name);
}
for (const name of ['adjust', 'import', 'preview', 'export', 'project-save']) assert.equal(hints[name].readOnlyHint, false, name);

// An edit session: import → begin → adjust → preview → end.
const imported = await call(client, 'import', { paths: [photoFile] });
const photo = imported.photos[0].id;
const opened = await call(client, 'begin', { photo, name: 'SDK 调整' });
const group = opened.group;
const first = await call(client, 'adjust', { photo, group, revision: opened.photo.revision,
  values: { exposure: 0.5 } });
const revision = first.photo.revision;

const stale = await client.callTool({ name: 'adjust',
  arguments: { photo, group, revision: revision - 1, values: { exposure: 0.7 } } });
assert.equal(stale.isError, true);
assert.equal(stale.structuredContent, undefined);
assert.match(stale.content[0].text, /照片已变化/);

const preview = await client.callTool({ name: 'preview', arguments: { photo, 'long-edge': 48 } });
assert.ok(!preview.isError, JSON.stringify(preview.content));
assert.deepEqual(
  [checkPicture(preview, 'preview').width, preview.structuredContent.preview.height], [48, 32]);
assert.equal(JSON.parse(preview.content[0].text).preview.histogram.length, 128);
const ended = await call(client, 'end', { photo, group });
assert.equal(ended.photo.group, undefined);

// Resources: the photo list and one photo.
const { resources } = await client.listResources();
assert.deepEqual(resources.map((r) => r.uri), ['ravelith://photos']);
const { resourceTemplates } = await client.listResourceTemplates();
assert.deepEqual(resourceTemplates.map((r) => r.uriTemplate), ['ravelith://photo/{id}']);
const listed = JSON.parse((await client.readResource({ uri: 'ravelith://photos' })).contents[0].text);
assert.deepEqual(listed.photos.map((p) => p.id), [photo]);
const shown = JSON.parse((await client.readResource({ uri: `ravelith://photo/${photo}` })).contents[0].text);
assert.equal(shown.id, photo);
assert.equal(shown.revision, ended.photo.revision);
assert.equal((await rejection(client.readResource({ uri: 'ravelith://photo/none' }))).code, -32002);

await client.close();
assert.equal(session.errors(), '');

// Read-only: only what changes nothing, pictures always inline.
const readOnly = await connect(['--read-only']);
const names = (await readOnly.client.listTools()).tools;
assert.deepEqual(names.map((t) => t.name).sort(),
  ['capabilities', 'history', 'inspect', 'photos', 'preview', 'raw-cameras', 'reference', 'status']);
for (const tool of names) {
  assert.equal(tool.annotations.readOnlyHint, true, tool.name);
  assert.ok(!('output' in tool.inputSchema.properties), tool.name);
}
const inline = await readOnly.client.callTool({ name: 'reference', arguments: { photo, 'long-edge': 40 } });
assert.equal(checkPicture(inline, 'reference').width, 40);
const refused = await rejection(readOnly.client.callTool({ name: 'adjust',
  arguments: { photo, group, values: { exposure: 1 } } }));
assert.equal(refused.code, -32602);
await readOnly.client.close();
assert.equal(readOnly.errors(), '');

// The servers left no private folder behind.
assert.deepEqual(fs.readdirSync(scratch).filter((name) => name.startsWith('ravelith-mcp-')), []);
console.log(`ravelith-mcp: ${tools.length} tools, an edit session and the read-only mode checked`);
