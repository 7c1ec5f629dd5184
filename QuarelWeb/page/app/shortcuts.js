// The sheet the `?` key opens.
import { html, useEffect, useRef } from './html.js';

export const shortcuts = [
  ['?', '显示或关闭本页快捷键'],
  ['G / Esc', '回到图库'],
  ['Z / 双击画面', '在适应窗口与 1:1 之间切换'],
  ['拖动画面 / 方向键', '1:1 时平移'],
  ['按住 \\', '查看原图'],
  ['Y', '左右对比视图（可拖动分界线）'],
  ['J', '剪切提示'],
  ['Ctrl+Z', '撤销'],
  ['Ctrl+Shift+Z / Ctrl+Y', '重做'],
  ['E', '导出'],
  ['B', '蒙版图层上开关画笔'],
  ['[ / ]', '缩小 / 放大画笔'],
  ['O', '蒙版叠加'],
  ['方向键（滑块上）', '微调数值'],
  ['双击滑块', '复位为 0'],
];

export function ShortcutSheet({ onClose }) {
  const dialog = useRef(null);
  useEffect(() => dialog.current.showModal(), []);
  return html`
    <dialog ref=${dialog} class="shortcuts" aria-label="快捷键" onClose=${onClose} onCancel=${onClose}>
      <h2>快捷键</h2>
      <dl>
        ${shortcuts.map(([keys, what]) => html`<dt><kbd>${keys}</kbd></dt><dd>${what}</dd>`)}
      </dl>
      <form method="dialog" class="dialog-buttons"><button type="submit" class="primary">知道了</button></form>
    </dialog>`;
}

// Letter shortcuts stay out of the way while the person types.
export function typing(target) {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable || target.tagName === 'TEXTAREA' || target.tagName === 'SELECT') return true;
  return target.tagName === 'INPUT' && !['range', 'checkbox', 'radio', 'button', 'submit'].includes(target.type);
}
