// What the page says about parameters, read from the service's catalogue.

export const groupTitles = { light: '光线', color: '颜色', detail: '细节', hsl: '混色器', curve: '曲线' };
const hslColours = {
  red: '红色', orange: '橙色', yellow: '黄色', green: '绿色',
  aqua: '浅绿色', blue: '蓝色', purple: '紫色', magenta: '洋红色',
};

// Groups in the order the catalogue first names them, each with its parameters in order.
export function groupsOf(parameters) {
  const groups = [];
  for (const parameter of parameters) {
    let group = groups.find((g) => g.key === parameter.group);
    if (!group) groups.push((group = { key: parameter.group, title: groupTitles[parameter.group] ?? parameter.group, parameters: [] }));
    group.parameters.push(parameter);
  }
  return groups;
}

// HSL keys read hsl.COLOUR.ASPECT: one block per colour, in catalogue order.
export function sectionsOf(group) {
  if (group.key !== 'hsl') return [{ title: null, parameters: group.parameters }];
  const sections = [];
  for (const parameter of group.parameters) {
    const colour = parameter.key.split('.')[1] ?? '';
    let section = sections.find((s) => s.colour === colour);
    if (!section) sections.push((section = { colour, title: hslColours[colour] ?? colour, parameters: [] }));
    section.parameters.push(parameter);
  }
  return sections;
}

export function stepOf(parameter) {
  if (parameter.step) return parameter.step;
  return parameter.max - parameter.min <= 10 ? 0.01 : 1;
}

export function formatValue(parameter, value) {
  const step = stepOf(parameter);
  const digits = step < 0.01 ? 3 : step < 1 ? 2 : 0;
  return Number(value ?? 0).toFixed(digits);
}

export function clamp(parameter, value) {
  return Math.min(parameter.max, Math.max(parameter.min, value));
}

// "曝光 0.40、对比度 10", as the service words an agent step's summary.
export function describeValues(values, parameters) {
  const order = (key) => {
    const index = parameters.findIndex((p) => p.key === key);
    return index < 0 ? parameters.length : index;
  };
  return Object.entries(values ?? {})
    .sort(([a], [b]) => order(a) - order(b))
    .map(([key, value]) => {
      const parameter = parameters.find((p) => p.key === key);
      return parameter ? `${parameter.name} ${formatValue(parameter, value)}` : `${key} ${value}`;
    })
    .join('、');
}

// History dates count seconds from 2001-01-01 UTC.
const epoch2001 = Date.UTC(2001, 0, 1);

export function dateOf(seconds) {
  return new Date(epoch2001 + seconds * 1000);
}

export function clockOf(seconds) {
  const date = dateOf(seconds);
  const today = new Date();
  const time = date.toLocaleTimeString('zh-CN', { hour12: false });
  if (date.toDateString() === today.toDateString()) return time;
  return `${date.getMonth() + 1}月${date.getDate()}日 ${time}`;
}

export function authorOf(source) {
  return source === 'agent' ? '代理' : '人';
}
