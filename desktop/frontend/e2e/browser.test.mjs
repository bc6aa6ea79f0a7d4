// The web interface in Debian's chromium against the fake binding and the fake control
// service. One browser for every suite; independent cases run side by side.
import {after} from 'node:test';
import {closeBrowser, stopDist} from './lib/browser.mjs';

import './suites/startup.mjs';
import './suites/config.mjs';
import './suites/tabs.mjs';
import './suites/link.mjs';
import './suites/home.mjs';
import './suites/drawer.mjs';
import './suites/files.mjs';
import './suites/cmdhub.mjs';
import './suites/voice.mjs';

after(async () => {
  await closeBrowser();
  await stopDist();
});
