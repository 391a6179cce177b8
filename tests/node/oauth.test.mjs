// The token check of the OAuth mode against a real authorization server:
// oidc-provider issues access tokens (client credentials, and the
// authorization code flow with PKCE), and deskrelay's own validator, run as
// a small test program, judges them; then the provider rotates its key.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';

import { startProvider } from './oauth/provider.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const checkerBin =
  process.env.OAUTH_TOKEN_CHECK_BIN ?? path.join(here, '..', '..', 'build', 'http', 'oauth-token-check');
const resource = 'http://127.0.0.1:18080/mcp';

// The validator as a process: one verdict line per token line, keys kept
// between tokens as the server keeps them.
async function startChecker(issuer, { resource: res = resource } = {}) {
  assert.ok(existsSync(checkerBin), `${checkerBin} is missing: build the project first`);
  const child = spawn(checkerBin, ['--issuer', issuer, '--resource', res], { stdio: ['pipe', 'pipe', 'pipe'] });
  let output = '';
  const waiting = [];
  const lines = createInterface({ input: child.stdout });
  lines.on('line', (line) => {
    output += `${line}\n`;
    waiting.shift()?.(line);
  });
  const nextLine = () =>
    new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('the checker said nothing for 30 s')), 30_000);
      waiting.push((line) => {
        clearTimeout(timer);
        resolve(line);
      });
    });
  const first = await nextLine();
  return {
    first,
    output: () => output,
    async verdict(token) {
      const line = nextLine();
      child.stdin.write(`${token}\n`);
      return line;
    },
    async stop() {
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.stdin.end();
      return exited;
    },
  };
}

const kidOf = (token) => JSON.parse(Buffer.from(token.split('.')[0], 'base64url')).kid;

describe('access tokens from oidc-provider', () => {
  let provider;
  let checker;
  before(async () => {
    provider = await startProvider({ resource });
    checker = await startChecker(provider.issuer);
  });
  after(async () => {
    await checker?.stop();
    await provider?.stop();
  });

  it('finds the keys through discovery', () => {
    assert.match(checker.first, /^ready: 1 key of http:\/\/127\.0\.0\.1:\d+$/);
  });

  it('accepts a client-credentials token with the scopes asked for', async () => {
    const all = await provider.clientCredentialsToken();
    assert.equal(await checker.verdict(all), 'valid user=deskrelay-ci client=deskrelay-ci scopes=tickets:read,reports:read');
    const one = await provider.clientCredentialsToken({ scope: 'tickets:read' });
    assert.equal(await checker.verdict(one), 'valid user=deskrelay-ci client=deskrelay-ci scopes=tickets:read');
  });

  it('accepts a token from the code flow with PKCE, naming the user who signed in', async () => {
    const verifier = randomBytes(32).toString('base64url');
    const { id, redirectUri } = provider.clients.public;
    const state = randomBytes(8).toString('hex');
    const auth = new URL(`${provider.issuer}/auth`);
    auth.search = new URLSearchParams({
      client_id: id,
      response_type: 'code',
      redirect_uri: redirectUri,
      scope: 'tickets:read reports:read',
      resource,
      state,
      code_challenge: createHash('sha256').update(verifier).digest('base64url'),
      code_challenge_method: 'S256',
    });
    const back = new URL(await provider.signIn(auth.href, { user: 'ana.souza', grant: 'tickets:read' }));
    assert.equal(back.searchParams.get('state'), state);
    const code = back.searchParams.get('code');
    assert.ok(code, `no code in ${back.href}`);
    const res = await fetch(`${provider.issuer}/token`, {
      method: 'POST',
      headers: { 'content-type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({
        grant_type: 'authorization_code',
        client_id: id,
        code,
        redirect_uri: redirectUri,
        code_verifier: verifier,
        resource,
      }),
    });
    const body = await res.json();
    assert.equal(res.status, 200, JSON.stringify(body));
    assert.equal(await checker.verdict(body.access_token), 'valid user=ana.souza client=deskrelay-desktop scopes=tickets:read');
  });

  it('refuses a token for another resource', async () => {
    const other = await startChecker(provider.issuer, { resource: 'http://127.0.0.1:18081/mcp' });
    try {
      assert.equal(await other.verdict(await provider.clientCredentialsToken()), "invalid: the token's aud does not name this resource");
    } finally {
      await other.stop();
    }
  });

  it('accepts a token signed with a key added after start, and never prints a token', async () => {
    const before = await provider.clientCredentialsToken();
    const kid = provider.rotateKey();
    const afterRotation = await provider.clientCredentialsToken();
    assert.notEqual(kidOf(afterRotation), kidOf(before));
    assert.equal(kidOf(afterRotation), kid);
    assert.match(await checker.verdict(afterRotation), /^valid user=deskrelay-ci /);
    assert.match(await checker.verdict(before), /^valid /, 'the old key is still published');
    for (const token of [before, afterRotation]) {
      for (const part of token.split('.')) assert.ok(!checker.output().includes(part));
    }
  });
});
