// The export dialog: the export command's options with its defaults, read from the capabilities.
// The browser downloads the file under the name the server gives it.
import { html, useEffect, useRef, useState } from './html.js';
import * as api from './api.js';

const formatNames = { jpeg: 'JPEG', jpg: 'JPEG', png: 'PNG', tiff: 'TIFF' };
const spaceNames = { srgb: 'sRGB', p3: 'Display P3', prophoto: 'ProPhoto RGB' };

export function ExportDialog({ photo, capabilities, onClose, onDone, onError }) {
  const options = capabilities.commands?.export?.options?.properties ?? {};
  const formats = capabilities.exportFormats ?? [];
  const [format, setFormat] = useState(options.format?.default ?? formats[0] ?? 'jpeg');
  const [edge, setEdge] = useState(options['long-edge']?.default ?? '');
  const [quality, setQuality] = useState(options.quality?.default ?? 0.9);
  const [depth, setDepth] = useState('');
  const [space, setSpace] = useState(options['color-space']?.default ?? capabilities.colorSpaces?.[0] ?? 'srgb');
  const [working, setWorking] = useState(false);
  const dialog = useRef(null);
  useEffect(() => {
    dialog.current.showModal();
  }, []);
  const depths = capabilities.bitDepths?.[format] ?? [];
  useEffect(() => {
    if (depth && !depths.includes(Number(depth))) setDepth('');
  }, [format]);

  const submit = async (event) => {
    event.preventDefault();
    const request = { photo: photo.id, format, 'color-space': space };
    if (String(edge).trim() !== '') request['long-edge'] = Number(edge);
    if (format === 'jpeg') request.quality = Number(quality);
    if (depth) request['bit-depth'] = Number(depth);
    setWorking(true);
    try {
      const result = await api.exportPhoto(request);
      download(result.blob, result.name);
      onDone(result);
    } catch (error) {
      onError(error);
      setWorking(false);
    }
  };
  const edgeRange = options['long-edge'] ?? {};
  return html`
    <dialog ref=${dialog} class="export-dialog" aria-label="导出" onClose=${onClose} onCancel=${onClose}>
      <form method="dialog" onSubmit=${submit}>
        <h2>导出「${photo.name}」</h2>
        <label>格式
          <select value=${format} onChange=${(e) => setFormat(e.currentTarget.value)}>
            ${formats.map((f) => html`<option value=${f}>${formatNames[f] ?? f}</option>`)}
          </select>
        </label>
        <label>长边（像素）
          <input type="number" min=${edgeRange.minimum ?? 1} max=${edgeRange.maximum ?? 100000} step="1"
            placeholder="原尺寸" value=${edge} onInput=${(e) => setEdge(e.currentTarget.value)} />
        </label>
        <label>质量
          <span class="inline">
            <input type="range" min=${options.quality?.minimum ?? 0} max=${options.quality?.maximum ?? 1} step="0.01"
              value=${quality} disabled=${format !== 'jpeg'} onInput=${(e) => setQuality(e.currentTarget.value)} />
            <output>${Math.round(quality * 100)}</output>
          </span>
        </label>
        <label>位深
          <select value=${depth} onChange=${(e) => setDepth(e.currentTarget.value)}>
            <option value="">默认</option>
            ${depths.map((d) => html`<option value=${d}>${d === 32 ? '32 位浮点' : `${d} 位`}</option>`)}
          </select>
        </label>
        <label>色彩空间
          <select value=${space} onChange=${(e) => setSpace(e.currentTarget.value)}>
            ${(capabilities.colorSpaces ?? []).map((s) => html`<option value=${s}>${spaceNames[s] ?? s}</option>`)}
          </select>
        </label>
        <div class="dialog-buttons">
          <button type="button" onClick=${() => dialog.current.close()}>取消</button>
          <button type="submit" class="primary" disabled=${working}>${working ? '正在导出…' : '导出'}</button>
        </div>
      </form>
    </dialog>`;
}

export function download(blob, name) {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}
