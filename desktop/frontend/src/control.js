// The page's control-service client: the window's base URL and the signed-in account's key.
import {env} from './bridge.js';
import {makeService} from './service.js';
import {state} from './state.js';

export const controlBase = () => String(env().controlBase || '').replace(/\/+$/, '');

export const svc = makeService({base: controlBase, token: () => (state.account ? state.account.token : '')});
