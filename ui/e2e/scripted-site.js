// The built page served as the shell serves it, and a browser, for the scripted-host
// tests of one file: started before its first test, ended after its last.
import { before, after } from 'node:test';
import path from 'node:path';
import { launch } from './browser.js';
import { serveDist } from './static-server.js';

export function scriptedSite() {
  const env = { browser: null, site: null };
  before(async () => {
    env.site = await serveDist(path.resolve(process.env.VELUNDRA_UI_DIST || 'dist'));
    env.browser = await launch();
  });
  after(async () => {
    await env.browser?.close();
    env.site?.close();
  });
  return env;
}
