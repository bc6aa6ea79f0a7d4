// "3 min ago" and friends for Unix-second times.
import {t, tCount} from './i18n.js';

export function relTime(unixSecs, nowMs = Date.now()) {
  if (!unixSecs || !(unixSecs > 0)) return t('unknown');
  const secs = Math.floor(nowMs / 1000 - unixSecs);
  if (secs < 60) return t('just_now');
  if (secs < 3600) return tCount('min_ago', Math.floor(secs / 60));
  if (secs < 86400) return tCount('h_ago', Math.floor(secs / 3600));
  if (secs < 30 * 86400) return tCount('days_ago', Math.floor(secs / 86400));
  const d = new Date(unixSecs * 1000);
  const pad = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}
