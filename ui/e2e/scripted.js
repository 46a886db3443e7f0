// Opening the page against the scripted host, with replies worked out by the test itself:
// each handler gets the call's arguments and returns the reply, or throws the rejection.
import assert from 'node:assert/strict';
import { shoot, SIZES, watch } from './browser.js';
import { demoBootstrap, fakeHostScript, homeReplies } from './fake-host.js';
import { setTheme } from './backend.js';

// `suite` is the scripted site of the test file (scripted-site.js).
export async function openScripted(suite, options = {}) {
  const { browser } = suite;
  const { handlers = {}, replies = {}, bootstrap = {}, storage = {}, size = SIZES.large, theme = 'light', clock = false } = options;
  const page = await browser.context.newPage();
  await page.setViewportSize(size);
  const problems = await watch(page);
  if (clock) await page.clock.install();
  await page.exposeFunction('__fakeHandle', async (name, args) => {
    try {
      return { value: await handlers[name](args) };
    } catch (error) {
      return { error };
    }
  });
  const scenario = {
    bootstrap: { value: { ...demoBootstrap, settings: { ...demoBootstrap.settings, theme }, ...bootstrap } },
    ...homeReplies,
    ...replies,
  };
  for (const name of Object.keys(handlers)) scenario[name] = { node: true };
  // Pages of one test file share the browser profile: each starts from its own storage.
  await page.addInitScript((items) => {
    localStorage.clear();
    for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
  }, storage);
  await page.addInitScript(fakeHostScript, scenario);
  await page.goto(suite.site.url);
  await page.getByTestId('header').waitFor();
  return {
    page,
    problems,
    calls: (name) => page.evaluate((n) => window.__fake.calls.filter((c) => !n || c.name === n), name),
  };
}

export async function navigate(page, viewId) {
  await page.locator(`nav button[data-view="${viewId}"]`).click();
}

// A gate the test opens when it wants a held reply to go on.
export function gate() {
  let release;
  const promise = new Promise((r) => (release = r));
  return { promise, release };
}

const frames = (page, n) =>
  page.evaluate(
    (count) =>
      new Promise((resolve) => {
        const step = (left) => (left === 0 ? resolve() : requestAnimationFrame(() => step(left - 1)));
        step(count);
      }),
    n,
  );

// Waits until every finite transition of the page has ended and two more frames were
// drawn, so a screenshot shows what settled. An element that has just been inserted starts
// its enter transition only two frames later, so those frames pass first.
export async function settled(page) {
  await frames(page, 3);
  await page.waitForFunction(() =>
    document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity),
  );
  await frames(page, 2);
}

export { SIZES };

// Scrolls the content area down until the locator is drawn (a long list draws only the rows
// near the view), and brings it into view.
export async function scrollTo(page, locator) {
  for (let i = 0; i < 40 && (await locator.count()) === 0; i += 1) {
    await page.getByTestId('content').evaluate((m) => m.scrollBy(0, m.clientHeight * 0.8));
    await settled(page);
  }
  await locator.first().scrollIntoViewIfNeeded();
}

// Screenshots of what the page shows now, in both themes at both sizes:
// <name>-<width>x<height>-<theme>.png.
export async function shootAll(page, name) {
  for (const theme of ['light', 'dark']) {
    await setTheme(page, theme);
    for (const size of Object.values(SIZES)) {
      await page.setViewportSize(size);
      await settled(page);
      await shoot(page, `${name}-${size.width}x${size.height}-${theme}`);
    }
  }
  await setTheme(page, 'light');
  await page.setViewportSize(SIZES.large);
}

// Screenshots of what the page shows now at the large size, in both themes:
// <name>-1440x920-<theme>.png.
export async function shootThemes(page, name) {
  for (const theme of ['light', 'dark']) {
    await setTheme(page, theme);
    await settled(page);
    await shoot(page, `${name}-${SIZES.large.width}x${SIZES.large.height}-${theme}`);
  }
  await setTheme(page, 'light');
}

// The busy state while the view's first load is held, then its empty state once the load
// answers with nothing, each asserted and shot in both themes as <name>-busy and <name>-empty.
export async function busyThenEmpty(page, { view, name, release, empty }) {
  await navigate(page, view);
  const busy = page.getByTestId('content').locator('[aria-busy="true"]');
  await busy.waitFor();
  assert.equal(await page.getByTestId('empty-state').count(), 0);
  await shootThemes(page, `${name}-busy`);
  release();
  await page.getByTestId('empty-state').waitFor();
  assert.equal(await busy.count(), 0);
  assert.match(await page.getByTestId('empty-state').innerText(), empty);
  await shootThemes(page, `${name}-empty`);
}
