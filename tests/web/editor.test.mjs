// The person's editor in headless Chromium against the real server, service and client: one page
// walks through a session, each test building on the one before, the agent played by the client.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { Editor, artifacts, eventually, missing, openBrowser, sleep, stormPhoto } from './harness.mjs';
import { jpegSize, meanColour, meanLuma } from './png.mjs';

const skip = missing() ?? false;
let editor, browser, page;
const renders = [];

before(async () => {
  if (skip) return;
  editor = await Editor.start('editor');
  ({ browser, page } = await openBrowser(renders));
});

after(async () => {
  await browser?.close();
  await editor?.stop();
});

const picture = () => page.getByRole('img', { name: 'Storm.jpg' });
const brightness = async () => meanLuma(await picture().screenshot());
const slider = (name) => page.getByRole('slider', { name, exact: true }).first();

// Polls the picture's brightness until `wanted` holds; a failure says the last brightness seen.
async function brightnessUntil(wanted, what) {
  let seen;
  await eventually(async () => wanted((seen = await brightness())), { what }).catch((error) => {
    throw new Error(`${error.message}; brightness ${seen?.toFixed(1)}`);
  });
  return seen;
}

// The picture is on screen once the canvas's own middle is opaque (a screenshot would show the
// page behind a blank canvas).
const pictureShown = () => eventually(() => picture().evaluate((c) => c.width > 0 &&
  c.getContext('2d').getImageData(c.width / 2, c.height / 2, 1, 1).data[3] === 255), { what: 'a picture on screen' });

// Steps recorded in the history, for "one drag, one step".
const stepCount = () => editor.inspect().history?.timeline?.length ?? 0;

test('the token opens the library, and a tile opens the photo', { skip, timeout: 60000 }, async () => {
  await page.goto(editor.url);
  assert.equal(new URL(page.url()).search, '', 'the token leaves the address');
  const tile = page.getByRole('button', { name: /打开 Storm\.jpg/ });
  await tile.waitFor();
  await eventually(() => tile.locator('img').evaluate((img) => img.complete && img.naturalWidth === 256), { what: 'the thumbnail' });
  await page.screenshot({ path: path.join(artifacts, 'library.png') });

  await page.keyboard.press('?');
  const sheet = page.getByRole('dialog', { name: '快捷键' });
  await sheet.getByText('Ctrl+Shift+Z / Ctrl+Y').waitFor();
  await page.keyboard.press('Escape');
  await sheet.waitFor({ state: 'detached' });

  await tile.click();
  await picture().waitFor();
  await pictureShown();
  assert.equal(await slider('曝光').getAttribute('min'), '-3');
});

test('dragging 曝光 brightens the picture with drafts, then records one step as the person', { skip, timeout: 60000 }, async () => {
  const before = await brightness();
  const steps = stepCount();
  const box = await slider('曝光').boundingBox();
  const y = box.y + box.height / 2;
  const start = Date.now();
  await page.mouse.move(box.x + box.width / 2, y);
  await page.mouse.down();
  // Slow enough for a few drafts to come back while the slider is held.
  for (let i = 1; i <= 30; i++) {
    await page.mouse.move(box.x + box.width * (0.5 + 0.01 * i), y);
    await sleep(100);
  }
  // Still held: the picture already shows the new exposure, from drafts alone.
  await brightnessUntil((b) => b > before + 15, 'a brighter draft during the drag');
  assert.equal(stepCount(), steps, 'nothing is recorded while the slider is held');
  await page.mouse.up();

  const drafts = renders.filter((r) => r.at >= start && r.body.draft === true);
  assert.ok(drafts.length >= 2, `drafts during the drag: ${drafts.length}`);
  for (const draft of drafts) {
    assert.equal(draft.body.format, 'jpeg');
    assert.equal(typeof draft.body.values.exposure, 'number');
  }
  assert.ok(drafts.at(-1).body.values.exposure > 1.5, `last draft's exposure ${drafts.at(-1).body.values.exposure}`);

  const photo = await eventually(() => {
    const now = editor.inspect();
    return now.values?.exposure > 1.5 && now;
  }, { what: 'the recorded exposure' });
  await sleep(1000);
  assert.equal(stepCount(), steps + 1, 'one drag, one step');
  const last = photo.history.timeline.find((node) => node.id === photo.cursor);
  assert.equal(last.edit.source, 'user');
  await brightnessUntil((b) => b > before + 15, 'the recorded picture');
});

test('holding \\ shows the original, the split view shows both sides', { skip, timeout: 60000 }, async () => {
  const edited = await brightness();
  await picture().focus();
  await page.keyboard.down('\\');
  await brightnessUntil((b) => b < edited - 15, 'the original while \\ is held');
  await page.keyboard.up('\\');
  await brightnessUntil((b) => Math.abs(b - edited) < 3, 'the edit back');

  await page.keyboard.press('y');
  const divider = page.getByRole('separator', { name: '对比分界线' });
  await divider.waitFor();
  // Dragging the divider to the right shows more of the darker original.
  const box = await divider.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + 50);
  await page.mouse.down();
  await page.mouse.move(box.x + 300, box.y + 50, { steps: 5 });
  await page.mouse.up();
  await brightnessUntil((b) => b < edited - 5, 'more of the original beside the divider');
  await page.keyboard.press('y');
  await brightnessUntil((b) => Math.abs(b - edited) < 3, 'the whole edit again');
});

test('the clipping view paints the blown sky red and says how much is blown', { skip, timeout: 60000 }, async () => {
  const redness = async () => {
    const [r, , b] = meanColour(await picture().screenshot(), 0.05);
    return r - b;
  };
  const before = await redness();
  await page.keyboard.press('j');
  await eventually(async () => (await redness()) > before + 10, { what: 'red where the sky is blown' });
  const highlights = await page.getByRole('region', { name: '直方图' }).getByText(/^高光 /).textContent();
  assert.ok(Number.parseFloat(highlights.replace('高光 ', '')) > 1, highlights);
  await page.keyboard.press('j');
  await eventually(async () => Math.abs((await redness()) - before) < 3, { what: 'the plain picture again' });
});

test('at 1:1 the visible part is rendered exactly, with a margin', { skip, timeout: 60000 }, async () => {
  const start = Date.now();
  await page.keyboard.press('z');
  // Past the strips that measure the photo's full size.
  const region = await eventually(() => renders.find((r) => r.at >= start && r.body.region && r.body['long-edge'] < 100000)?.body,
    { what: 'a region render' });
  const canvas = await picture().boundingBox();
  const width = region.region.width * 1920, height = region.region.height * 1280;
  assert.ok(Math.abs(region['long-edge'] - Math.max(width, height)) < 1, `long edge ${region['long-edge']} for ${width}×${height}`);
  // The view is 1:1: the region is the canvas and a margin, cut to the photo.
  assert.ok(width >= Math.min(1920, canvas.width) && width <= Math.min(1920, canvas.width * 1.25), `region width ${width}`);
  assert.ok(height >= Math.min(1280, canvas.height) && height <= Math.min(1280, canvas.height * 1.25), `region height ${height}`);
  await pictureShown();
  await page.keyboard.press('z');
});

test('the agent\'s round shows live, with its panel', { skip, timeout: 60000 }, async () => {
  const before = await brightness();
  const group = editor.client('begin', editor.photo, '--name', '自然调色').group;
  editor.group = group;
  const answer = editor.client('adjust', editor.photo, '--group', group, '--values', '{"exposure":-1,"contrast":20}');
  assert.equal(answer.ok, true, answer.error);

  const panel = page.getByRole('region', { name: '代理正在调整' });
  const written = Date.now();
  await page.getByText(`第 ${answer.photo.revision} 版`).waitFor({ timeout: 5000 });
  const known = Date.now() - written;
  await brightnessUntil((b) => b < before - 15, 'the agent\'s darker picture');
  console.log(`the agent's write: revision shown after ${known} ms, its picture after ${Date.now() - written} ms`);
  await panel.getByText('代理正在调整：自然调色').waitFor({ timeout: 5000 });
  // The step in the agent's words, and in the history as the agent's.
  await panel.getByText('曝光 -1.00、对比度 20').waitFor();
  await page.getByRole('button', { name: /^曝光、对比度，代理，.*当前$/ }).waitFor();
  await page.screenshot({ path: path.join(artifacts, 'photo.png') });

  // The person names the agent's step as a snapshot; the round stays open.
  await page.getByLabel('快照名称').fill('代理初稿');
  await page.getByRole('button', { name: '存为快照' }).click();
  await page.getByRole('button', { name: /^曝光、对比度（快照：代理初稿），代理，.*当前$/ }).waitFor();
  const named = editor.inspect();
  assert.ok(named.history.records.some((r) => r.name === '代理初稿' && r.node === named.cursor));
  assert.equal(named.group, group);
});

test('the person\'s slider closes the agent\'s round, and the agent is told', { skip, timeout: 60000 }, async () => {
  const steps = stepCount();
  await slider('饱和度').focus();
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  await eventually(() => editor.inspect().values?.saturation === 2, { what: 'the person\'s saturation' });
  assert.equal(stepCount(), steps + 1, 'two key presses in a row settle into one step');

  const refused = editor.client('adjust', editor.photo, '--group', editor.group, '--values', '{"exposure":0.5}');
  assert.equal(refused.ok, false);
  assert.equal(refused.error, '调整组已关闭，请重新开始一轮');
  await page.getByText('代理的这一轮调整已关闭').waitFor({ timeout: 5000 });
  assert.equal(await page.getByRole('region', { name: '代理正在调整' }).count(), 0);
});

test('撤销代理这一轮 takes the photo back to where the agent\'s round began', { skip, timeout: 60000 }, async () => {
  const start = editor.inspect();
  const group = editor.client('begin', editor.photo, '--name', '加强对比').group;
  assert.equal(editor.client('adjust', editor.photo, '--group', group, '--values', '{"contrast":60}').ok, true);
  const panel = page.getByRole('region', { name: '代理正在调整' });
  await panel.getByText('代理正在调整：加强对比').waitFor({ timeout: 5000 });
  await panel.getByText('对比度 60').waitFor();

  await panel.getByRole('button', { name: '撤销代理这一轮' }).click();
  const after = await eventually(() => {
    const now = editor.inspect();
    return now.cursor === start.cursor && now;
  }, { what: 'the photo back at the start of the round' });
  assert.equal(after.group, undefined);
  assert.equal(after.values.contrast, start.values.contrast);
  await page.getByText('已撤销代理这一轮').waitFor();
  await panel.waitFor({ state: 'detached' });
});

test('undo, redo, a checkout and an edit there: the graph shows the branch', { skip, timeout: 60000 }, async () => {
  const atStart = editor.inspect();
  await page.getByRole('button', { name: '撤销', exact: true }).click();
  await eventually(() => editor.inspect().cursor !== atStart.cursor, { what: 'the undo' });
  await page.getByRole('button', { name: '重做', exact: true }).click();
  await eventually(() => editor.inspect().cursor === atStart.cursor, { what: 'the redo' });
  await page.locator('body').press('Control+z');
  await eventually(() => editor.inspect().cursor !== atStart.cursor, { what: 'Ctrl+Z' });
  await page.locator('body').press('Control+Shift+z');
  await eventually(() => editor.inspect().cursor === atStart.cursor, { what: 'Ctrl+Shift+Z' });

  // The person's first step, the exposure drag.
  const first = atStart.history.timeline.find((node) => node.edit.source === 'user' && node.edit.values?.exposure > 1.5);
  await page.getByRole('button', { name: /^曝光，人，/ }).click();
  await eventually(() => editor.inspect().cursor === first.id, { what: 'the checkout' });
  await eventually(async () => (await page.getByRole('button', { name: /可重做/ }).count()) >= 1, { what: 'later steps shown as redoable' });

  await slider('色温').focus();
  await page.keyboard.press('ArrowLeft');
  const branched = await eventually(() => {
    const now = editor.inspect();
    return now.values?.temperature === -1 && now;
  }, { what: 'the edit on the earlier step' });
  const edit = branched.history.timeline.find((node) => node.id === branched.cursor);
  assert.equal(edit.parent, first.id);
  assert.equal(branched.history.timeline.length, atStart.history.timeline.length + 1, 'nothing is lost');

  // The old line is now a branch of its own lane, and the new step is the current one.
  await eventually(async () => (await page.getByRole('button', { name: /另一分支/ }).count()) >= 2, { what: 'the old steps as a branch' });
  await page.getByRole('button', { name: /^色温，人，.*当前$/ }).waitFor();
  const lanes = await page.locator('svg.lanes circle').evaluateAll((dots) => new Set(dots.map((d) => d.getAttribute('cx'))).size);
  assert.ok(lanes >= 2, `lanes in the graph: ${lanes}`);
  // The person's own step is named already, after what it did.
  assert.equal(await page.getByLabel('快照名称').getAttribute('placeholder'), '已命名：色温');
});

test('export downloads a JPEG of the stated size', { skip, timeout: 60000 }, async () => {
  await page.getByRole('button', { name: '导出…' }).click();
  const dialog = page.getByRole('dialog', { name: '导出' });
  await dialog.getByLabel('格式').selectOption('jpeg');
  await dialog.getByLabel('长边（像素）').fill('800');
  const [download] = await Promise.all([page.waitForEvent('download'), dialog.getByRole('button', { name: '导出', exact: true }).click()]);
  assert.equal(download.suggestedFilename(), 'Storm.jpg');
  const file = await download.path();
  const size = jpegSize(readFileSync(file));
  assert.equal(size.width, 800);
  assert.ok(Math.abs(size.height - 533) <= 1, `height ${size.height}`);
  await page.getByText(/已导出 Storm\.jpg/).waitFor();
});

test('photos picked or dropped in the library are uploaded and imported', { skip, timeout: 60000 }, async () => {
  await page.keyboard.press('g');
  const tiles = page.getByRole('button', { name: /^打开 / });
  await tiles.first().waitFor();
  await page.getByLabel('选择要导入的照片').setInputFiles(stormPhoto);
  await eventually(async () => (await tiles.count()) === 2, { what: 'the picked photo in the grid' });

  // A drop carries the file as the browser would hand it over.
  const bytes = readFileSync(stormPhoto).toString('base64');
  await page.locator('main.library').evaluate((library, data) => {
    const file = new File([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))], 'Dropped.jpg', { type: 'image/jpeg' });
    const transfer = new DataTransfer();
    transfer.items.add(file);
    library.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, bytes);
  await page.getByRole('button', { name: '打开 Dropped.jpg' }).waitFor();
  assert.equal(editor.client('photos').photos.length, 3);
  await page.getByText('已导入 1 张照片').first().waitFor();
});

test('a typed value and a double-click reset each record one step', { skip, timeout: 60000 }, async () => {
  const dropped = editor.client('photos').photos.find((p) => p.name === 'Dropped.jpg').id;
  const steps = () => editor.inspect(dropped).history?.timeline?.length ?? 0;
  await page.getByRole('button', { name: '打开 Dropped.jpg' }).click();
  await page.getByRole('img', { name: 'Dropped.jpg' }).waitFor();

  const typed = page.getByLabel('对比度数值', { exact: true });
  await typed.fill('35');
  await typed.press('Enter');
  await eventually(() => editor.inspect(dropped).values?.contrast === 35, { what: 'the typed contrast' });
  assert.equal(steps(), 1);

  // The double-click's own clicks move the thumb first; only the reset is recorded.
  await slider('对比度').dblclick();
  await eventually(() => (editor.inspect(dropped).values?.contrast ?? 0) === 0, { what: 'the reset contrast' });
  await sleep(1000);
  assert.equal(steps(), 2);
});
