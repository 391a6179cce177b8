// One deskrelay --http, two generations of the official TypeScript SDK: the
// 2.x client speaks 2026-07-28 statelessly (server/discover, no initialize
// on the wire), the 1.x client negotiates 2025-11-25 with initialize. Both,
// and the stdio server, get the same tool texts byte for byte.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { Client as ClientV2, StreamableHTTPClientTransport as HttpV2 } from '@modelcontextprotocol/client';
import { Client as ClientV1 } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { StreamableHTTPClientTransport as HttpV1 } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

import {
  deskrelayBin,
  freshToken,
  knownClosedTicket,
  knownTicket,
  requireBinaries,
  serverEnv,
  startHttpServer,
  startSimulator,
  textOf,
  writeTokensFile,
} from './harness.mjs';

const token = freshToken();
const calls = [
  { name: 'get_chamado', arguments: { numero: knownTicket }, fact: 'VALDORA' },
  { name: 'pesquisar_chamados', arguments: { dias: 30, cliente: 'QUINTALUX', status: 'TERMINADO' }, fact: knownClosedTicket },
  { name: 'relatorio_chargeability', arguments: { equipe: 'REDES' }, fact: 'Chargeability' },
  { name: 'get_chamado', arguments: { numero: '' }, fact: 'Erro: número do chamado é obrigatório' },
];
const toolNames = ['get_chamado', 'pesquisar_chamados', 'relatorio_chargeability'];

// A fetch that keeps what went over the wire: each POST's method, its MCP
// headers and the answer's status.
function recordingFetch(log) {
  return async (url, init) => {
    const headers = new Headers(init?.headers);
    let method;
    try {
      method = JSON.parse(init?.body ?? 'null')?.method;
    } catch {
      method = undefined;
    }
    const response = await fetch(url, init);
    log.push({
      httpMethod: init?.method ?? 'GET',
      method,
      version: headers.get('mcp-protocol-version'),
      mcpMethod: headers.get('mcp-method'),
      mcpName: headers.get('mcp-name'),
      status: response.status,
    });
    return response;
  };
}

async function callAll(client) {
  const texts = [];
  for (const c of calls) {
    const result = await client.callTool({ name: c.name, arguments: c.arguments });
    const text = textOf(result);
    assert.ok(text.includes(c.fact), `${c.name}: ${c.fact} in:\n${text}`);
    texts.push({ text, isError: result.isError === true });
  }
  return texts;
}

describe('both SDK generations against one server', () => {
  let simulator;
  let scratch;
  let server;
  const clients = [];
  const texts = {};

  before(async () => {
    requireBinaries();
    simulator = await startSimulator();
    scratch = mkdtempSync(path.join(tmpdir(), 'deskrelay-eras-'));
    server = await startHttpServer({
      env: { ...serverEnv(simulator.url), DESKRELAY_HTTP_TOKENS_FILE: writeTokensFile(scratch, [token]) },
    });
  });

  after(async () => {
    for (const c of clients) await c.close().catch(() => {});
    await server?.stop('SIGKILL');
    await simulator?.stop();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  it('the 2.x client speaks 2026-07-28 with no initialize on the wire', async () => {
    const wire = [];
    const transport = new HttpV2(new URL(`${server.url}/mcp`), {
      requestInit: { headers: { Authorization: `Bearer ${token}` } },
      fetch: recordingFetch(wire),
    });
    const client = new ClientV2({ name: 'deskrelay-eras', version: '1.0.0' }, { versionNegotiation: { mode: 'auto' } });
    clients.push(client);
    await client.connect(transport);
    assert.equal(client.getProtocolEra(), 'modern');
    assert.equal(client.getNegotiatedProtocolVersion(), '2026-07-28');
    assert.deepEqual(client.getServerVersion(), { name: 'deskrelay', version: '1.0.0' });
    assert.ok(client.getServerCapabilities()?.tools, 'tools capability in the discover result');

    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name), toolNames, 'the catalogue in its fixed order');
    texts.modern = await callAll(client);

    const posts = wire.filter((e) => e.httpMethod === 'POST');
    assert.ok(posts.length >= 2 + calls.length, JSON.stringify(posts));
    assert.ok(!posts.some((e) => e.method === 'initialize' || e.method === 'notifications/initialized'),
      `no handshake: ${posts.map((e) => e.method)}`);
    assert.equal(posts[0].method, 'server/discover');
    for (const e of posts) {
      assert.equal(e.status, 200, `${e.method} answered`);
      assert.equal(e.version, '2026-07-28', `${e.method} carries MCP-Protocol-Version`);
      assert.equal(e.mcpMethod, e.method, 'Mcp-Method mirrors the body');
    }
    for (const e of posts.filter((p) => p.method === 'tools/call')) assert.ok(toolNames.includes(e.mcpName), e.mcpName);
    assert.ok(!wire.some((e) => e.httpMethod !== 'POST'), 'no GET stream, no DELETE');
  });

  it('the 1.x client still negotiates 2025-11-25', async () => {
    const wire = [];
    const transport = new HttpV1(new URL(`${server.url}/mcp`), {
      requestInit: { headers: { Authorization: `Bearer ${token}` } },
      fetch: recordingFetch(wire),
    });
    const client = new ClientV1({ name: 'deskrelay-eras', version: '1.0.0' });
    clients.push(client);
    await client.connect(transport);
    assert.equal(transport.protocolVersion, '2025-11-25');
    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name), toolNames);
    texts.legacy = await callAll(client);
    assert.equal(wire.filter((e) => e.httpMethod === 'POST')[0].method, 'initialize');
  });

  it('stdio answers the same', async () => {
    const client = new ClientV1({ name: 'deskrelay-eras', version: '1.0.0' });
    clients.push(client);
    await client.connect(new StdioClientTransport({ command: deskrelayBin, env: serverEnv(simulator.url), stderr: 'pipe' }));
    texts.stdio = await callAll(client);
  });

  it('every era gets the same texts, byte for byte', () => {
    assert.ok(texts.modern && texts.legacy && texts.stdio, 'the three runs happened');
    // Tickets' ages are counted from today: the runs are seconds apart.
    assert.deepEqual(texts.modern, texts.legacy);
    assert.deepEqual(texts.modern, texts.stdio);
  });
});
