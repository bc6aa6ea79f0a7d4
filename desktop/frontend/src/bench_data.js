// The benchmark's terminal output: coloured lines between a start and an end marker, made the
// same way by the benchmark's driver (which writes the file a shell prints) and by the page
// (which writes it straight into a terminal). No DOM here.
export const START = 'HVBENCH-START\n';
export const END = 'HVBENCH-END';

const WORDS = 'lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor'.split(' ');

// The content as the file holds it: lines ending in "\n", `totalBytes` long at least.
export function* chunks(totalBytes, chunkBytes = 1 << 20) {
  const enc = new TextEncoder();
  let made = 0;
  let line = 0;
  yield enc.encode(START);
  while (made < totalBytes) {
    let text = '';
    while (text.length < chunkBytes && made + text.length < totalBytes) {
      const w = WORDS[line % WORDS.length];
      text += `\x1b[38;5;${line % 256}m${String(line).padStart(8, '0')} \x1b[1;3${line % 8}m${w} ${w} ${w}\x1b[0m ${WORDS.join(' ')}\n`;
      line++;
    }
    made += text.length;
    yield enc.encode(text);
  }
  yield enc.encode(END + '\n');
}

// What a terminal receives for that content: "\n" as "\r\n".
export function* terminalChunks(totalBytes, chunkBytes) {
  for (const c of chunks(totalBytes, chunkBytes)) {
    let n = 0;
    for (const b of c) if (b === 10) n++;
    const out = new Uint8Array(c.length + n);
    let j = 0;
    for (const b of c) {
      if (b === 10) out[j++] = 13;
      out[j++] = b;
    }
    yield out;
  }
}

// Counts and hashes (FNV-1a) the bytes after the start marker's line through the end marker, fed
// in pieces of any size; done once the end marker has passed.
export class MarkedStream {
  constructor() {
    this.start = new TextEncoder().encode(START.replace('\n', '\r\n'));
    this.end = new TextEncoder().encode(END);
    this.m = 0;
    this.inside = false;
    this.done = false;
    this.bytes = 0;
    this.hash = 0x811c9dc5;
  }

  feed(bytes) {
    let {m, inside, hash, bytes: count} = this;
    const start = this.start;
    const end = this.end;
    for (let i = 0; i < bytes.length && !this.done; i++) {
      const b = bytes[i];
      if (!inside) {
        m = b === start[m] ? m + 1 : b === start[0] ? 1 : 0;
        if (m === start.length) (inside = true), (m = 0);
        continue;
      }
      hash = Math.imul(hash ^ b, 0x01000193) >>> 0;
      count++;
      m = b === end[m] ? m + 1 : b === end[0] ? 1 : 0;
      if (m === end.length) this.done = true;
    }
    Object.assign(this, {m, inside, hash, bytes: count});
  }
}
