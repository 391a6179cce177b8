// A real authorization server for the sign-in tests: oidc-provider on a
// loopback port, issuing JWT access tokens for one resource (RFC 8707
// resource indicators) with the scopes tickets:read and reports:read, to a
// confidential client (client credentials) and a public one (authorization
// code with PKCE), plus open dynamic registration for clients that register
// themselves. Login and consent are answered by the test, not by a person:
// signIn() plays the browser.
//
// As a module: startProvider({ resource }) -> { issuer, ..., stop() }.
// As a program: RESOURCE_URL=... [SIGNING_ALG=RS256|ES256] node provider.mjs
// prints one JSON line (issuer, clients, kid), then serves until standard
// input closes; a line "rotate" on standard input adds a signing key and
// prints the new kid.
import { generateKeyPairSync, randomBytes } from 'node:crypto';
import http from 'node:http';
import { createInterface } from 'node:readline';
import { pathToFileURL } from 'node:url';

import Provider, { errors } from 'oidc-provider';

export const scopes = ['tickets:read', 'reports:read'];

function signingKey(alg) {
  const kid = `${alg.toLowerCase()}-${randomBytes(6).toString('hex')}`;
  const { privateKey } =
    alg === 'ES256'
      ? generateKeyPairSync('ec', { namedCurve: 'P-256' })
      : generateKeyPairSync('rsa', { modulusLength: 2048 });
  return { ...privateKey.export({ format: 'jwk' }), kid, alg, use: 'sig' };
}

function configuration({ resource, keys, signWith, clients }) {
  return {
    clients: [
      {
        client_id: clients.confidential.id,
        client_secret: clients.confidential.secret,
        grant_types: ['client_credentials'],
        response_types: [],
        redirect_uris: [],
      },
      {
        client_id: clients.public.id,
        token_endpoint_auth_method: 'none',
        application_type: 'native',
        grant_types: ['authorization_code', 'refresh_token'],
        response_types: ['code'],
        redirect_uris: [clients.public.redirectUri],
      },
    ],
    jwks: { keys },
    cookies: { keys: [randomBytes(32).toString('base64url')] },
    // The resource's own scopes come with it (getResourceServerInfo).
    scopes: ['openid', 'offline_access'],
    claims: { openid: ['sub'], profile: ['preferred_username'] },
    features: {
      devInteractions: { enabled: false },
      clientCredentials: { enabled: true },
      registration: { enabled: true },
      resourceIndicators: {
        enabled: true,
        defaultResource: () => resource,
        useGrantedResource: () => true,
        getResourceServerInfo: (ctx, indicator) => {
          if (indicator !== resource) throw new errors.InvalidTarget();
          return {
            scope: scopes.join(' '),
            audience: resource,
            accessTokenFormat: 'jwt',
            accessTokenTTL: 600,
            jwt: { sign: { alg: signWith.alg, kid: signWith.kid } },
          };
        },
      },
    },
    // The user signed in is named in the access token as well.
    extraTokenClaims: (ctx, token) =>
      token.accountId ? { preferred_username: token.accountId } : undefined,
    findAccount: (ctx, id) => ({
      accountId: id,
      claims: () => ({ sub: id, preferred_username: id }),
    }),
    interactions: { url: (ctx, interaction) => `/interaction/${interaction.uid}` },
    ttl: { AccessToken: 600, ClientCredentials: 600, Grant: 3600, Interaction: 600, Session: 3600 },
  };
}

// The login and consent pages: GET says which prompt it is, one POST
// answers it. Consent grants the scopes the request asked for, limited to
// `grant` when the body names it.
async function interaction(provider, resource, req, res) {
  const path = new URL(req.url, 'http://x').pathname;
  const match = /^\/interaction\/([^/]+)(?:\/(login|consent))?$/.exec(path);
  if (!match || (req.method === 'POST') !== Boolean(match[2])) {
    res.writeHead(404).end();
    return;
  }
  const details = await provider.interactionDetails(req, res);
  if (!match[2]) {
    // The page itself: which prompt it is, as JSON for the test's browser.
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify({ prompt: details.prompt.name }));
    return;
  }
  if (match[2] !== details.prompt.name) {
    res.writeHead(400, { 'content-type': 'text/plain' }).end(`this page asks for ${details.prompt.name}`);
    return;
  }
  let body = '';
  for await (const chunk of req) body += chunk;
  const form = new URLSearchParams(body);
  if (match[2] === 'login') {
    await provider.interactionFinished(req, res, { login: { accountId: form.get('user') } }, {
      mergeWithLastSubmission: false,
    });
    return;
  }
  const { prompt, params, session } = details;
  const grant = details.grantId
    ? await provider.Grant.find(details.grantId)
    : new provider.Grant({ accountId: session.accountId, clientId: params.client_id });
  const allowed = form.has('grant') ? form.get('grant').split(' ') : scopes;
  if (prompt.details.missingOIDCScope) grant.addOIDCScope(prompt.details.missingOIDCScope.join(' '));
  // What the user does not allow is recorded as declined, so it is not asked again.
  for (const [indicator, wanted] of Object.entries(prompt.details.missingResourceScopes ?? {})) {
    const yes = wanted.filter((s) => indicator === resource && allowed.includes(s));
    const no = wanted.filter((s) => !yes.includes(s));
    if (yes.length) grant.addResourceScope(indicator, yes.join(' '));
    if (no.length) grant.rejectResourceScope(indicator, no.join(' '));
  }
  const grantId = await grant.save();
  await provider.interactionFinished(req, res, { consent: { grantId } }, { mergeWithLastSubmission: true });
}

export async function startProvider({ resource, alg = 'RS256', host = '127.0.0.1' } = {}) {
  if (!resource) throw new Error('startProvider: the resource URL is required');
  let current;
  const server = http.createServer((req, res) => {
    if (req.url.startsWith('/interaction/')) {
      interaction(current, resource, req, res).catch((e) => {
        if (!res.headersSent) res.writeHead(500, { 'content-type': 'text/plain' });
        res.end(String(e));
      });
    } else {
      current.callback()(req, res);
    }
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, host, resolve);
  });
  const issuer = `http://${host}:${server.address().port}`;
  const clients = {
    confidential: { id: 'deskrelay-ci', secret: randomBytes(24).toString('base64url') },
    public: { id: 'deskrelay-desktop', redirectUri: 'http://127.0.0.1/callback' },
  };
  const keys = [signingKey(alg)];
  const build = (signWith) => {
    const p = new Provider(issuer, configuration({ resource, keys, signWith, clients }));
    // Errors are the test's to see in the answers, not on the console.
    p.on('server_error', () => {});
    return p;
  };
  current = build(keys[0]);

  // A cookie jar for one sign-in, as a browser keeps it.
  async function browse(url, { method = 'GET', form, jar, json = false }) {
    const headers = { cookie: [...jar].map(([k, v]) => `${k}=${v}`).join('; ') };
    if (form) headers['content-type'] = 'application/x-www-form-urlencoded';
    const res = await fetch(url, { method, headers, body: form && new URLSearchParams(form), redirect: 'manual' });
    for (const c of res.headers.getSetCookie()) {
      const [pair] = c.split(';');
      const eq = pair.indexOf('=');
      jar.set(pair.slice(0, eq), pair.slice(eq + 1));
    }
    if (json) return res.json();
    await res.arrayBuffer();
    return res;
  }

  return {
    issuer,
    resource,
    clients,
    get kid() {
      return keys.at(-1).kid;
    },
    publicJwks: () => keys.map(({ kty, kid, alg: a, use, n, e, crv, x, y }) => ({ kty, kid, alg: a, use, n, e, crv, x, y })),

    // An access token for the confidential client.
    async clientCredentialsToken({ scope = scopes.join(' '), audience = resource } = {}) {
      const res = await fetch(`${issuer}/token`, {
        method: 'POST',
        headers: {
          authorization: `Basic ${Buffer.from(`${clients.confidential.id}:${clients.confidential.secret}`).toString('base64')}`,
          'content-type': 'application/x-www-form-urlencoded',
        },
        body: new URLSearchParams({ grant_type: 'client_credentials', scope, resource: audience }),
      });
      const body = await res.json();
      if (res.status !== 200) throw new Error(`token endpoint: ${res.status} ${JSON.stringify(body)}`);
      return body.access_token;
    },

    // Plays the browser from the authorization URL a client opened: signs
    // `user` in, consents to `grant` (a space-separated list, default all
    // asked for), and returns the redirect (with `code` and `state`) that
    // the client's callback would receive, without following it.
    async signIn(authorizationUrl, { user = 'ana.souza', grant } = {}) {
      const jar = new Map();
      let url = new URL(authorizationUrl);
      for (let step = 0; step < 12; step += 1) {
        if (url.origin !== issuer) return url.href;  // back at the client
        let res;
        if (/^\/interaction\/[^/]+$/.test(url.pathname)) {
          const page = await browse(url.href, { jar, json: true });
          const form = page.prompt === 'login' ? { user } : grant === undefined ? {} : { grant };
          res = await browse(`${url.href}/${page.prompt}`, { method: 'POST', form, jar });
        } else {
          res = await browse(url.href, { jar });
        }
        const location = res.headers.get('location');
        if (!location) throw new Error(`sign-in stopped at ${url.pathname} (${res.status})`);
        url = new URL(location, issuer);
      }
      throw new Error('sign-in did not come back to the client');
    },

    // Adds a signing key with a new kid (published beside the old one) and
    // signs every later token with it. Returns the new kid.
    rotateKey({ alg: nextAlg = alg } = {}) {
      keys.push(signingKey(nextAlg));
      current = build(keys.at(-1));
      return keys.at(-1).kid;
    },

    async stop() {
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

// As a program, for tests in other languages.
if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  const provider = await startProvider({
    resource: process.env.RESOURCE_URL,
    alg: process.env.SIGNING_ALG ?? 'RS256',
  });
  const { issuer, clients, kid } = provider;
  process.stdout.write(`${JSON.stringify({ issuer, clients, kid })}\n`);
  const lines = createInterface({ input: process.stdin });
  lines.on('line', (line) => {
    if (line.trim() === 'rotate') process.stdout.write(`${JSON.stringify({ kid: provider.rotateKey() })}\n`);
  });
  lines.on('close', () => provider.stop().then(() => process.exit(0)));
}
