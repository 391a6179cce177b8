// deskrelay --http as the official TypeScript SDK's Streamable HTTP client
// sees it, against the help desk simulator: the handshake, the catalogue, each
// tool, and the refusals a team server owes a stranger.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { LATEST_PROTOCOL_VERSION } from '@modelcontextprotocol/sdk/types.js';

import {
  basicAuth,
  freshToken,
  knownClosedTicket,
  knownTicket,
  requireBinaries,
  startHttpServer,
  startSimulator,
  textOf,
  writeTokensFile,
} from './harness.mjs';

// The help desk account: its password is random, so finding it in the log
// means it leaked.
const user = 'svc-deskrelay';
const password = `pw-${freshToken()}`;
const token = freshToken();

const readOnly = {
  readOnlyHint: true,
  destructiveHint: false,
  idempotentHint: true,
  openWorldHint: false,
};

describe('the TypeScript SDK client over HTTP', () => {
  let simulator;
  let scratch;
  let server;
  const clients = [];
  const exchanges = []; // every HTTP answer the clients got: status and headers

  // A connected Client sending `headers` with every request.
  async function connect(headers) {
    const transport = new StreamableHTTPClientTransport(new URL(`${server.url}/mcp`), {
      requestInit: { headers },
      fetch: async (url, init) => {
        const response = await fetch(url, init);
        exchanges.push({ method: init?.method ?? 'GET', status: response.status, headers: response.headers });
        return response;
      },
    });
    const client = new Client(
      { name: 'deskrelay-http-e2e', version: '1.0.0' },
      { enforceStrictCapabilities: true },
    );
    clients.push(client);
    await client.connect(transport);
    return { client, transport };
  }

  before(async () => {
    requireBinaries();
    simulator = await startSimulator(['--user', user, '--password', password]);
    scratch = mkdtempSync(path.join(tmpdir(), 'deskrelay-http-'));
    server = await startHttpServer({
      env: {
        QUALITOR_URL: simulator.url,
        QUALITOR_USER: user,
        QUALITOR_PASS: password,
        DESKRELAY_HTTP_TOKENS_FILE: writeTokensFile(scratch, [freshToken(), token]),
      },
    });
  });

  after(async () => {
    for (const c of clients) await c.close().catch(() => {});
    await server?.stop('SIGKILL');
    await simulator?.stop();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  describe('with a bearer token', () => {
    let client;
    let transport;

    before(async () => {
      ({ client, transport } = await connect({ Authorization: `Bearer ${token}` }));
    });

    it('negotiates the SDK’s newest version, without a session', () => {
      assert.equal(LATEST_PROTOCOL_VERSION, '2025-11-25');
      assert.equal(transport.protocolVersion, '2025-11-25');
      assert.equal(transport.sessionId, undefined);
      assert.deepEqual(client.getServerVersion(), { name: 'deskrelay', version: '1.0.0' });
      assert.ok(client.getServerCapabilities()?.tools, 'tools capability declared');
      for (const e of exchanges) assert.equal(e.headers.get('mcp-session-id'), null);
      const posts = exchanges.filter((e) => e.method === 'POST');
      assert.deepEqual(posts.map((e) => e.status), [200, 202], 'initialize, then the notification');
      assert.equal(posts[0].headers.get('content-type')?.split(';')[0], 'application/json');
    });

    it('lists the three tools with titles and read-only annotations', async () => {
      const { tools } = await client.listTools();
      assert.deepEqual(
        tools.map((t) => t.name),
        ['get_chamado', 'pesquisar_chamados', 'relatorio_chargeability'],
      );
      for (const t of tools) {
        assert.equal(typeof t.title, 'string', t.name);
        assert.ok(t.title.length > 0 && t.title !== t.name, `${t.name} has a title of its own`);
        assert.deepEqual(t.annotations, readOnly, t.name);
        assert.equal(t.inputSchema.type, 'object', t.name);
      }
    });

    const calls = [
      {
        name: 'get_chamado',
        arguments: { numero: knownTicket },
        facts: [knownTicket, 'VALDORA', 'TORVIN - REDES', 'VPN'],
      },
      {
        name: 'pesquisar_chamados',
        arguments: { dias: 30, cliente: 'QUINTALUX', status: 'TERMINADO' },
        facts: [knownClosedTicket],
        absent: [knownTicket],
      },
      {
        name: 'relatorio_chargeability',
        arguments: { equipe: 'REDES' },
        facts: ['Chargeability'],
      },
    ];
    for (const call of calls) {
      it(`${call.name} returns the simulator’s data`, async () => {
        const result = await client.callTool({ name: call.name, arguments: call.arguments });
        const text = textOf(result);
        assert.notEqual(result.isError, true, text);
        for (const fact of call.facts) assert.ok(text.includes(fact), `${fact} in:\n${text}`);
        for (const fact of call.absent ?? []) assert.ok(!text.includes(fact), `no ${fact} in:\n${text}`);
      });
    }

    it('a failing tool answers with isError, over HTTP as over stdio', async () => {
      const result = await client.callTool({ name: 'get_chamado', arguments: { numero: '' } });
      assert.equal(result.isError, true);
      assert.equal(textOf(result), 'Erro: número do chamado é obrigatório');
    });
  });

  describe('with Basic credentials', () => {
    it('the help desk user’s own login reaches the data', async () => {
      const { client } = await connect({ Authorization: basicAuth(user, password) });
      const result = await client.callTool({ name: 'get_chamado', arguments: { numero: knownTicket } });
      const text = textOf(result);
      assert.notEqual(result.isError, true, text);
      assert.ok(text.includes('VALDORA'), text);
    });

    it('a wrong password is the help desk’s refusal (401), not the service account’s data', async () => {
      const { client } = await connect({ Authorization: basicAuth(user, `${password}x`) });
      await assert.rejects(client.callTool({ name: 'get_chamado', arguments: { numero: knownTicket } }), (e) => {
        assert.equal(e.code, 401, e.message);
        assert.ok(e.message.includes('"code":-32001'), e.message);
        assert.ok(!e.message.includes('VALDORA'));
        return true;
      });
    });
  });

  describe('refusals', () => {
    const refusals = [
      { why: 'no credentials', headers: {}, status: 401 },
      { why: 'a token not in the file', headers: { Authorization: `Bearer ${freshToken()}` }, status: 401 },
      { why: 'an empty bearer', headers: { Authorization: 'Bearer ' }, status: 401 },
      { why: 'Basic without a colon', headers: { Authorization: `Basic ${Buffer.from(user).toString('base64')}` }, status: 401 },
      {
        why: 'a foreign Origin, even with a good token',
        headers: { Authorization: `Bearer ${token}`, Origin: 'https://elsewhere.example' },
        status: 403,
      },
    ];
    for (const { why, headers, status } of refusals) {
      it(`${why}: the SDK cannot connect (${status})`, async () => {
        await assert.rejects(connect(headers), (e) => {
          assert.equal(e.code, status, e.message);
          return true;
        });
      });
    }

    it('401 names both ways in', async () => {
      const response = await fetch(`${server.url}/mcp`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream' },
        body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'ping' }),
      });
      assert.equal(response.status, 401);
      const challenge = response.headers.get('www-authenticate') ?? '';
      assert.match(challenge, /\bBasic\b/);
      assert.match(challenge, /\bBearer\b/);
    });

    it('the health check needs no credentials', async () => {
      const response = await fetch(`${server.url}/healthz`);
      assert.equal(response.status, 200);
      assert.equal((await response.text()).trim(), 'ok');
    });
  });

  it('the log has a line per request naming the caller, and no secret', async () => {
    const log = server.log();
    const lines = log.split('\n').filter(Boolean);
    assert.ok(lines.length >= exchanges.length, 'every answer the clients got is logged');
    const callLines = lines.filter((l) => l.includes('get_chamado'));
    assert.ok(callLines.some((l) => /\btoken=2\b/.test(l)), `the token's line number:\n${log}`);
    assert.ok(callLines.some((l) => l.includes(`user=${user}`)), `the Basic user:\n${log}`);
    assert.ok(lines.some((l) => /\b401\b/.test(l)) && lines.some((l) => /\b403\b/.test(l)), log);
    for (const secret of [password, token, basicAuth(user, password).slice(6)]) {
      assert.ok(!log.includes(secret), 'a secret in the log');
    }
  });

  it('SIGTERM ends the server with status 0', async () => {
    for (const c of clients.splice(0)) await c.close().catch(() => {});
    assert.deepEqual(await server.stop('SIGTERM'), { code: 0, signal: null });
  });
});
