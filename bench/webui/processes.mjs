// The programs a page benchmark starts, each in a process group of its own with the processes it
// starts in turn (the window's WebKit processes): stopped together and waited for before the
// benchmark removes the folder they write to, and stopped too however the benchmark ends.
import {spawn} from 'node:child_process';
import {rmSync} from 'node:fs';

const started = new Set();

export function startGroup(exe, args, options) {
  const child = spawn(exe, args, {...options, detached: true});
  started.add(child);
  return child;
}

function killGroup(child) {
  try {
    process.kill(-child.pid, 'SIGKILL');
  } catch {} // the group is gone already
}

const exited = (child) => (child.exitCode !== null || child.signalCode !== null || child.pid === undefined ? Promise.resolve() : new Promise((resolve) => child.once('exit', resolve)));

// Stops every group, waits for each program's end, then removes `folder`. A folder that cannot
// be removed is named; it does not change the benchmark's figures.
export async function stopAllAndRemove(folder) {
  const children = [...started];
  started.clear();
  const ends = children.map(exited);
  for (const child of children) if (child.pid !== undefined) killGroup(child);
  await Promise.all(ends);
  try {
    rmSync(folder, {recursive: true, force: true, maxRetries: 10});
  } catch (e) {
    console.error(`could not remove ${folder}: ${e.message}`);
  }
}

process.once('exit', () => {
  for (const child of started) if (child.pid !== undefined) killGroup(child);
});
for (const [signal, code] of [['SIGINT', 130], ['SIGTERM', 143]]) process.once(signal, () => process.exit(code));
