// The real back end for the browser tests: a fresh demo machine and `velundra --serve` on
// it, with the host bridge script that the page needs to reach it.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

export const root = path.resolve(import.meta.dirname, '../..');
const velundra = process.env.VELUNDRA_EXE || path.join(root, 'build/velundra');
const MARKER = '/*@VELUNDRA_BRIDGE_CONFIG@*/ null';

// Options: `admin` runs the program as an administrator; `prepare(machine)` may add to the
// machine before the program starts.
export async function startBackend({ admin = false, prepare } = {}) {
  const dir = mkdtempSync(path.join(tmpdir(), 'velundra-e2e-'));
  const machine = path.join(dir, 'm');
  execFileSync(path.join(root, 'tools/make-demo-machine'), [machine], { stdio: 'ignore' });
  if (admin) {
    const file = path.join(machine, 'machine.json');
    writeFileSync(file, JSON.stringify({ ...JSON.parse(readFileSync(file, 'utf8')), isAdmin: true }, null, 2));
  }
  prepare?.(machine);
  const server = spawn(velundra, ['--serve'], {
    env: { ...process.env, VELUNDRA_MACHINE: machine },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const first = await new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: server.stdout });
    lines.once('line', resolve);
    server.once('exit', (code) => reject(new Error(`velundra --serve ended with ${code}`)));
  });
  const info = JSON.parse(first);
  return {
    machine,
    info,
    // The host bridge as the shell puts it in front of the page, over the loopback.
    bridgeScript() {
      const source = readFileSync(path.join(root, 'src/shell/host_bridge.js'), 'utf8');
      return source.replace(MARKER, JSON.stringify({ transport: 'loopback', token: info.token }));
    },
    async stop() {
      if (server.exitCode === null) {
        const ended = new Promise((r) => server.once('exit', r));
        server.kill('SIGTERM');
        await ended;
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
