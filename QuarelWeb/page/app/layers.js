// The layer stack, topmost first with the base layer at the bottom as a person reads it, and the
// selected layer's mask settings. Every change is one write; the eye is the person's view only.
import { html, useRef, useState } from './html.js';
import { Slider } from './sliders.js';

export const strokeCount = (layer) => layer.strokes?.length ?? layer.strokeCount ?? 0;
export const masked = (layer) => layer && layer.scope !== 'global';
const scopeNames = { global: '全局', mask: '蒙版' };

export function LayerPanel({ photo, selected, view, busy, onSelect, onWrite, onView, onUpload, onExport }) {
  const layers = photo.layers ?? [];
  const dragged = useRef(null);
  const [over, setOver] = useState(null);
  const file = useRef(null);
  const layer = layers.find((l) => l.id === selected);

  const drop = (event, target) => {
    event.preventDefault();
    setOver(null);
    const files = event.dataTransfer?.files;
    if (files?.length) return onUpload(files[0], target && masked(target) && target.id !== 'base-global' ? target.id : undefined);
    const from = dragged.current;
    dragged.current = null;
    if (!from || !target || from === target.id) return;
    // Dropped on a row, the dragged layer takes that row's place in the stack.
    const order = layers.map((l) => l.id).filter((id) => id !== from);
    const at = layers.findIndex((l) => l.id === target.id) > layers.findIndex((l) => l.id === from)
      ? order.indexOf(target.id) + 1 : order.indexOf(target.id);
    order.splice(at, 0, from);
    onWrite('layer-order', { order });
  };

  return html`
    <section class="panel layers" aria-label="图层">
      <div class="panel-head">
        <h2>图层</h2>
        <div class="tools">
          <button type="button" disabled=${busy} onClick=${() => onWrite('layer-create', { scope: 'mask', name: '蒙版' })}>新建蒙版</button>
          <button type="button" disabled=${busy} onClick=${() => onWrite('layer-create', { scope: 'global', name: '全局图层' })}>新建全局</button>
          <button type="button" disabled=${busy} title="导入灰度或彩色图片作为新蒙版图层，也可把图片拖到图层上"
            onClick=${() => file.current.click()}>导入蒙版…</button>
          <input ref=${file} type="file" accept="image/*" hidden aria-label="导入蒙版图片"
            onChange=${(e) => { const f = e.currentTarget.files[0]; e.currentTarget.value = ''; f && onUpload(f); }} />
        </div>
      </div>
      <ul class="layer-list" role="listbox" aria-label="图层列表"
        onDragOver=${(e) => e.preventDefault()} onDrop=${(e) => drop(e, null)}>
        ${[...layers].reverse().map((l) => html`
          <li key=${l.id} role="option" aria-selected=${l.id === selected} draggable="true" aria-label=${l.name}
            class=${`layer-row${l.id === selected ? ' selected' : ''}${over === l.id ? ' over' : ''}${view[l.id] === false ? ' hidden-layer' : ''}`}
            onClick=${() => onSelect(l.id)}
            onDragStart=${(e) => { dragged.current = l.id; e.dataTransfer.effectAllowed = 'move'; e.dataTransfer.setData('text/plain', l.id); }}
            onDragOver=${(e) => { e.preventDefault(); e.stopPropagation(); setOver(l.id); }}
            onDragLeave=${() => setOver(null)}
            onDrop=${(e) => { e.stopPropagation(); drop(e, l); }}>
            <button type="button" class="eye" aria-pressed=${view[l.id] !== false} aria-label=${`显示 ${l.name}`}
              title="只改变你看到的画面，不记入历史"
              onClick=${(e) => { e.stopPropagation(); onView(l.id, view[l.id] === false); }}>${view[l.id] === false ? '○' : '●'}</button>
            <span class="layer-name">${l.name}</span>
            <span class="quiet layer-scope">${l.id === 'base-global' ? '基础' : scopeNames[l.scope] ?? l.scope}</span>
            ${l.imagePath && html`<span class="badge imported" title="导入的蒙版图片">导入</span>`}
            ${masked(l) && l.id !== 'base-global' && html`<span class="quiet strokes">${strokeCount(l)} 笔</span>`}
          </li>`)}
      </ul>
      ${layer && layer.id !== 'base-global' && html`
        <div class="layer-tools">
          <input type="text" class="layer-rename" aria-label="图层名称" value=${layer.name} key=${`${layer.id}:${layer.name}`}
            onChange=${(e) => e.currentTarget.value.trim() && e.currentTarget.value !== layer.name && onWrite('layer-rename', { layer: layer.id, name: e.currentTarget.value.trim() })} />
          ${masked(layer) && html`<button type="button" onClick=${() => onExport(layer)}>导出蒙版</button>`}
          <button type="button" disabled=${busy} onClick=${() => onWrite('layer-delete', { layer: layer.id })}>删除图层</button>
        </div>`}
    </section>`;
}

// Mask settings as pseudo-parameters for the sliders: drafts while dragged, one mask-update on release.
const settings = [
  { key: 'feather', name: '羽化', min: 0, max: 0.2, step: 0.001 },
  { key: 'expansion', name: '扩展', min: -0.1, max: 0.1, step: 0.001, refinement: true },
  { key: 'lumaMin', name: '明度下限', min: 0, max: 1, step: 0.01, refinement: 'lumaEnabled' },
  { key: 'lumaMax', name: '明度上限', min: 0, max: 1, step: 0.01, neutral: 1, refinement: 'lumaEnabled' },
  { key: 'colorHue', name: '色相', min: 0, max: 1, step: 0.01, refinement: 'colorEnabled' },
  { key: 'colorTolerance', name: '颜色容差', min: 0, max: 1, step: 0.01, neutral: 0.1, refinement: 'colorEnabled' },
];

// The change a setting makes, as mask-update and `layer-values` take it: moving a range's limit turns the range on.
export function settingChange(key, value) {
  const setting = settings.find((s) => s.key === key);
  if (!setting?.refinement) return { [key]: value };
  const refinements = { [key]: value };
  if (typeof setting.refinement === 'string') refinements[setting.refinement] = 1;
  return { refinements };
}

const rangeOn = (r, enabled, keys) => (r?.[enabled] ?? (keys.some((k) => k in (r ?? {})) ? 1 : 0)) > 0;

export function MaskSettings({ layer, draft, onLive, onCommit }) {
  const r = { ...layer.refinements, ...draft?.refinements };
  const value = (s) => (s.refinement ? r[s.key] : draft?.[s.key] ?? layer[s.key]) ?? s.neutral ?? 0;
  const live = (key, v) => onLive(settingChange(key, v));
  const commit = (key, v) => (value(settings.find((s) => s.key === key)) === v && !draft ? null : onCommit(settingChange(key, v)));
  const check = (name, checked, change) => html`
    <label class="check"><input type="checkbox" checked=${checked} onChange=${(e) => onCommit(change(e.currentTarget.checked))} />${name}</label>`;
  const luma = rangeOn(r, 'lumaEnabled', ['lumaMin', 'lumaMax']);
  const colour = rangeOn(r, 'colorEnabled', ['colorHue', 'colorTolerance']);
  return html`
    <div class="mask-settings" role="group" aria-label="蒙版设置">
      <div class="tools">
        ${check('反相', draft?.inverted ?? layer.inverted ?? false, (on) => ({ inverted: on }))}
        ${check('明度范围', luma, (on) => ({ refinements: { lumaEnabled: on ? 1 : 0 } }))}
        ${check('颜色范围', colour, (on) => ({ refinements: { colorEnabled: on ? 1 : 0 } }))}
      </div>
      ${settings.map((s) => html`<${Slider} key=${s.key} parameter=${s} value=${value(s)} onLive=${live} onCommit=${commit} />`)}
    </div>`;
}
