// deskrelay driven by the MCP Inspector's command-line mode, the way a user
// tries a server from a terminal.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';

import {
  deskrelayBin,
  freshToken,
  knownTicket,
  requireBinaries,
  run,
  serverEnv,
  startHttpServer,
  startSimulator,
  textOf,
  writeTokensFile,
} from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const inspectorDir = path.join(here, 'node_modules', '@modelcontextprotocol', 'inspector');
const inspectorPackage = JSON.parse(readFileSync(path.join(inspectorDir, 'package.json'), 'utf8'));
// The program `npx @modelcontextprotocol/inspector` runs.
const inspectorBin = path.join(inspectorDir, inspectorPackage.bin['mcp-inspector']);

// The Inspector prints one JSON document on stdout; its notices go to stderr.
function inspect(args, env) {
  return run(process.execPath, [inspectorBin, '--cli', ...args], {
    env: { ...process.env, ...env },
  });
}

function parsed(outcome) {
  assert.equal(outcome.code, 0, `the Inspector failed:\n${outcome.stderr}`);
  return JSON.parse(outcome.stdout);
}

describe('the MCP Inspector command line', () => {
  let simulator;
  let scratch;

  before(async () => {
    requireBinaries();
    simulator = await startSimulator();
    scratch = mkdtempSync(path.join(tmpdir(), 'deskrelay-inspector-'));
  });

  after(async () => {
    if (scratch) rmSync(scratch, { recursive: true, force: true });
    await simulator?.stop();
  });

  it('tools/list, with the settings given as -e options', async () => {
    const { QUALITOR_PASS, ...visible } = serverEnv(simulator.url);
    const options = Object.entries(visible).flatMap(([k, v]) => ['-e', `${k}=${v}`]);
    // The password stays out of the command line: the Inspector hands its
    // own environment down to the server.
    const result = parsed(
      await inspect([...options, deskrelayBin, '--method', 'tools/list'], { QUALITOR_PASS }),
    );
    assert.deepEqual(
      result.tools.map((t) => t.name),
      ['get_chamado', 'pesquisar_chamados', 'relatorio_chargeability'],
    );
  });

  it('tools/call, with the server taken from a host configuration file', async () => {
    // The generic command + env form MCP hosts read.
    const config = path.join(scratch, 'mcp.json');
    writeFileSync(
      config,
      JSON.stringify({
        mcpServers: { deskrelay: { command: deskrelayBin, env: serverEnv(simulator.url) } },
      }),
      { mode: 0o600 },
    );
    // The Inspector parses --tool-arg values as JSON, so a bare ticket
    // number would travel as a number; quoted, it is the string the
    // schema asks for.
    const result = parsed(
      await inspect([
        '--config', config, '--server', 'deskrelay',
        '--method', 'tools/call', '--tool-name', 'get_chamado',
        '--tool-arg', `numero="${knownTicket}"`,
      ]),
    );
    const text = textOf(result);
    assert.notEqual(result.isError, true, text);
    assert.ok(text.includes(knownTicket), text);
  });
});

describe('the MCP Inspector command line over HTTP', () => {
  let simulator;
  let scratch;
  let server;
  const token = freshToken();

  before(async () => {
    requireBinaries();
    simulator = await startSimulator();
    scratch = mkdtempSync(path.join(tmpdir(), 'deskrelay-inspector-http-'));
    server = await startHttpServer({
      env: {
        ...serverEnv(simulator.url),
        DESKRELAY_HTTP_TOKENS_FILE: writeTokensFile(scratch, [token]),
      },
    });
  });

  after(async () => {
    await server?.stop();
    await simulator?.stop();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  const http = (...args) => [
    `${server.url}/mcp`, '--transport', 'http',
    '--header', `Authorization: Bearer ${token}`, ...args,
  ];

  it('tools/list', async () => {
    const result = parsed(await inspect(http('--method', 'tools/list')));
    assert.deepEqual(
      result.tools.map((t) => t.name),
      ['get_chamado', 'pesquisar_chamados', 'relatorio_chargeability'],
    );
    for (const t of result.tools) assert.equal(t.annotations?.readOnlyHint, true, t.name);
  });

  it('tools/call', async () => {
    const result = parsed(
      await inspect(http(
        '--method', 'tools/call', '--tool-name', 'get_chamado',
        '--tool-arg', `numero="${knownTicket}"`,
      )),
    );
    const text = textOf(result);
    assert.notEqual(result.isError, true, text);
    assert.ok(text.includes(knownTicket), text);
  });

  it('without the token, the Inspector fails', async () => {
    const outcome = await inspect([`${server.url}/mcp`, '--transport', 'http', '--method', 'tools/list']);
    assert.notEqual(outcome.code, 0);
    assert.match(outcome.stdout + outcome.stderr, /401|unauthorized/i);
  });
});
