// Builds the page into a folder of four files with fixed names: index.html, app.js, app.css and
// font.ttf (the monospaced font, from Debian's fonts-jetbrains-mono).
//   node build.mjs [--out DIR] [--deploy FILE] [--font FILE]
import {build} from 'esbuild';
import {copyFileSync, mkdirSync, readFileSync} from 'node:fs';
import {dirname, join} from 'node:path';
import {fileURLToPath} from 'node:url';
import {parseArgs} from 'node:util';

const here = dirname(fileURLToPath(import.meta.url));
const {values: opt} = parseArgs({
  options: {
    out: {type: 'string', default: join(here, 'dist')},
    deploy: {type: 'string', default: join(here, 'deploy.json')},
    font: {type: 'string', default: '/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf'},
  },
});

const deploy = JSON.parse(readFileSync(opt.deploy, 'utf8'));
mkdirSync(opt.out, {recursive: true});

await build({
  entryPoints: {app: join(here, 'src/main.js')},
  outdir: opt.out,
  entryNames: '[name]',
  bundle: true,
  format: 'iife',
  target: ['chrome110', 'safari16'],
  minify: true,
  legalComments: 'none',
  external: ['*.ttf'],
  define: {__HV_DEPLOY__: JSON.stringify(deploy)},
  logLevel: 'warning',
});
copyFileSync(join(here, 'index.html'), join(opt.out, 'index.html'));
copyFileSync(opt.font, join(opt.out, 'font.ttf'));
