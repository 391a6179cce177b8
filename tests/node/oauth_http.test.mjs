// deskrelay --http signing callers in through a real authorization server
// (oidc-provider, tests/node/oauth), as the official TypeScript SDK client
// meets it: the 401 and its challenge, the metadata, the code flow with PKCE,
// then every tool against the simulator. Besides: tokens refused end to end,
// a key added by the provider, a token with one scope, the tokens file and
// Basic, a start with the issuer down, and no token text in any log or in
// any request to the help desk.
import assert from 'node:assert/strict';
import { createHmac, createPublicKey, generateKeyPairSync, createSign } from 'node:crypto';
import { mkdtempSync, rmSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { UnauthorizedError } from '@modelcontextprotocol/sdk/client/auth.js';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

import {
  basicAuth,
  freeLoopbackPort,
  freshToken,
  knownTicket,
  requireBinaries,
  startHttpServer,
  startSimulator,
  textOf,
  writeTokensFile,
} from './harness.mjs';
import { startProvider } from './oauth/provider.mjs';

const user = 'svc-deskrelay';
const password = `pw-${freshToken()}`;
const staticToken = freshToken();
const allTools = ['get_chamado', 'pesquisar_chamados', 'relatorio_chargeability'];
const calls = {
  get_chamado: { numero: knownTicket },
  pesquisar_chamados: { dias: 30, cliente: 'QUINTALUX', status: 'TERMINADO' },
  relatorio_chargeability: { equipe: 'REDES' },
};
const stateless = {
  'io.modelcontextprotocol/protocolVersion': '2026-07-28',
  'io.modelcontextprotocol/clientCapabilities': {},
};

// Forwards to the simulator and keeps every request whole (head and body),
// to show what deskrelay sends the help desk.
async function startRecorder(target) {
  const seen = [];
  const to = new URL(target);
  const server = http.createServer(async (req, res) => {
    let body = '';
    for await (const chunk of req) body += chunk;
    seen.push(`${req.method} ${req.url}\n${JSON.stringify(req.headers)}\n${body}`);
    const out = http.request(
      { host: to.hostname, port: to.port, method: req.method, path: req.url, headers: req.headers },
      (answer) => {
        res.writeHead(answer.statusCode, answer.headers);
        answer.pipe(res);
      },
    );
    out.on('error', () => res.destroy());
    out.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}${to.pathname}`,
    seen: () => seen.join('\n'),
    stop: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    }),
  };
}

// The SDK's OAuth client provider, in memory: the pre-registered public
// client, and the browser played by the authorization server's signIn().
class MemoryAuth {
  constructor(clientId, redirectUri) {
    this.clientId = clientId;
    this.redirectUri = redirectUri;
    this.saved = undefined;
    this.verifier = undefined;
    this.opened = undefined;
  }
  get redirectUrl() {
    return this.redirectUri;
  }
  get clientMetadata() {
    return {
      client_name: 'deskrelay sign-in test',
      redirect_uris: [this.redirectUri],
      grant_types: ['authorization_code', 'refresh_token'],
      response_types: ['code'],
      token_endpoint_auth_method: 'none',
    };
  }
  clientInformation() {
    return { client_id: this.clientId };
  }
  tokens() {
    return this.saved;
  }
  saveTokens(tokens) {
    this.saved = tokens;
  }
  redirectToAuthorization(url) {
    this.opened = url;
  }
  saveCodeVerifier(v) {
    this.verifier = v;
  }
  codeVerifier() {
    return this.verifier;
  }
}

const b64 = (v) => Buffer.from(typeof v === 'string' ? v : JSON.stringify(v)).toString('base64url');
const partsOf = (token) => token.split('.');

describe('sign-in with OAuth, end to end', () => {
  let simulator;
  let recorder;
  let provider;
  let server;
  let scratch;
  let resource;
  const tokens = []; // every access token used, to look for afterwards
  const clients = [];

  // One POST /mcp, raw.
  async function post(message, { authorization, version } = {}) {
    const headers = { 'content-type': 'application/json', accept: 'application/json, text/event-stream' };
    if (authorization) headers.authorization = authorization;
    if (version) {
      headers['mcp-protocol-version'] = version;
      headers['mcp-method'] = message.method;
      if (message.params?.name) headers['mcp-name'] = message.params.name;
    }
    const res = await fetch(`${server.url}/mcp`, { method: 'POST', headers, body: JSON.stringify(message) });
    const text = await res.text();
    return { status: res.status, headers: res.headers, text, json: text.startsWith('{') ? JSON.parse(text) : undefined };
  }
  const statelessList = (authorization) =>
    post({ jsonrpc: '2.0', id: 1, method: 'tools/list', params: { _meta: stateless } }, { authorization, version: '2026-07-28' });
  const statelessCall = (authorization, name) =>
    post(
      { jsonrpc: '2.0', id: 2, method: 'tools/call', params: { name, arguments: calls[name], _meta: stateless } },
      { authorization, version: '2026-07-28' },
    );
  const bearer = (t) => {
    tokens.push(t);
    return `Bearer ${t}`;
  };

  // Signs in through the SDK: the first connect meets the 401 and opens the
  // authorization URL; the provider plays the browser; finishAuth trades the
  // code; a second connect goes through.
  async function signIn({ grant, who = 'ana.souza' } = {}) {
    const auth = new MemoryAuth(provider.clients.public.id, provider.clients.public.redirectUri);
    const url = new URL(`${server.url}/mcp`);
    const first = new StreamableHTTPClientTransport(url, { authProvider: auth });
    const c1 = new Client({ name: 'deskrelay-oauth-e2e', version: '1.0.0' });
    await assert.rejects(c1.connect(first), UnauthorizedError);
    assert.ok(auth.opened, 'the client opened the authorization URL');
    assert.equal(auth.opened.searchParams.get('code_challenge_method'), 'S256');
    assert.equal(auth.opened.searchParams.get('resource'), resource, 'RFC 8707: the resource named');
    const back = new URL(await provider.signIn(auth.opened.href, { user: who, grant }));
    await first.finishAuth(back.searchParams.get('code'));
    assert.ok(auth.saved?.access_token, 'the client holds an access token');
    tokens.push(auth.saved.access_token);
    const client = new Client({ name: 'deskrelay-oauth-e2e', version: '1.0.0' });
    clients.push(client);
    await client.connect(new StreamableHTTPClientTransport(url, { authProvider: auth }));
    return { client, token: auth.saved.access_token };
  }

  before(async () => {
    requireBinaries();
    simulator = await startSimulator(['--user', user, '--password', password, '--verbose']);
    recorder = await startRecorder(simulator.url);
    scratch = mkdtempSync(path.join(tmpdir(), 'deskrelay-oauth-'));
    const port = await freeLoopbackPort();
    resource = `http://127.0.0.1:${port}/mcp`;
    provider = await startProvider({ resource });
    server = await startHttpServer({
      port,
      env: {
        QUALITOR_URL: recorder.url,
        QUALITOR_USER: user,
        QUALITOR_PASS: password,
        DESKRELAY_HTTP_TOKENS_FILE: writeTokensFile(scratch, [staticToken]),
      },
      args: ['--oauth-issuer', provider.issuer, '--oauth-resource', resource],
    });
  });

  after(async () => {
    for (const c of clients) await c.close().catch(() => {});
    const how = await server?.stop();
    if (how) assert.deepEqual(how, { code: 0, signal: null }, server.log());
    await provider?.stop();
    await recorder?.stop();
    await simulator?.stop();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  it('challenges a caller without credentials and serves the metadata to anyone', async () => {
    const origin = new URL(resource).origin;
    const res = await post({ jsonrpc: '2.0', id: 1, method: 'tools/list' });
    assert.equal(res.status, 401);
    assert.equal(
      res.headers.get('www-authenticate'),
      `Bearer resource_metadata="${origin}/.well-known/oauth-protected-resource/mcp", scope="tickets:read reports:read"`,
    );
    for (const where of ['/.well-known/oauth-protected-resource/mcp', '/.well-known/oauth-protected-resource']) {
      const meta = await fetch(`${server.url}${where}`);
      assert.equal(meta.status, 200, where);
      assert.match(meta.headers.get('content-type'), /^application\/json/);
      assert.deepEqual(await meta.json(), {
        resource,
        authorization_servers: [provider.issuer],
        scopes_supported: ['tickets:read', 'reports:read'],
        bearer_methods_supported: ['header'],
        resource_name: 'deskrelay',
      });
    }
  });

  it('the SDK client signs in with the code flow and PKCE, then lists and calls every tool', async () => {
    const { client } = await signIn();
    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name).sort(), allTools);
    for (const name of allTools) {
      const result = await client.callTool({ name, arguments: calls[name] });
      assert.notEqual(result.isError, true, textOf(result));
    }
    assert.ok(textOf(await client.callTool({ name: 'get_chamado', arguments: calls.get_chamado })).includes('VALDORA'));
    assert.match(server.log(), /POST \/mcp tools\/call get_chamado 200 \S+ oauth=ana\.souza,client=deskrelay-desktop\n/);
  });

  it('tickets:read alone lists two tools, privately, and the report is refused with the scope challenge', async () => {
    const { client, token } = await signIn({ grant: 'tickets:read', who: 'bruno.lima' });
    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name).sort(), ['get_chamado', 'pesquisar_chamados']);
    const listed = await statelessList(bearer(token));
    assert.equal(listed.status, 200, listed.text);
    assert.equal(listed.json.result.cacheScope, 'private');
    assert.equal(listed.json.result.tools.length, 2);
    const refused = await statelessCall(bearer(token), 'relatorio_chargeability');
    assert.equal(refused.status, 403, refused.text);
    const origin = new URL(resource).origin;
    assert.equal(
      refused.headers.get('www-authenticate'),
      `Bearer error="insufficient_scope", scope="reports:read", resource_metadata="${origin}/.well-known/oauth-protected-resource/mcp"`,
    );
    assert.equal(refused.json.id, 2);
    assert.ok(refused.json.error, refused.text);
    const allowed = await statelessCall(bearer(token), 'get_chamado');
    assert.equal(allowed.status, 200, allowed.text);
  });

  // Before the forged rows: an unknown kid among them spends the refetch
  // that a rotation needs, and the next is 30 s away.
  it('accepts a token signed with a key the provider added after the server started', async () => {
    const kid = provider.rotateKey();
    const token = await provider.clientCredentialsToken();
    assert.equal(JSON.parse(Buffer.from(partsOf(token)[0], 'base64url')).kid, kid);
    const res = await statelessList(bearer(token));
    assert.equal(res.status, 200, res.text);
    assert.equal(res.json.result.tools.length, 3);
    assert.match(server.log(), /oauth=deskrelay-ci,client=deskrelay-ci/);
  });

  it('refuses forged and altered tokens with invalid_token', async () => {
    const good = await provider.clientCredentialsToken();
    tokens.push(good);
    const [h, p, s] = partsOf(good);
    const header = JSON.parse(Buffer.from(h, 'base64url'));
    const claims = JSON.parse(Buffer.from(p, 'base64url'));
    const jwk = provider.publicJwks().find((k) => k.kid === header.kid);
    const pem = createPublicKey({ key: jwk, format: 'jwk' }).export({ type: 'spki', format: 'pem' });
    const { privateKey: stranger } = generateKeyPairSync('rsa', { modulusLength: 2048 });
    const signRs = (hdr, body) => {
      const input = `${b64(hdr)}.${b64(body)}`;
      return `${input}.${createSign('RSA-SHA256').update(input).sign(stranger).toString('base64url')}`;
    };
    const rows = {
      'a tampered payload': `${h}.${b64({ ...claims, scope: 'tickets:read reports:read', sub: 'admin' })}.${s}`,
      'alg none': `${b64({ ...header, alg: 'none' })}.${p}.`,
      "HS256 keyed with the public key's PEM": (() => {
        const input = `${b64({ ...header, alg: 'HS256' })}.${p}`;
        return `${input}.${createHmac('sha256', pem).update(input).digest('base64url')}`;
      })(),
      'an unknown kid signed by another key': signRs({ ...header, kid: 'not-the-issuers' }, claims),
      'a known kid signed by another key': signRs(header, claims),
      'the signature cut short': `${h}.${p}.${s.slice(0, -8)}`,
    };
    const origin = new URL(resource).origin;
    for (const [name, token] of Object.entries(rows)) {
      const res = await statelessList(bearer(token));
      assert.equal(res.status, 401, name);
      assert.equal(
        res.headers.get('www-authenticate'),
        `Bearer error="invalid_token", resource_metadata="${origin}/.well-known/oauth-protected-resource/mcp", scope="tickets:read reports:read"`,
        name,
      );
    }
    // Never from the query string.
    const res = await fetch(`${server.url}/mcp?access_token=${good}`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'tools/list' }),
    });
    assert.equal(res.status, 401);
  });

  it('static tokens from the tokens file keep working; Basic is refused without --allow-basic', async () => {
    const listed = await statelessList(`Bearer ${staticToken}`);
    assert.equal(listed.status, 200, listed.text);
    assert.equal(listed.json.result.tools.length, 3);
    const called = await statelessCall(`Bearer ${staticToken}`, 'get_chamado');
    assert.equal(called.status, 200, called.text);
    assert.ok(called.json.result.content[0].text.includes('VALDORA'));
    const basic = await statelessList(basicAuth(user, password));
    assert.equal(basic.status, 401);
    assert.match(basic.headers.get('www-authenticate'), /^Bearer resource_metadata="/);
  });

  it('no token text in any log line nor in any request to the help desk', () => {
    assert.ok(tokens.length >= 8);
    const logs = { server: server.log(), simulator: simulator.log(), 'help desk requests': recorder.seen() };
    assert.ok(logs['help desk requests'].length > 0, 'the help desk was asked');
    for (const token of tokens) {
      // The signature (or, unsigned, the payload) is what makes a token a
      // credential; the header alone is shared by every token of a key.
      const secretPart = partsOf(token)[2] || partsOf(token)[1];
      for (const [where, text] of Object.entries(logs)) {
        assert.ok(!text.includes(token), `a token in the ${where}`);
        if (secretPart.length >= 16) assert.ok(!text.includes(secretPart), `a token's part in the ${where}`);
      }
    }
    assert.ok(!logs['help desk requests'].toLowerCase().includes('bearer'));
  });
});

describe('a start with the issuer out of reach', () => {
  let server;
  let scratch;
  const token = freshToken();

  before(async () => {
    requireBinaries();
    scratch = mkdtempSync(path.join(tmpdir(), 'deskrelay-oauth-down-'));
    const port = await freeLoopbackPort();
    const nobody = await freeLoopbackPort();
    server = await startHttpServer({
      port,
      healthStatus: 503,
      env: {
        QUALITOR_URL: 'http://127.0.0.1:9/qualitor',
        QUALITOR_USER: user,
        QUALITOR_PASS: password,
        DESKRELAY_HTTP_TOKENS_FILE: writeTokensFile(scratch, [token]),
      },
      args: ['--oauth-issuer', `http://127.0.0.1:${nobody}`, '--oauth-resource', `http://127.0.0.1:${port}/mcp`],
    });
  });
  after(async () => {
    await server?.stop();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  it('says so on standard error, answers access tokens 503 with Retry-After, and /healthz says why', async () => {
    assert.match(server.log(), /deskrelay: no keys of the issuer yet: .*answered 503 until the keys arrive\n/);
    const health = await fetch(`${server.url}/healthz`);
    assert.equal(health.status, 503);
    assert.match(await health.text(), /^not ready: no keys of the issuer yet: /);
    const jwt = `${b64({ alg: 'RS256', typ: 'at+jwt', kid: 'k' })}.${b64({ sub: 'x' })}.${b64('sig')}`;
    const res = await fetch(`${server.url}/mcp`, {
      method: 'POST',
      headers: { 'content-type': 'application/json', authorization: `Bearer ${jwt}` },
      body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'ping' }),
    });
    assert.equal(res.status, 503);
    assert.equal(res.headers.get('retry-after'), '10');
    // The tokens file needs no keys.
    const ping = await fetch(`${server.url}/mcp`, {
      method: 'POST',
      headers: { 'content-type': 'application/json', authorization: `Bearer ${token}`, 'mcp-protocol-version': '2025-11-25' },
      body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'ping' }),
    });
    assert.equal(ping.status, 200);
  });
});
