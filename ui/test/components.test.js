import { test } from 'node:test';
import assert from 'node:assert/strict';
import VcBadge from '../src/components/VcBadge.vue';
import VcButton from '../src/components/VcButton.vue';
import VcIcon from '../src/components/VcIcon.vue';
import VcSwitch from '../src/components/VcSwitch.vue';
import { iconPaths } from '../src/icons.js';
import { classes, click, find, mount, textOf } from '../testing/mini-dom.js';

const BADGE_BASE = ['inline-flex', 'items-center', 'gap-1', 'rounded-pill', 'font-medium', 'whitespace-nowrap'];

test('vc-badge: variants, sizes, and no colours for an unknown variant', () => {
  const cases = [
    [{}, ['bg-slate-100', 'text-ink-500', 'ring-1', 'ring-line', 'px-2', 'py-0.5', 'text-xs']],
    [{ variant: 'danger', size: 'md' }, ['bg-red-50', 'text-red-700', 'ring-1', 'ring-red-200', 'px-2.5', 'py-1', 'text-xs']],
    [{ variant: 'solid', size: 'lg' }, ['bg-brand-500', 'text-white', 'px-3', 'py-1.5', 'text-sm']],
    [{ variant: 'nope', size: 'huge' }, ['px-3', 'py-1.5', 'text-sm']],
  ];
  for (const [props, want] of cases) {
    const { el } = mount(VcBadge, props, '状态');
    const got = classes(el);
    for (const c of [...BADGE_BASE, ...want]) assert.ok(got.has(c), `${JSON.stringify(props)} lacks ${c}`);
    assert.equal(got.size, BADGE_BASE.length + want.length, `${JSON.stringify(props)}: ${[...got]}`);
    assert.equal(textOf(el), '状态');
  }
});

test('vc-icon: the path of its name; an unknown name draws nothing', () => {
  const { el } = mount(VcIcon, { name: 'logout', size: 16 });
  assert.equal(el.tag, 'svg');
  assert.equal(el.props.width, 16);
  assert.equal(el.props['aria-hidden'], 'true');
  assert.equal(el.props['stroke-width'], '1.8');
  assert.equal(find(el, 'path').props.d, iconPaths.logout);
  assert.equal(mount(VcIcon, { name: 'toString' }).el.children.filter((c) => c.tag === 'path').length, 0);
  assert.equal(mount(VcIcon, { name: 'home' }).el.props.width, 18);
});

test('vc-button: clicks only while enabled, keeps the focus while busy; unknown size is the largest', () => {
  // A busy button is not disabled (the focus would fall to the page) but says it takes no press.
  const cases = [
    { props: {}, emits: 1, disabled: false, aria: undefined },
    { props: { disabled: true }, emits: 0, disabled: true, aria: undefined },
    { props: { loading: true }, emits: 0, disabled: false, aria: 'true' },
    { props: { loading: true, disabled: true }, emits: 0, disabled: true, aria: undefined },
  ];
  for (const c of cases) {
    const b = mount(VcButton, c.props, '开始扫描');
    assert.equal(b.el.props.type, 'button');
    assert.equal(Boolean(b.el.props.disabled), c.disabled, JSON.stringify(c.props));
    assert.equal(b.el.props['aria-disabled'], c.aria, JSON.stringify(c.props));
    click(b.el);
    // Even a click the browser would deliver to a disabled button emits nothing.
    b.el.props.onClick?.({ type: 'click' });
    assert.equal(b.events.filter((e) => e[0] === 'click').length, c.emits * 2, JSON.stringify(c.props));
    assert.equal(Boolean(find(b.el, 'span')), c.props.loading === true);
  }
  const xl = classes(mount(VcButton, { size: 'xl', variant: 'odd', block: true }).el);
  for (const c of ['px-8', 'py-4', 'text-lg', 'w-full', 'vc-focus']) assert.ok(xl.has(c), c);
  assert.ok(![...xl].some((c) => c.startsWith('bg-')), [...xl].join(' '));
});

test('vc-switch: emits the opposite value unless disabled, and holds no state', () => {
  const off = mount(VcSwitch, { modelValue: false });
  assert.equal(off.el.props.role, 'switch');
  assert.equal(off.el.props['aria-checked'], 'false');
  assert.equal(off.el.props['aria-label'], '切换开关');
  click(off.el);
  click(off.el);
  assert.deepEqual(off.events, [
    ['update:modelValue', true],
    ['update:modelValue', true],
  ]);
  const on = mount(VcSwitch, { modelValue: true, label: 'AI 解释' });
  assert.equal(on.el.props['aria-checked'], 'true');
  assert.equal(on.el.props['aria-label'], 'AI 解释');
  click(on.el);
  assert.deepEqual(on.events, [['update:modelValue', false]]);
  const disabled = mount(VcSwitch, { modelValue: false, disabled: true });
  disabled.el.props.onClick?.({ type: 'click' });
  assert.deepEqual(disabled.events, []);
  // Busy while its change is saved: no second change, and the focus stays on it.
  const busy = mount(VcSwitch, { modelValue: true, busy: true });
  click(busy.el);
  assert.deepEqual(busy.events, []);
  assert.equal(Boolean(busy.el.props.disabled), false);
  assert.equal(busy.el.props['aria-disabled'], 'true');
});
