import { register } from 'node:module';

register('./vue-loader.mjs', import.meta.url);
