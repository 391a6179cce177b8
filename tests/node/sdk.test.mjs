// deskrelay as the official TypeScript SDK's Client sees it, over stdio,
// against the help desk simulator.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { LATEST_PROTOCOL_VERSION } from '@modelcontextprotocol/sdk/types.js';

import {
  deskrelayBin,
  knownClosedTicket,
  knownTicket,
  redesMembers,
  requireBinaries,
  serverEnv,
  startSimulator,
  textOf,
} from './harness.mjs';

// Passes everything through and keeps a copy, so the handshake itself can be
// checked, not only what the Client chose to expose.
class RecordingTransport {
  constructor(inner) {
    this.inner = inner;
    this.sent = [];
    this.received = [];
  }

  async start() {
    this.inner.onmessage = (message) => {
      this.received.push(message);
      this.onmessage?.(message);
    };
    this.inner.onerror = (error) => this.onerror?.(error);
    this.inner.onclose = () => this.onclose?.();
    await this.inner.start();
  }

  async send(message, options) {
    this.sent.push(message);
    await this.inner.send(message, options);
  }

  async close() {
    await this.inner.close();
  }
}

describe('the TypeScript SDK client', () => {
  let simulator;
  let transport;
  let recorder;
  let client;
  let server; // the spawned deskrelay process
  let serverExit;
  let serverStderr = '';
  const protocolErrors = [];

  before(async () => {
    requireBinaries();
    simulator = await startSimulator();
    transport = new StdioClientTransport({
      command: deskrelayBin,
      env: serverEnv(simulator.url),
      stderr: 'pipe',
    });
    transport.stderr.setEncoding('utf8');
    transport.stderr.on('data', (d) => {
      serverStderr += d;
    });
    recorder = new RecordingTransport(transport);
    // Strict: the SDK refuses tools/* unless the server declared the capability.
    client = new Client(
      { name: 'deskrelay-e2e', version: '1.0.0' },
      { enforceStrictCapabilities: true },
    );
    client.onerror = (error) => protocolErrors.push(error);
    await client.connect(recorder);
    // The transport keeps the child private; its exit status is the point of
    // the last test, so listen before anything can end it.
    server = transport._process;
    assert.ok(server, 'the transport exposes its child process');
    serverExit = new Promise((resolve) => {
      server.once('exit', (code, signal) => resolve({ code, signal }));
    });
  });

  after(async () => {
    await client?.close();
    await simulator?.stop();
  });

  it('settles on 2024-11-05 when the SDK offers its newer version', () => {
    const [initialize] = recorder.sent;
    assert.equal(initialize.method, 'initialize');
    assert.equal(initialize.params.protocolVersion, LATEST_PROTOCOL_VERSION);
    assert.notEqual(LATEST_PROTOCOL_VERSION, '2024-11-05', 'the SDK really asks for something newer');

    const reply = recorder.received.find((m) => m.id === initialize.id);
    assert.ok(reply?.result, 'initialize has a result');
    assert.equal(reply.result.protocolVersion, '2024-11-05');

    assert.deepEqual(client.getServerVersion(), { name: 'deskrelay', version: '1.0.0' });
    assert.ok(client.getServerCapabilities()?.tools, 'tools capability declared');
    assert.equal(recorder.sent[1]?.method, 'notifications/initialized');
  });

  it('lists the three tools, in order, through the SDK’s schema validation', async () => {
    const { tools } = await client.listTools();
    assert.deepEqual(
      tools.map((t) => t.name),
      ['get_chamado', 'pesquisar_chamados', 'relatorio_chargeability'],
    );
    for (const t of tools) {
      assert.equal(t.inputSchema.type, 'object', t.name);
      assert.ok(t.description.length > 0, `${t.name} has a description`);
    }
    const [getChamado, pesquisar, relatorio] = tools;
    assert.deepEqual(getChamado.inputSchema.required, ['numero']);
    assert.equal(getChamado.inputSchema.properties.numero.type, 'string');
    assert.equal(pesquisar.inputSchema.properties.dias.type, 'integer');
    assert.equal(relatorio.inputSchema.properties.equipe.type, 'string');
  });

  describe('tools called with real arguments return the simulator’s data', () => {
    it('get_chamado: the well-known ticket', async () => {
      const result = await client.callTool({
        name: 'get_chamado',
        arguments: { numero: knownTicket },
      });
      const text = textOf(result);
      assert.notEqual(result.isError, true, text);
      for (const fact of [knownTicket, 'VALDORA', 'Em atendimento', 'TORVIN - REDES', 'VPN']) {
        assert.ok(text.includes(fact), `${fact} in:\n${text}`);
      }
    });

    it('pesquisar_chamados: the filters reach the help desk', async () => {
      const filtered = await client.callTool({
        name: 'pesquisar_chamados',
        arguments: { dias: 30, cliente: 'QUINTALUX', status: 'TERMINADO' },
      });
      const byClient = textOf(filtered);
      assert.notEqual(filtered.isError, true, byClient);
      assert.ok(byClient.includes(knownClosedTicket), byClient);
      assert.ok(!byClient.includes(knownTicket), `only closed QUINTALUX tickets:\n${byClient}`);

      // Text only found in one of the ticket's activities.
      const result = await client.callTool({
        name: 'pesquisar_chamados',
        arguments: { dias: 30, busca: '10.101.14.25' },
      });
      const byActivity = textOf(result);
      assert.notEqual(result.isError, true, byActivity);
      assert.ok(byActivity.includes(knownTicket), byActivity);
    });

    it('relatorio_chargeability: one team’s professionals only', async () => {
      const result = await client.callTool({
        name: 'relatorio_chargeability',
        arguments: { equipe: 'REDES' },
      });
      const text = textOf(result);
      assert.notEqual(result.isError, true, text);
      assert.match(text, /Chargeability/);
      // The report's rows start with the professional's name.
      const names = [...text.matchAll(/^\| ([^|]+?) \|/gm)]
        .map((m) => m[1])
        .filter((n) => n !== 'Profissional' && !/^-+$/.test(n));
      assert.ok(names.length > 0, `someone of REDES logged hours:\n${text}`);
      for (const name of names) assert.ok(redesMembers.includes(name), `${name} is not in REDES`);
    });
  });

  describe('failures come back as tool results with isError', () => {
    it('an empty ticket number', async () => {
      const result = await client.callTool({ name: 'get_chamado', arguments: { numero: '' } });
      assert.equal(result.isError, true);
      assert.equal(textOf(result), 'Erro: número do chamado é obrigatório');
    });

    it('an unknown tool', async () => {
      const result = await client.callTool({ name: 'x', arguments: {} });
      assert.equal(result.isError, true);
      assert.equal(textOf(result), "Tool 'x' não encontrada");
    });

    it('leave the session usable', async () => {
      const { tools } = await client.listTools();
      assert.equal(tools.length, 3);
    });
  });

  it('closing the client ends the server with status 0, quietly', async () => {
    await client.close();
    assert.deepEqual(await serverExit, { code: 0, signal: null });
    assert.equal(serverStderr, '', 'the server mode writes nothing to stderr');
    assert.deepEqual(protocolErrors, []);

    // One reply per request, in order, and none to the notification.
    const requestIds = recorder.sent.filter((m) => m.id !== undefined).map((m) => m.id);
    assert.deepEqual(recorder.received.map((m) => m.id), requestIds);
  });
});
