// One editor for a test file: a temporary library with the storm photo imported through the real
// client, `ravelith-web` on a free port, and the way to stop both. The runner passes the
// binaries, the working folder and the cache with playwright-core in the environment.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
import path from 'node:path';

export const bin = process.env.RAVELITH_BIN;
export const artifacts = process.env.RAVELITH_WEB_ARTIFACTS;
export const stormPhoto = '/usr/share/backgrounds/mate/nature/Storm.jpg';
export const chromiumPath = '/usr/bin/chromium-headless-shell';

export function missing() {
  if (!bin || !process.env.RAVELITH_WEB_WORK) return 'run through tests/web/run-browser-tests';
  if (!existsSync(stormPhoto)) return `${stormPhoto} is missing (package mate-backgrounds)`;
  return null;
}

export async function playwright() {
  return import(path.join(process.env.RAVELITH_TEST_NODE, 'node_modules/playwright-core/index.mjs'));
}

// Headless Chromium on one page of the desktop size the tests lay out for; the page's errors
// are printed, and every render request it sends is pushed to `renders` with its time.
export async function openBrowser(renders) {
  const { chromium } = await playwright();
  const browser = await chromium.launch({ executablePath: chromiumPath, headless: true });
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, acceptDownloads: true });
  const page = await context.newPage();
  page.on('pageerror', (error) => console.log(`page error: ${error.message}`));
  page.on('request', (request) => {
    if (request.url().endsWith('/api/render')) renders.push({ at: Date.now(), body: request.postDataJSON() });
  });
  return { browser, context, page };
}

export class Editor {
  static async start(name) {
    const folder = mkdtempSync(path.join(process.env.RAVELITH_WEB_WORK, `${name}-`));
    const editor = new Editor(path.join(folder, 'library'));
    try {
      const imported = editor.client('import', stormPhoto);
      editor.photo = imported.photos[0].id;
      await editor.serve(folder);
    } catch (error) {
      await editor.stop();
      throw error;
    }
    return editor;
  }

  constructor(library) {
    this.library = library;
  }

  // The real client; an answer with ok false is returned, not thrown, so refusals can be checked.
  client(...args) {
    const run = spawnSync(path.join(bin, 'ravelith'), ['--data-dir', this.library, ...args], { encoding: 'utf8' });
    if (!run.stdout) throw new Error(`ravelith ${args.join(' ')} printed nothing: ${run.stderr}`);
    return JSON.parse(run.stdout);
  }

  inspect(photo = this.photo) {
    return this.client('inspect', photo, '--full', 'true').photo;
  }

  async serve(folder) {
    this.server = spawn(path.join(bin, 'ravelith-web'), ['--data-dir', this.library, '--port', '0', '--no-open'], {
      stdio: ['ignore', 'pipe', 'inherit'],
      env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' },
    });
    // The runner stops what a crashed test left behind by these pids.
    writeFileSync(path.join(folder, 'server-pid'), String(this.server.pid));
    const line = await new Promise((resolve, reject) => {
      const lines = createInterface({ input: this.server.stdout });
      lines.once('line', resolve);
      this.server.once('exit', (code) => reject(new Error(`ravelith-web ended with ${code} before printing its address`)));
    });
    const printed = JSON.parse(line);
    const url = new URL(printed.url);
    this.url = printed.url;
    this.origin = url.origin;
    this.port = Number(url.port);
    this.token = url.searchParams.get('token');
  }

  async stop() {
    if (this.server && this.server.exitCode === null) {
      const ended = new Promise((resolve) => this.server.once('exit', resolve));
      this.server.kill('SIGTERM');
      await Promise.race([ended, sleep(5000)]);
      if (this.server.exitCode === null) this.server.kill('SIGKILL');
    }
    const pidFile = path.join(this.library, 'pid');
    if (existsSync(pidFile)) {
      const pid = Number(readFileSync(pidFile, 'utf8'));
      try {
        process.kill(pid, 'SIGTERM');
      } catch {}
      // The service removes its pid file as it ends.
      for (let i = 0; i < 100 && existsSync(pidFile); i++) await sleep(100);
      if (existsSync(pidFile)) try { process.kill(pid, 'SIGKILL'); } catch {}
    }
    rmSync(path.dirname(this.library), { recursive: true, force: true });
  }
}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Polls until `check` gives something truthy, or fails with what it last saw.
export async function eventually(check, { timeout = 10000, interval = 100, what = 'the condition' } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}; last: ${last?.message ?? JSON.stringify(last)}`);
    await sleep(interval);
  }
}
