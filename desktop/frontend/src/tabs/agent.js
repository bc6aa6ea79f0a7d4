// Session events on a tab: the foreground application's badge, and coding-agent events as marks
// on background tabs and as notifications.
import {log, track} from '../log.js';
import {t} from '../i18n.js';
import {notify} from '../notify.js';
import {state, views} from '../state.js';

export function onSessionEvent(tab, json) {
  let ev;
  try {
    ev = JSON.parse(json);
  } catch {
    log('WARN', 'bad session event');
    return;
  }
  if (!ev || typeof ev !== 'object') return;
  if (ev.type === 'foreground') {
    const app = typeof ev.app === 'string' ? ev.app : '';
    if (app !== tab.foregroundApp) {
      tab.foregroundApp = app;
      views.repaintStrip();
    }
  } else if (ev.type === 'agent') {
    onAgentEvent(tab, ev);
  }
}

const capitalised = (s) => s.charAt(0).toUpperCase() + s.slice(1);

function onAgentEvent(tab, ev) {
  const agent = String(ev.agent || '');
  const event = String(ev.event || '');
  if (!ev.replay) track('agent_event', {agent, event});
  if (state.active === tab.key && document.hasFocus()) return;
  tab.agentEvent = event;
  views.repaintStrip();
  if (ev.replay) return;
  const title = ((tab.title ? tab.title + ' · ' : '') + capitalised(agent) + ' ' + t('agent_' + event)).trim();
  notify(title, typeof ev.text === 'string' && ev.text ? ev.text : 'Harvelin', () => views.activate(tab.key));
}
