// Three deskrelay --http replicas behind HAProxy, as a team would run them:
// SDK clients call the tools through the proxy while one replica is stopped
// halfway. Every call must come back with the simulator's data, the stopped
// replica must finish what it had started, and the calls must be spread over
// the replicas.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

import {
  freeLoopbackPort,
  freshToken,
  knownClosedTicket,
  knownTicket,
  requireBinaries,
  run,
  serverEnv,
  startHttpServer,
  startSimulator,
  textOf,
  writeTokensFile,
  haproxyBin,
  startHaproxy,
} from './harness.mjs';


const REPLICAS = 3;
// Each worker keeps its help desk connection open, and the simulator serves
// at most 8 connections at once on a small machine: 3 x 2 fit.
const WORKERS = 2;
const CLIENTS = 6;
const CALLS_PER_CLIENT = 52; // 312 calls in all
const CALLS = CLIENTS * CALLS_PER_CLIENT;
// Each help desk answer waits this long, so calls overlap and one is surely
// running on the replica when it is stopped.
const HELPDESK_DELAY_MS = 40;

const calls = [
  { name: 'get_chamado', arguments: { numero: knownTicket }, facts: [knownTicket, 'VALDORA', 'VPN'] },
  {
    name: 'pesquisar_chamados',
    arguments: { dias: 30, cliente: 'QUINTALUX', status: 'TERMINADO' },
    facts: [knownClosedTicket],
  },
  { name: 'relatorio_chargeability', arguments: { equipe: 'REDES' }, facts: ['Chargeability'] },
];
const toolPattern = new RegExp(`\\b(${calls.map((c) => c.name).join('|')})\\b`);

// Round robin, health checks on /healthz, no replica given more calls than
// it takes, and a request that could not reach
// a replica (refused, closed before any answer, or no answer in time) sent
// again to another one; safe because every tool only reads.
function haproxyConfig(port, replicas) {
  return `global
  maxconn 512
  log stderr format raw local0 notice

defaults
  mode http
  log global
  timeout connect 500ms
  timeout client 30s
  timeout server 30s
  timeout queue 30s
  retries 3
  option redispatch 1
  retry-on conn-failure empty-response response-timeout

frontend mcp
  bind 127.0.0.1:${port}
  default_backend deskrelay

backend deskrelay
  balance roundrobin
  option httpchk
  http-check send meth GET uri /healthz ver HTTP/1.1 hdr Host localhost
  http-check expect status 200
  # No more calls at once than a replica takes (its workers and as many
  # queued, less one for the call the test sends it directly): the rest
  # wait here rather than get a 503 from it.
  default-server check inter 200ms fall 1 rise 1 maxconn ${2 * WORKERS - 1}
${replicas.map((r, i) => `  server r${i + 1} 127.0.0.1:${r.port}`).join('\n')}
`;
}


// One MCP request straight to a replica, on the connection `fetch` keeps.
function post(url, token, body) {
  return fetch(`${url}/mcp`, {
    method: 'POST',
    headers: {
      Authorization: `Bearer ${token}`,
      'Content-Type': 'application/json',
      Accept: 'application/json, text/event-stream',
      'MCP-Protocol-Version': '2025-11-25',
    },
    body: JSON.stringify(body),
  });
}

// Whether a connection to the port is refused (nothing listens).
function refusesConnections(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.once('connect', () => {
      socket.destroy();
      resolve(false);
    });
    socket.once('error', (e) => resolve(e.code === 'ECONNREFUSED'));
  });
}

function checkResult(call, result) {
  const text = textOf(result);
  assert.notEqual(result.isError, true, `${call.name}: ${text}`);
  for (const fact of call.facts) assert.ok(text.includes(fact), `${fact} in:\n${text}`);
}

describe('three replicas behind HAProxy', { skip: !haproxyBin && 'haproxy is not installed' }, () => {
  let simulator;
  let scratch;
  let replicas = [];
  let proxy;
  const token = freshToken();

  before(async () => {
    requireBinaries();
    simulator = await startSimulator(['--delay-ms', String(HELPDESK_DELAY_MS)]);
    scratch = mkdtempSync(path.join(tmpdir(), 'deskrelay-scaleout-'));
    const env = {
      ...serverEnv(simulator.url),
      DESKRELAY_HTTP_TOKENS_FILE: writeTokensFile(scratch, [token]),
    };
    replicas = await Promise.all(
      Array.from({ length: REPLICAS }, () =>
        startHttpServer({ env, args: ['--workers', String(WORKERS)] }),
      ),
    );
    proxy = await startHaproxy(scratch, (port) => haproxyConfig(port, replicas));
  });

  after(async () => {
    await proxy?.stop();
    for (const r of replicas) await r.stop('SIGKILL');
    await simulator?.stop();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  it(`${CALLS} calls from ${CLIENTS} clients survive a replica stopped halfway`, async () => {
    const victim = replicas[1];
    let done = 0;
    let stopping = null;

    // Halfway: a call that is surely running on the victim when SIGTERM comes
    // (sent on a connection opened before, and its help desk round trips take
    // several delays), then the signal. The call must still be answered.
    async function stopVictim() {
      assert.equal((await post(victim.url, token, { jsonrpc: '2.0', id: 1, method: 'ping' })).status, 200);
      const [call] = calls;
      const inFlight = post(victim.url, token, {
        jsonrpc: '2.0',
        id: 2,
        method: 'tools/call',
        params: { name: call.name, arguments: call.arguments },
      });
      await new Promise((resolve) => setTimeout(resolve, HELPDESK_DELAY_MS / 2));
      process.kill(victim.pid, 'SIGTERM');
      // While that call still runs, the replica stops taking connections, so
      // HAProxy's next attempt there fails and goes to another one.
      let answered = false;
      inFlight.then(
        () => (answered = true),
        () => (answered = true),
      );
      let refusedWhileRunning = false;
      while (!answered) {
        if (await refusesConnections(victim.port)) {
          refusedWhileRunning = !answered;
          break;
        }
        await new Promise((resolve) => setTimeout(resolve, 5));
      }
      assert.ok(refusedWhileRunning, 'new connections are refused while the running call ends');
      const response = await inFlight;
      assert.equal(response.status, 200, 'the running call is answered after SIGTERM');
      const answer = await response.json();
      checkResult(call, answer.result);
      return victim.exited;
    }

    async function clientRun(index) {
      const transport = new StreamableHTTPClientTransport(new URL(`${proxy.url}/mcp`), {
        requestInit: { headers: { Authorization: `Bearer ${token}` } },
      });
      const client = new Client({ name: `scaleout-${index}`, version: '1.0.0' });
      await client.connect(transport);
      const { tools } = await client.listTools();
      assert.deepEqual(tools.map((t) => t.name), calls.map((c) => c.name));
      for (let i = 0; i < CALLS_PER_CLIENT; i++) {
        const call = calls[(index + i) % calls.length];
        checkResult(call, await client.callTool({ name: call.name, arguments: call.arguments }));
        if (++done === CALLS / 2) {
          stopping = stopVictim();
          stopping.catch(() => {}); // awaited below
        }
      }
      await client.close();
    }

    await Promise.all(Array.from({ length: CLIENTS }, (_, i) => clientRun(i)));
    assert.equal(done, CALLS);
    assert.ok(stopping, 'the victim was stopped');
    assert.deepEqual(await stopping, { code: 0, signal: null }, 'the stopped replica exits 0');

    // Spread: every replica logged tool calls, and the two that stayed up took
    // the rest. The victim's count includes the direct call.
    const served = replicas.map(
      (r) => r.log().split('\n').filter((l) => toolPattern.test(l)).length,
    );
    const total = served.reduce((a, b) => a + b, 0);
    assert.ok(total >= CALLS + 1, `every call reached a replica: ${served}`);
    for (const [i, n] of served.entries()) assert.ok(n > 0, `replica ${i + 1} served calls: ${served}`);
    for (const i of [0, 2]) {
      assert.ok(served[i] >= CALLS / 4, `replica ${i + 1} took its share: ${served}`);
    }
  });
});

describe('the README’s HAProxy example', { skip: !haproxyBin && 'haproxy is not installed' }, () => {
  it('is a configuration HAProxy accepts', async () => {
    const readme = readFileSync(
      path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'README.md'),
      'utf8',
    );
    const section = readme.slice(readme.indexOf('### Several replicas behind HAProxy'));
    const example = section.match(/```text\n([\s\S]*?)```/)?.[1];
    assert.ok(example?.includes('backend deskrelay'), 'the example is there');

    // Its certificate files, made up for the check.
    const dir = mkdtempSync(path.join(tmpdir(), 'deskrelay-haproxy-example-'));
    try {
      const cert = path.join(dir, 'cert.pem');
      const key = path.join(dir, 'key.pem');
      const made = await run('openssl', [
        'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
        '-days', '1', '-subj', '/CN=deskrelay.test', '-keyout', key, '-out', cert,
      ]);
      assert.equal(made.code, 0, made.stderr);
      const bundle = path.join(dir, 'bundle.pem');
      writeFileSync(bundle, readFileSync(cert, 'utf8') + readFileSync(key, 'utf8'));
      const config = path.join(dir, 'haproxy.cfg');
      writeFileSync(
        config,
        example
          .replaceAll('/etc/haproxy/deskrelay.pem', bundle)
          .replaceAll('/etc/haproxy/deskrelay-ca.pem', cert),
      );
      const check = await run(haproxyBin, ['-c', '-f', config]);
      assert.equal(check.code, 0, `${check.stdout}${check.stderr}`);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
