// Layers and mask painting in headless Chromium against the real server, service and client: one
// page walks through a session, each test building on the one before. Pen input with pressure is
// trusted input through the DevTools protocol; the browser driver's own mouse always says 0.5.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { Editor, artifacts, eventually, missing, openBrowser, sleep } from './harness.mjs';
import { decodePng } from './png.mjs';

const skip = missing() ?? false;
let editor, browser, page, cdp;
const renders = [];

before(async () => {
  if (skip) return;
  editor = await Editor.start('layers');
  let context;
  ({ browser, context, page } = await openBrowser(renders));
  cdp = await context.newCDPSession(page);
});

after(async () => {
  await browser?.close();
  await editor?.stop();
});

const picture = () => page.getByRole('img', { name: 'Storm.jpg' });
const layerRow = (name) => page.getByRole('option', { name, exact: true });
const slider = (name) => page.getByRole('slider', { name, exact: true }).first();
const maskLayer = (photo = editor.inspect()) => photo.layers.find((l) => l.name === '蒙版');
const steps = () => editor.inspect().history.timeline;

// Mean luma of a patch of the picture, as fractions of the picture area: the band the tests paint
// runs along the middle, the patch above it stays unpainted.
const spots = {
  band: { x: 0.35, y: 0.5, w: 0.06, h: 0.02 },
  erased: { x: 0.6, y: 0.5, w: 0.04, h: 0.02 },
  above: { x: 0.35, y: 0.3, w: 0.06, h: 0.02 },
};
async function lumas() {
  const { width, height, channels, pixels } = decodePng(await picture().screenshot());
  const result = {};
  for (const [name, s] of Object.entries(spots)) {
    let sum = 0, count = 0;
    for (let y = Math.round((s.y - s.h / 2) * height); y < Math.round((s.y + s.h / 2) * height); y++) {
      for (let x = Math.round((s.x - s.w / 2) * width); x < Math.round((s.x + s.w / 2) * width); x++) {
        const i = (y * width + x) * channels;
        sum += 0.2126 * pixels[i] + 0.7152 * pixels[i + 1] + 0.0722 * pixels[i + 2];
        count++;
      }
    }
    result[name] = sum / count;
  }
  return result;
}

async function lumasUntil(wanted, what) {
  let seen;
  await eventually(async () => wanted((seen = await lumas())), { what, timeout: 15000 }).catch((error) => {
    throw new Error(`${error.message}; saw ${JSON.stringify(seen)}`);
  });
  return seen;
}

// Drags a slider from one fraction of its track to another, slowly enough for drafts to come back.
async function dragSlider(name, from, to) {
  const box = await slider(name).boundingBox();
  const y = box.y + box.height / 2;
  await page.mouse.move(box.x + box.width * from, y);
  await page.mouse.down();
  for (let i = 1; i <= 25; i++) {
    await page.mouse.move(box.x + box.width * (from + ((to - from) * i) / 25), y);
    await sleep(100);
  }
  await page.mouse.up();
}

let original, photoBox;

test('a new mask layer appears in the stack above the base layer and is selected', { skip, timeout: 60000 }, async () => {
  await page.goto(editor.url);
  await page.getByRole('button', { name: /打开 Storm\.jpg/ }).click();
  await picture().waitFor();
  // The canvas is blank (transparent) until the first frame is drawn; the exact frame follows the quick one.
  await eventually(() => picture().evaluate((c) => c.width > 300 && c.getContext('2d').getImageData(c.width / 2, c.height / 2, 1, 1).data[3] === 255),
    { what: 'a picture on screen' });
  await sleep(1500);
  original = await lumas();

  await page.getByRole('button', { name: '新建蒙版' }).click();
  await layerRow('蒙版').waitFor();
  assert.equal(await layerRow('蒙版').getAttribute('aria-selected'), 'true');
  const names = await page.getByRole('option').evaluateAll((rows) => rows.map((r) => r.getAttribute('aria-label')));
  assert.deepEqual(names, ['蒙版', '全局'], 'topmost first, the base layer at the bottom');
  const layers = editor.inspect().layers;
  assert.equal(layers.length, 2);
  assert.notEqual(layers[1].scope, 'global');
  assert.equal(steps().at(-1).edit.source, 'user');
  photoBox = await picture().boundingBox();
});

test('a pen stroke records its pressure as strokes joined end to start, the person\'s, in one step', { skip, timeout: 60000 }, async () => {
  const before = steps().length;
  const start = Date.now();
  const y = photoBox.y + photoBox.height * 0.5;
  const x = (f) => photoBox.x + photoBox.width * f;
  const pen = (type, f, force) =>
    cdp.send('Input.dispatchMouseEvent', { type, x: x(f), y, button: 'left', buttons: type === 'mouseReleased' ? 0 : 1, clickCount: 1, pointerType: 'pen', force });
  await pen('mousePressed', 0.2, 0.25);
  // Light for the first half, full for the second; many events along a straight line.
  for (let i = 1; i <= 120; i++) {
    await pen('mouseMoved', 0.2 + (0.5 * i) / 120, i <= 60 ? 0.25 : 1);
    if (i % 10 === 0) await sleep(40);
  }
  // Still held: the service has been asked for the stroke so far, and nothing is recorded.
  await eventually(() => renders.some((r) => r.at >= start && r.body.command === 'mask-stroke-preview'), { what: 'a stroke preview' });
  assert.equal(steps().length, before, 'nothing is recorded while the pen is down');
  await pen('mouseReleased', 0.7, 0);

  const previews = renders.filter((r) => r.at >= start && r.body.command === 'mask-stroke-preview');
  for (const { body } of previews) {
    assert.equal(body.format, 'jpeg');
    assert.ok(body['long-edge'] > 0 && body.stroke.points.length >= 1);
  }

  const layer = await eventually(() => {
    const l = maskLayer();
    return l.strokes.length >= 2 && l;
  }, { what: 'the recorded strokes' });
  const strokes = layer.strokes;
  assert.equal(strokes.length, 2, 'one stroke per pressure level');
  assert.equal(strokes[0].opacity, 0.25);
  assert.equal(strokes[1].opacity, 1);
  assert.deepEqual(strokes[1].points[0], strokes[0].points.at(-1), 'the strokes join end to start');
  for (const stroke of strokes) {
    assert.equal(stroke.mode, 'add');
    assert.ok(stroke.points.length <= 4, `a straight line keeps few points: ${stroke.points.length}`);
    for (const p of stroke.points) assert.deepEqual(Object.keys(p).sort(), ['x', 'y']);
    assert.ok(Math.abs(stroke.points[0].y - 0.5) < 0.05);
  }
  assert.ok(strokes[0].points[0].x < strokes[1].points.at(-1).x);

  const timeline = steps();
  assert.ok(timeline.length - before >= 1 && timeline.length - before <= strokes.length, `steps: ${timeline.length - before}`);
  for (const node of timeline.slice(before)) assert.equal(node.edit.source, 'user');

  // The agent reads the person's strokes through the client.
  const plain = editor.client('inspect', editor.photo).photo.layers.find((l) => l.id === layer.id);
  assert.equal(plain.strokeCount, 2);
  await layerRow('蒙版').getByText('2 笔').waitFor();
});

test('raising the layer\'s exposure brightens only the painted band', { skip, timeout: 60000 }, async () => {
  const exposure = page.getByRole('spinbutton', { name: '曝光数值' });
  await exposure.fill('2');
  await exposure.press('Enter');
  await eventually(() => maskLayer().values?.exposure === 2, { what: 'the layer\'s exposure' });
  assert.equal(editor.inspect().values?.exposure, undefined, 'the photo-wide exposure is untouched');
  const seen = await lumasUntil((l) => l.band > original.band + 20 && l.erased > original.erased + 20, 'the band brighter');
  assert.ok(Math.abs(seen.above - original.above) < 3, `outside the band: ${original.above} → ${seen.above}`);
});

test('the eraser takes part of the band back', { skip, timeout: 60000 }, async () => {
  // ] and [ resize the brush, and the outline follows.
  const size = page.getByRole('spinbutton', { name: '画笔大小数值' });
  await page.evaluate(() => document.activeElement?.blur());
  await page.keyboard.press(']');
  await eventually(async () => (await size.inputValue()) === '75', { what: 'a larger brush' });
  await page.keyboard.press('[');
  await eventually(async () => (await size.inputValue()) === '60', { what: 'the brush back' });
  await page.getByRole('button', { name: '橡皮擦' }).click();
  const y = photoBox.y + photoBox.height * 0.5;
  await page.mouse.move(photoBox.x + photoBox.width * 0.56, y);
  await page.mouse.down();
  for (let i = 1; i <= 20; i++) await page.mouse.move(photoBox.x + photoBox.width * (0.56 + 0.08 * i / 20), y);
  await page.mouse.up();
  const layer = await eventually(() => {
    const l = maskLayer();
    return l.strokes.length === 3 && l;
  }, { what: 'the erasing stroke' });
  assert.equal(layer.strokes[2].mode, 'erase');
  assert.equal(layer.strokes[2].opacity, 1, 'a mouse\'s 0.5 is no pressure');
  await lumasUntil((l) => Math.abs(l.erased - original.erased) < 6 && l.band > original.band + 20,
    'the erased part back, the rest of the band still bright');
  await page.getByRole('group', { name: '画笔' }).getByRole('button', { name: '画笔', exact: true }).click();
});

test('feather and a luminance range show drafts while dragged and record one step each', { skip, timeout: 60000 }, async () => {
  for (const [name, from, to, check] of [
    ['羽化', 0.05, 0.25, (change) => change.feather],
    ['明度下限', 0.05, 0.4, (change) => change.refinements?.lumaMin],
  ]) {
    const before = steps().length;
    const start = Date.now();
    await dragSlider(name, from, to);
    const drafts = renders.filter((r) => r.at >= start && r.body.draft && r.body['layer-values']);
    assert.ok(drafts.length >= 2, `${name}: drafts during the drag: ${drafts.length}`);
    const last = Object.values(drafts.at(-1).body['layer-values'])[0];
    assert.ok(check(last) > 0, `${name}: ${JSON.stringify(last)}`);
    await eventually(() => steps().length === before + 1, { what: `${name}: one step` });
    await sleep(800);
    assert.equal(steps().length, before + 1, `${name}: one drag, one step`);
    assert.equal(steps().at(-1).edit.source, 'user');
  }
  const layer = maskLayer();
  assert.ok(layer.feather > 0.02, `feather ${layer.feather}`);
  assert.ok(layer.refinements.lumaMin > 0.2, `lumaMin ${layer.refinements.lumaMin}`);
  assert.notEqual(layer.refinements.lumaEnabled, 0);
  // Back to the plain mask for the checks that follow.
  await page.getByRole('checkbox', { name: '明度范围' }).click();
  await eventually(() => maskLayer().refinements?.lumaEnabled === 0, { what: 'the range off' });
});

test('the overlay tints the mask red; hiding the layer shows the picture without it and records nothing', { skip, timeout: 60000 }, async () => {
  await page.getByRole('button', { name: '蒙版叠加' }).click();
  await eventually(async () => {
    const { width, height, channels, pixels } = decodePng(await picture().screenshot());
    const i = (Math.round(height * 0.5) * width + Math.round(width * 0.5)) * channels;
    return pixels[i] > pixels[i + 1] + 30;
  }, { what: 'a red band' }).catch(async (error) => {
    await page.screenshot({ path: path.join(artifacts, 'overlay-missing.png') });
    throw new Error(`${error.message}; requests: ${JSON.stringify(renders.slice(-4).map((r) => r.body))}`);
  });
  await picture().screenshot({ path: path.join(artifacts, 'painted-mask-overlay.png') });
  await page.getByRole('button', { name: '仅看蒙版' }).click();
  await eventually(async () => {
    const { width, height, channels, pixels } = decodePng(await picture().screenshot());
    const at = (fx, fy) => [...pixels.subarray((Math.round(height * fy) * width + Math.round(width * fx)) * channels)].slice(0, 3);
    const [inside, outside] = [at(0.5, 0.5), at(0.5, 0.3)];
    return Math.abs(inside[0] - inside[2]) < 8 && inside[1] > outside[1] + 60;
  }, { what: 'the mask alone, grey' });
  await page.getByRole('button', { name: '仅看蒙版' }).click();
  await page.getByRole('button', { name: '蒙版叠加' }).click();
  await lumasUntil((l) => l.band > original.band + 20, 'the band without the overlay');

  const revision = editor.inspect().revision;
  const eye = page.getByRole('button', { name: '显示 蒙版' });
  await eye.click();
  await eventually(async () => (await eye.getAttribute('aria-pressed')) === 'false', { what: 'the eye closed' });
  await lumasUntil((l) => Math.abs(l.band - original.band) < 6, 'the picture without the layer');
  // The view is the service's: the page opened again shows the layer hidden.
  await page.reload();
  await eventually(async () => (await eye.getAttribute('aria-pressed')) === 'false', { what: 'the eye closed after a reload' });
  await eye.click();
  await lumasUntil((l) => l.band > original.band + 20, 'the layer back');
  assert.equal(editor.inspect().revision, revision, 'the view is not recorded');
});

test('layers reorder by dragging, and delete', { skip, timeout: 60000 }, async () => {
  await page.getByRole('button', { name: '新建全局' }).click();
  await layerRow('全局图层').waitFor();
  const ids = () => editor.inspect().layers.map((l) => l.name);
  assert.deepEqual(ids(), ['全局', '蒙版', '全局图层']);
  await layerRow('全局图层').dragTo(layerRow('蒙版'));
  await eventually(() => ids().join() === '全局,全局图层,蒙版', { what: 'the new order' });
  assert.equal(steps().at(-1).edit.source, 'user');
  await layerRow('全局图层').click();
  await page.getByRole('button', { name: '删除图层' }).click();
  await layerRow('全局图层').waitFor({ state: 'detached' });
  assert.deepEqual(ids(), ['全局', '蒙版']);
});

test('a layer\'s mask exports as a file, which imports again as a new layer', { skip, timeout: 60000 }, async () => {
  await layerRow('蒙版').click();
  const [exported] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: '导出蒙版' }).click()]);
  const file = path.join(path.dirname(editor.library), 'mask.png');
  await exported.saveAs(file);
  await exported.saveAs(path.join(artifacts, 'painted-mask.png'));
  const png = readFileSync(file);
  assert.equal(png.toString('latin1', 1, 4), 'PNG');
  assert.equal(png[24], 16, '16-bit grey');

  await page.getByLabel('导入蒙版图片').setInputFiles(file);
  const imported = await eventually(() => editor.inspect().layers.find((l) => l.imagePath), { what: 'the imported layer' });
  const row = layerRow(imported.name);
  await row.getByText('导入').waitFor();
  assert.equal(await row.getAttribute('aria-selected'), 'true');
  const [again] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: '导出蒙版' }).click()]);
  const second = readFileSync(await again.path());
  assert.equal(second.readUInt32BE(16), png.readUInt32BE(16), 'the same width');
  assert.equal(second.readUInt32BE(20), png.readUInt32BE(20), 'the same height');

  // An image dropped on a masked layer replaces its mask; the layer stays.
  const painted = maskLayer();
  await layerRow('蒙版').evaluate((row, bytes) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([Uint8Array.from(atob(bytes), (c) => c.charCodeAt(0))], 'replacement.png', { type: 'image/png' }));
    row.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, png.toString('base64'));
  const replaced = await eventually(() => maskLayer().imagePath && maskLayer(), { what: 'the replaced mask' });
  assert.equal(replaced.id, painted.id);
  assert.equal(replaced.strokes.length, 0, 'the strokes give way to the image');
  assert.equal(steps().at(-1).edit.source, 'user');
});

test('on a turned photo the brush paints where the pointer is on the turned picture', { skip, timeout: 60000 }, async () => {
  for (const args of [['adjust', '--values', '{"rotation":90}'], ['layer-create', '--scope', 'mask', '--name', '转动']]) {
    const answer = editor.client(args[0], editor.photo, ...args.slice(1), '--source', 'user');
    assert.equal(answer.ok, true, JSON.stringify(answer));
  }
  await layerRow('转动').click();
  // Upright now, the picture leaves the view's sides empty.
  await eventually(() => picture().evaluate((c) => c.getContext('2d').getImageData(c.width * 0.1, c.height / 2, 1, 1).data[3] === 0),
    { what: 'the turned picture', timeout: 30000 });
  await page.getByLabel('蒙版画布').waitFor();
  const box = await picture().boundingBox();
  // From left of the middle to the middle: turned back, down the photo's middle column to its centre.
  const [cx, cy] = [box.x + box.width / 2, box.y + box.height / 2];
  await page.mouse.move(cx - box.width * 0.1, cy);
  await page.mouse.down();
  for (let i = 1; i <= 10; i++) await page.mouse.move(cx - box.width * 0.1 * (1 - i / 10), cy);
  await page.mouse.up();
  const [stroke] = await eventually(() => {
    const strokes = editor.inspect().layers.find((l) => l.name === '转动').strokes;
    return strokes.length && strokes;
  }, { what: 'the stroke', timeout: 30000 });
  const [first, last] = [stroke.points[0], stroke.points.at(-1)];
  const said = JSON.stringify(stroke.points);
  assert.ok(Math.abs(first.x - 0.5) < 0.03 && Math.abs(last.x - 0.5) < 0.03, `one column: ${said}`);
  assert.ok(first.y < 0.45 && Math.abs(last.y - 0.5) < 0.03, `downwards to the centre: ${said}`);
  const radius = stroke.radius;
  assert.ok(radius > 0.01 && radius < 0.2, `radius ${radius}`);
});
