// Lets the page units import single-file components: each one is compiled as the build
// compiles it (script setup with its template inlined).
import { readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { compileScript, parse } from '@vue/compiler-sfc';

export async function load(url, context, nextLoad) {
  if (!url.endsWith('.vue')) return nextLoad(url, context);
  const filename = fileURLToPath(url);
  const { descriptor, errors } = parse(await readFile(filename, 'utf8'), { filename });
  if (errors.length) throw errors[0];
  const script = compileScript(descriptor, { id: filename, inlineTemplate: true });
  return { format: 'module', source: script.content, shortCircuit: true };
}
