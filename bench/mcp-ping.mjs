#!/usr/bin/env node
// How long ravelith-mcp takes to answer a ping while a long call runs: a
// full-size 32-bit TIFF export of a generated photo (MEGAPIXELS, default 24)
// through the real service. A ping goes out every 100 ms until the export
// answers; prints the export's time and the pings' median and worst.
// BIN names the folder of the built programs (default build/bin).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import zlib from 'node:zlib';

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..');
const bin = path.resolve(process.env.BIN ?? path.join(root, 'build/bin'));
const megapixels = Number(process.env.MEGAPIXELS ?? 24);
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'mcp-ping-'));
const library = path.join(work, 'library');
const env = { ...process.env, QUAREL_DATA_DIR: library };

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}
// An 8-bit RGB PNG of smooth gradients with some grain.
function png(width, height) {
  const rows = Buffer.alloc((width * 3 + 1) * height);
  let seed = 1;
  for (let y = 0, at = 0; y < height; y++) {
    rows[at++] = 0;
    for (let x = 0; x < width; x++) {
      seed = (seed * 1103515245 + 12345) & 0x7fffffff;
      const grain = (seed >> 16) & 15;
      rows[at++] = ((x * 255) / width + grain) & 255;
      rows[at++] = ((y * 255) / height + grain) & 255;
      rows[at++] = (((x + y) * 127) / (width + height) + grain) & 255;
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(rows, { level: 1 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const width = Math.round(Math.sqrt((megapixels * 1e6 * 3) / 2));
const height = Math.round((width * 2) / 3);
const photoFile = path.join(work, 'photo.png');
fs.writeFileSync(photoFile, png(width, height));

let server;
function stopAll() {
  if (server) server.kill();
  try {
    const pid = Number(fs.readFileSync(path.join(library, 'pid'), 'utf8'));
    if (pid > 0) process.kill(pid);
  } catch {}
  fs.rmSync(work, { recursive: true, force: true, maxRetries: 5 });
}

try {
  server = spawn(path.join(bin, 'ravelith-mcp'), [], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  const waiting = new Map();
  readline.createInterface({ input: server.stdout }).on('line', (line) => {
    const answer = JSON.parse(line);
    waiting.get(answer.id)?.(answer);
    waiting.delete(answer.id);
  });
  const ask = (id, method, params) =>
    new Promise((resolve) => {
      waiting.set(id, resolve);
      server.stdin.write(JSON.stringify({ jsonrpc: '2.0', id, method, params }) + '\n');
    });

  await ask(0, 'initialize', { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'bench', version: '1' } });
  const imported = await ask('import', 'tools/call', { name: 'import', arguments: { paths: [photoFile] } });
  const photo = imported.result.structuredContent.photos[0].id;
  const started = performance.now();
  let exported = false;
  const exporting = ask('export', 'tools/call', {
    name: 'export',
    arguments: { photo, output: path.join(work, 'out.tif'), 'bit-depth': 32 },
  }).then((answer) => {
    exported = true;
    return answer;
  });
  const latencies = [];
  for (let id = 1; !exported; id++) {
    const sent = performance.now();
    await ask(id, 'ping', {});
    latencies.push(performance.now() - sent);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  const answer = await exporting;
  const seconds = (performance.now() - started) / 1000;
  if (answer.result?.isError) throw new Error(JSON.stringify(answer.result.content));
  latencies.sort((a, b) => a - b);
  const ms = (v) => v.toFixed(1) + ' ms';
  console.log(`export of ${width}x${height} (${megapixels} MP) to a 32-bit TIFF: ${seconds.toFixed(1)} s`);
  console.log(`${latencies.length} pings meanwhile: median ${ms(latencies[latencies.length >> 1])}, ` +
              `worst ${ms(latencies[latencies.length - 1])}`);
} finally {
  stopAll();
}
