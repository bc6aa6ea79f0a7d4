// "3 min ago" and friends for Unix-second times.
import {t} from './i18n.js';

export function relTime(unixSecs, nowMs = Date.now()) {
  if (!unixSecs || !(unixSecs > 0)) return t('unknown');
  const secs = Math.floor(nowMs / 1000 - unixSecs);
  if (secs < 60) return t('just_now');
  if (secs < 3600) return Math.floor(secs / 60) + t('min_ago');
  if (secs < 86400) return Math.floor(secs / 3600) + t('h_ago');
  if (secs < 30 * 86400) return Math.floor(secs / 86400) + t('days_ago');
  const d = new Date(unixSecs * 1000);
  const pad = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}
