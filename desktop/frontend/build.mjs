// Builds the page into a folder of four files with fixed names: index.html, app.js, app.css and
// font.ttf (the monospaced font, from Debian's fonts-jetbrains-mono), and the viewer folder
// hvviewer/ that the file route's document pages load: highlight.js, marked.js, purify.js, hl.css
// (highlight.js's GitHub Dark style) and doc.js.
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

const viewer = join(opt.out, 'hvviewer');
mkdirSync(viewer, {recursive: true});
const lib = {bundle: true, format: 'iife', target: ['chrome110', 'safari16'], minify: true, legalComments: 'none', logLevel: 'warning'};
await build({
  ...lib,
  stdin: {contents: "import hljs from 'highlight.js/lib/common'; window.hljs = hljs;", resolveDir: here},
  outfile: join(viewer, 'highlight.js'),
});
await build({...lib, entryPoints: [join(here, 'src/files/doc_page.js')], outfile: join(viewer, 'doc.js')});
const modules = join(here, 'node_modules');
copyFileSync(join(modules, 'marked/lib/marked.umd.js'), join(viewer, 'marked.js'));
copyFileSync(join(modules, 'dompurify/dist/purify.min.js'), join(viewer, 'purify.js'));
copyFileSync(join(modules, 'highlight.js/styles/github-dark.css'), join(viewer, 'hl.css'));
