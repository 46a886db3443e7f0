// Shared pieces of the browser tests: Debian's Chromium through playwright-core, a fresh
// profile per launch, a recorder of policy violations and page errors, screenshots.
import { chromium } from 'playwright-core';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

export const CHROMIUM = process.env.VELUNDRA_CHROMIUM || '/usr/bin/chromium';
export const SIZES = { large: { width: 1440, height: 920 }, small: { width: 1080, height: 720 } };

const FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export async function launch() {
  const profile = mkdtempSync(path.join(tmpdir(), 'velundra-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: FLAGS,
    viewport: SIZES.large,
    locale: 'zh-CN',
  });
  // A browser's first page on a machine busy with other builds can take far longer than
  // playwright's 30 s: the tests wait for what the page shows, not for the clock.
  context.setDefaultNavigationTimeout(180000);
  context.setDefaultTimeout(120000);
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Records what the page's policy refused and every uncaught page error.
export async function watch(page) {
  const problems = { violations: [], errors: [] };
  await page.addInitScript(() => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => {
      window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`);
    });
  });
  page.on('pageerror', (e) => problems.errors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error') problems.errors.push(m.text());
  });
  problems.read = async () => ({
    violations: await page.evaluate(() => window.__violations),
    errors: problems.errors.slice(),
  });
  return problems;
}

export function screenshotDir() {
  const dir = process.env.VELUNDRA_SCREENSHOTS || path.resolve('screenshots');
  mkdirSync(dir, { recursive: true });
  return dir;
}

export async function shoot(page, name) {
  const file = path.join(screenshotDir(), `${name}.png`);
  await page.screenshot({ path: file });
  return file;
}
