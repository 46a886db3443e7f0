// The real back end for the browser tests: a fresh demo machine, `velundra --serve` on it,
// the page through the loopback bridge, and the scripted fake services (the account
// service and the chat endpoint of tests/fakes) that it talks to.
import { before, after } from 'node:test';
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { launch, watch } from './browser.js';

export const root = path.resolve(import.meta.dirname, '../..');
// The interpreter the build found, and the folder of the fake PowerShell's launcher that
// starts through it (ctest names both); by hand, whatever PATH holds.
const python = process.env.VELUNDRA_PYTHON || 'python3';
const fakes = process.env.VELUNDRA_FAKES_DIR || path.join(root, 'tests/fakes');
const velundra = process.env.VELUNDRA_EXE || path.join(root, 'build/velundra');
const MARKER = '/*@VELUNDRA_BRIDGE_CONFIG@*/ null';

function firstLine(child, what) {
  return new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: child.stdout });
    lines.once('line', resolve);
    child.once('exit', (code) => reject(new Error(`${what} ended with ${code}`)));
  });
}

// A scripted fake service of tests/fakes: control(command) sends one command and
// gives its answer (see tests/fakes/scripted_http.py).
export async function startFake(script, args = []) {
  const child = spawn(python, [path.join(root, 'tests/fakes', script), ...args], { stdio: ['pipe', 'pipe', 'inherit'] });
  const { port } = JSON.parse(await firstLine(child, script));
  const host = args.includes('--host') ? args[args.indexOf('--host') + 1] : '127.0.0.1';
  const lines = readline.createInterface({ input: child.stdout });
  const waiting = [];
  lines.on('line', (line) => waiting.shift()?.(JSON.parse(line)));
  return {
    base: `http://${host}:${port}`,
    control(command) {
      return new Promise((resolve) => {
        waiting.push(resolve);
        child.stdin.write(`${JSON.stringify(command)}\n`);
      });
    },
    async requests() {
      return (await this.control({ op: 'requests' })).requests;
    },
    stop() {
      child.stdin.end();
      return new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once('exit', resolve)));
    },
  };
}

// Trades the launch secret of a printed address for the token, as the page does.
async function tradeSecret(address) {
  const url = new URL(address);
  const res = await fetch(new URL('/__velundra/launch', url), {
    method: 'POST',
    headers: { 'X-Velundra-Launch': url.hash.replace(/^#launch=/, '') },
  });
  if (!res.ok) throw new Error(`the launch secret was refused: ${res.status}`);
  return (await res.json()).token;
}

// A demo machine and the back end serving it. Options: `env` adds to the program's
// environment; `admin` runs it as an administrator; `prepare(machine)` may add to the
// machine before the program starts; `keepSecret` leaves the printed address unused, for a
// test that opens it as a user would (there is then no token, and no bridge to inject);
// `reuse` starts it again on the machine of a back end that was stopped with `keep`.
export async function startBackend({ env = {}, admin = false, prepare, keepSecret = false, reuse } = {}) {
  const dir = reuse ?? mkdtempSync(path.join(tmpdir(), 'velundra-e2e-'));
  const machine = path.join(dir, 'm');
  let server;
  let info;
  const output = [];
  try {
    if (!reuse) execFileSync(python, [path.join(root, 'tools/make-demo-machine'), machine], { stdio: ['ignore', 'ignore', 'pipe'] });
    if (admin) {
      const file = path.join(machine, 'machine.json');
      writeFileSync(file, JSON.stringify({ ...JSON.parse(readFileSync(file, 'utf8')), isAdmin: true }, null, 2));
    }
    prepare?.(machine);
    server = spawn(velundra, ['--serve'], {
      env: {
        ...process.env,
        VELUNDRA_MACHINE: machine,
        PATH: `${fakes}:${process.env.PATH}`,
        ...env,
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    server.stdout.on('data', (d) => output.push(d.toString()));
    server.stderr.on('data', (d) => {
      output.push(d.toString());
      process.stderr.write(d);
    });
    info = JSON.parse(await firstLine(server, 'velundra --serve'));
    if (!keepSecret) info.token = await tradeSecret(info.url);
  } catch (e) {
    // Nothing of a back end that did not start is left running or on disk.
    if (server && server.exitCode === null) server.kill('SIGKILL');
    if (!reuse) rmSync(dir, { recursive: true, force: true });
    throw e;
  }
  const bridge = readFileSync(path.join(root, 'src/shell/host_bridge.js'), 'utf8').replace(
    MARKER,
    JSON.stringify({ transport: 'loopback', token: info.token }),
  );
  const url = `http://127.0.0.1:${info.port}/`;
  return {
    machine,
    info,
    // The page's address without the secret; `address` is the one printed.
    url,
    address: info.url,
    // What the program printed on standard output and standard error so far.
    output: () => output.join(''),
    // The host bridge as the shell puts it in front of the page, over the loopback.
    bridgeScript: () => bridge,
    // The path of a Windows path on the simulated machine's drives.
    onDisk: (windowsPath) => path.join(machine, 'drives', windowsPath[0], ...windowsPath.slice(3).split('\\')),
    // The host path of a file in the program's data folder.
    dataFile(name) {
      const appData = JSON.parse(readFileSync(path.join(machine, 'machine.json'), 'utf8')).environment.APPDATA;
      return this.onDisk(`${appData}\\com.velundra.cleaner\\velundra\\${name}`);
    },
    shellLog: () =>
      readFileSync(path.join(machine, 'shell-log.jsonl'), 'utf8')
        .split('\n')
        .filter(Boolean)
        .map((l) => JSON.parse(l)),
    // `invoked` lists the commands the page sent, in order; with `clock`, the page's
    // timers run on a clock the test moves.
    async open(browser, size, { clock = false } = {}) {
      const page = await browser.context.newPage();
      if (size) await page.setViewportSize(size);
      if (clock) await page.clock.install();
      const problems = await watch(page);
      const invoked = [];
      page.on('request', (req) => {
        if (req.url().endsWith('/__velundra/invoke')) invoked.push(JSON.parse(req.postData()).name);
      });
      await page.addInitScript({ content: bridge });
      await page.goto(url);
      await page.getByTestId('header').waitFor();
      return { page, problems, invoked };
    },
    // With `keep`, the machine stays for a back end started with `reuse: dir`.
    async stop({ keep = false } = {}) {
      if (server.exitCode === null) {
        const ended = new Promise((r) => server.once('exit', r));
        server.kill('SIGTERM');
        await ended;
      }
      if (!keep) rmSync(dir, { recursive: true, force: true });
    },
    dir,
  };
}

// Starts several back ends (or browsers) at once. When one fails, those that started are
// stopped before the error is passed on, so that no process keeps the test file alive.
export async function startAll(starts) {
  const settled = await Promise.allSettled(starts);
  const failed = settled.find((s) => s.status === 'rejected');
  if (!failed) return settled.map((s) => s.value);
  await Promise.all(settled.filter((s) => s.status === 'fulfilled').map((s) => (s.value.stop ?? s.value.close).call(s.value)));
  throw failed.reason;
}

// Reaching behind the views through the page's stores: signing in while the login view
// is not part of these tests, and switching the theme for a screenshot.
export function signIn(page, email, password) {
  return page.evaluate(
    ([e, p]) => document.getElementById('app').__vue_app__.config.globalProperties.$pinia._s.get('session').login(e, p),
    [email, password],
  );
}

// Switches the theme and waits until the colour transitions it started have ended.
export async function setTheme(page, theme) {
  await page.evaluate(
    (t) => document.getElementById('app').__vue_app__.config.globalProperties.$pinia._s.get('ui').setTheme(t),
    theme,
  );
  await page.waitForFunction(() => document.getAnimations().every((a) => !(a instanceof CSSTransition)));
}

// The back end, one browser and, with `accounts`, the fake account service as the back
// end's account service, for the tests of a file.
export function backendSuite({ accounts = false } = {}) {
  const suite = {};
  before(async () => {
    if (accounts) suite.accounts = await startFake('account_service.py');
    suite.backend = await startBackend(accounts ? { env: { VELUNDRA_API_BASE: suite.accounts.base } } : {});
    suite.browser = await launch();
  });
  after(async () => {
    await suite.browser?.close();
    await suite.backend?.stop();
    await suite.accounts?.stop();
  });
  return suite;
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
