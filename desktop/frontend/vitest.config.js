import {readFileSync} from 'node:fs';
import {defineConfig} from 'vitest/config';

export default defineConfig({
  define: {__HV_DEPLOY__: readFileSync(new URL('./deploy.json', import.meta.url), 'utf8')},
  test: {environment: 'jsdom', include: ['test/**/*.test.js']},
});
