// The renderer order against timed frames: WebGL unless it paints measurably slower than the next
// renderer that loads.
import {describe, expect, test, vi} from 'vitest';
import {pick} from '../src/tabs/renderer.js';

// No canvas here (the emulator probes for one as it loads).
vi.hoisted(() => (HTMLCanvasElement.prototype.getContext = () => null));

const U = Infinity; // did not load

describe('renderer choice', () => {
  test.each([
    ['alike: WebGL', {webgl: 33, canvas: 33}, 'webgl'],
    ['WebGL a little slower is still WebGL', {webgl: 40, canvas: 33}, 'webgl'],
    ['WebGL drawn in software: canvas', {webgl: 90, canvas: 33}, 'canvas'],
    ['canvas slower than DOM keeps its place', {webgl: 90, canvas: 60, dom: 34}, 'canvas'],
    ['no WebGL', {webgl: U, canvas: 33}, 'canvas'],
    ['no canvas: WebGL against DOM', {webgl: 33, canvas: U, dom: 34}, 'webgl'],
    ['no canvas, WebGL slower than DOM', {webgl: 90, canvas: U, dom: 34}, 'dom'],
    ['nothing but DOM', {webgl: U, canvas: U, dom: 34}, 'dom'],
  ])('%s', (_, times, want) => expect(pick(times)).toBe(want));
});
