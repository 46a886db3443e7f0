// The real back end for the browser tests: a fresh demo machine, `velundra --serve` on it
// with the stand-in PowerShell on PATH, the page opened through the loopback bridge, and
// the fake account service when a test needs one.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, existsSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { before, after } from 'node:test';
import { launch, SIZES, watch } from './browser.js';

export const root = path.resolve(import.meta.dirname, '../..');
const velundra = process.env.VELUNDRA_EXE || path.join(root, 'build/velundra');
const fakes = path.join(root, 'tests/fakes');
const MARKER = '/*@VELUNDRA_BRIDGE_CONFIG@*/ null';

// Resolves the first line a child prints; rejects when it ends first.
function firstLine(child, what) {
  return new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: child.stdout });
    lines.once('line', resolve);
    child.once('exit', (code) => reject(new Error(`${what} ended with ${code}`)));
  });
}

async function stopChild(child, signal = 'SIGTERM') {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise((r) => child.once('exit', r));
  child.kill(signal);
  await ended;
}

export async function startBackend({ env = {} } = {}) {
  const dir = mkdtempSync(path.join(tmpdir(), 'velundra-e2e-'));
  const machine = path.join(dir, 'm');
  execFileSync(path.join(root, 'tools/make-demo-machine'), [machine], { stdio: 'ignore' });
  const server = spawn(velundra, ['--serve'], {
    env: { ...process.env, PATH: `${fakes}:${process.env.PATH}`, VELUNDRA_MACHINE: machine, ...env },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const info = JSON.parse(await firstLine(server, 'velundra --serve'));
  return {
    machine,
    info,
    bridgeScript() {
      const source = readFileSync(path.join(root, 'src/shell/host_bridge.js'), 'utf8');
      return source.replace(MARKER, JSON.stringify({ transport: 'loopback', token: info.token }));
    },
    async stop() {
      await stopChild(server);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// Opens the page on the back end; `invoked` lists the commands the page sent, in order.
// With `clock`, the page's timers run on a clock the test moves.
export async function openBackend(browser, backend, { size = SIZES.large, clock = false } = {}) {
  const page = await browser.context.newPage();
  await page.setViewportSize(size);
  if (clock) await page.clock.install();
  const problems = await watch(page);
  const invoked = [];
  page.on('request', (req) => {
    if (!req.url().endsWith('/__velundra/invoke')) return;
    try {
      invoked.push(JSON.parse(req.postData()).name);
    } catch {
      // Not a call of the page.
    }
  });
  await page.addInitScript({ content: backend.bridgeScript() });
  await page.goto(backend.info.url);
  await page.getByTestId('header').waitFor();
  return { page, problems, invoked };
}

// The host paths of the files that the machine's recycle bin holds (their Trash "Path=" lines).
export function recycleBin(machine) {
  const info = path.join(machine, 'trash', 'info');
  if (!existsSync(info)) return [];
  return readdirSync(info)
    .filter((f) => f.endsWith('.trashinfo'))
    .map((f) => {
      const line = readFileSync(path.join(info, f), 'utf8').split('\n').find((l) => l.startsWith('Path='));
      return line ? decodeURIComponent(line.slice('Path='.length)) : '';
    });
}

// The host file of a Windows path on the machine ("C:\Users\demo\x" → <machine>/drives/C/Users/demo/x).
export function hostPath(machine, windowsPath) {
  const m = /^([A-Za-z]):\\(.*)$/.exec(windowsPath);
  return path.join(machine, 'drives', m[1].toUpperCase(), ...m[2].split('\\'));
}

// The fake account service (tests/fakes/account_service.py), scripted over its standard input.
export async function startAccountService() {
  const child = spawn('python3', [path.join(fakes, 'account_service.py')], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout });
  const waiting = [];
  let port = null;
  const ready = new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`the account service ended with ${code}`)));
    lines.on('line', (line) => {
      const value = JSON.parse(line);
      if (port === null) {
        port = value.port;
        resolve();
      } else {
        waiting.shift()?.(value);
      }
    });
  });
  await ready;
  const command = (op) =>
    new Promise((resolve) => {
      waiting.push(resolve);
      child.stdin.write(`${JSON.stringify(op)}\n`);
    });
  return {
    base: `http://127.0.0.1:${port}`,
    script: (replies, otherwise) => command({ op: 'script', replies, ...(otherwise ? { otherwise } : {}) }),
    requests: async () => (await command({ op: 'requests' })).requests,
    async stop() {
      child.stdin.end();
      await stopChild(child);
    },
  };
}

// The back end, one browser and, with `accounts`, the fake account service as the back
// end's account service, for the tests of a file.
export function backendSuite({ accounts = false } = {}) {
  const suite = {};
  before(async () => {
    if (accounts) suite.accounts = await startAccountService();
    suite.backend = await startBackend({ env: accounts ? { VELUNDRA_API_BASE: suite.accounts.base } : {} });
    suite.browser = await launch();
  });
  after(async () => {
    await suite.browser?.close();
    await suite.backend?.stop();
    await suite.accounts?.stop();
  });
  return suite;
}
