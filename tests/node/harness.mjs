// Shared pieces of the MCP client tests: where the binaries are, the
// simulator's lifetime, and the settings deskrelay is started with.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '..', '..');

// CTest passes the paths of the build it belongs to; by hand, the default build.
export const deskrelayBin = process.env.DESKRELAY_BIN ?? path.join(repo, 'build', 'deskrelay');
export const simulatorBin =
  process.env.HELPDESK_SIM_BIN ?? path.join(repo, 'build', 'sim', 'helpdesk-sim');

export function requireBinaries() {
  for (const bin of [deskrelayBin, simulatorBin]) {
    assert.ok(existsSync(bin), `${bin} is missing: build the project first`);
  }
}

// Tickets the simulator always has, whatever its seed: 1081120 is VALDORA's,
// in TORVIN - REDES, opened 3 days ago, an activity of it naming "VPN" and
// "10.101.14.25"; 1081121 is QUINTALUX's, opened 12 days ago.
export const knownTicket = '1081120';
export const knownClosedTicket = '1081121';

// The REDES team, as the help desk spells its members.
export const redesMembers = [
  'Marcolino Severo Andrade',
  'Noemi Castanho Ribas',
  'Osvaldino Prates Melo',
  'Rosimeire Antunes Falcão',
  'Zilmarino Coutinho Serra',
];

// The settings a host would put in the server's environment.
export function serverEnv(url) {
  return { QUALITOR_URL: url, QUALITOR_USER: 'demo', QUALITOR_PASS: 'demo' };
}

// Starts the simulator on a free port, with extra options (`--user`,
// `--delay-ms`, ...); it serves until its stdin closes.
export async function startSimulator(options = []) {
  const child = spawn(simulatorBin, ['--port', '0', '--until-stdin-closes', ...options], {
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (d) => {
    stderr += d;
  });
  const exited = new Promise((resolve) => {
    child.once('exit', (code, signal) => resolve({ code, signal }));
  });
  const lines = createInterface({ input: child.stdout });
  const url = await new Promise((resolve, reject) => {
    child.once('error', reject);
    lines.once('line', resolve);
    exited.then(({ code, signal }) =>
      reject(new Error(`helpdesk-sim ended (${code ?? signal}) before its URL:\n${stderr}`)),
    );
  });
  // Keep reading, so a chatty simulator never blocks on a full pipe.
  lines.on('line', () => {});
  assert.match(url, /^https?:\/\/\S+$/, 'the simulator’s first line is its endpoint URL');

  return {
    url,
    log: () => stderr,
    async stop() {
      child.stdin.end();
      const killer = setTimeout(() => child.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(killer);
    },
  };
}

// Runs a command to completion and collects what it printed.
export function run(command, args, { env, cwd } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { env, cwd, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.setEncoding('utf8');
    child.stderr.setEncoding('utf8');
    child.stdout.on('data', (d) => {
      stdout += d;
    });
    child.stderr.on('data', (d) => {
      stderr += d;
    });
    child.once('error', reject);
    child.once('close', (code, signal) => resolve({ code, signal, stdout, stderr }));
  });
}

// The one text block a deskrelay tool answers with.
export function textOf(result) {
  assert.ok(Array.isArray(result.content), 'the result has content');
  assert.equal(result.content.length, 1, 'one content block');
  assert.equal(result.content[0].type, 'text');
  return result.content[0].text;
}

// A loopback port nothing listens on right now: bound by the system's choice,
// then released for the server under test to take.
export function freeLoopbackPort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// A tokens file as the server wants it: one token a line, readable by its
// owner only. Returns its path.
export function writeTokensFile(dir, tokens) {
  const file = path.join(dir, 'tokens');
  writeFileSync(file, tokens.map((t) => `${t}\n`).join(''), { mode: 0o600 });
  return file;
}

export const freshToken = () => randomBytes(32).toString('hex');

export const basicAuth = (user, password) =>
  `Basic ${Buffer.from(`${user}:${password}`).toString('base64')}`;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// `deskrelay --http 127.0.0.1:PORT ...args` with `env` as its whole
// environment, once GET /healthz answers. Its standard error (the request log)
// is kept; stop(signal) resolves with how it ended. `port`: that one (a
// server whose own URL is in its arguments), not one found free;
// `healthStatus`: the /healthz status that means it is up (503: not ready).
export async function startHttpServer({ env, args = [], port: fixedPort, healthStatus = 200 }) {
  for (let attempt = 0; ; attempt++) {
    const port = fixedPort ?? (await freeLoopbackPort());
    const child = spawn(deskrelayBin, ['--http', `127.0.0.1:${port}`, ...args], {
      env,
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stderr = '';
    let stdout = '';
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (d) => {
      stderr += d;
    });
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (d) => {
      stdout += d;
    });
    let ended = null;
    const exited = new Promise((resolve) => {
      child.once('exit', (code, signal) => {
        ended = { code, signal };
        resolve(ended);
      });
    });
    const url = `http://127.0.0.1:${port}`;
    for (let i = 0; i < 200 && !ended; i++) {
      try {
        const response = await fetch(`${url}/healthz`);
        if (response.status === healthStatus) {
          return {
            url,
            port,
            pid: child.pid,
            exited,
            log: () => stderr,
            stdout: () => stdout,
            async stop(signal = 'SIGTERM') {
              if (!ended) child.kill(signal);
              const killer = setTimeout(() => child.kill('SIGKILL'), 10000);
              const how = await exited;
              clearTimeout(killer);
              return how;
            },
          };
        }
      } catch {
        // Not listening yet.
      }
      await sleep(25);
    }
    if (!ended) child.kill('SIGKILL');
    await exited;
    // Someone else may have taken the port in between; try another.
    if (attempt < 2 && !fixedPort && /in use/i.test(stderr)) continue;
    throw new Error(`deskrelay --http did not come up (${JSON.stringify(ended)}):\n${stderr}`);
  }
}

export const haproxyBin = [process.env.HAPROXY_BIN, '/usr/sbin/haproxy', '/usr/bin/haproxy'].find(
  (p) => p && existsSync(p),
);

// HAProxy on a free loopback port, configured by `configFor(port)` and
// checked with `haproxy -c` first; up once it answers /healthz. A port taken
// meanwhile by another process is tried again with a new one.
export async function startHaproxy(dir, configFor) {
  for (let attempt = 0; ; attempt++) {
    const port = await freeLoopbackPort();
    const config = path.join(dir, 'haproxy.cfg');
    writeFileSync(config, configFor(port), { mode: 0o600 });
    const check = await run(haproxyBin, ['-c', '-f', config]);
    assert.equal(check.code, 0, `haproxy -c:\n${check.stdout}${check.stderr}`);

    const child = spawn(haproxyBin, ['-db', '-f', config], { stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    for (const s of [child.stdout, child.stderr]) {
      s.setEncoding('utf8');
      s.on('data', (d) => {
        output += d;
      });
    }
    let ended = null;
    const exited = new Promise((resolve) => {
      child.once('exit', (code, signal) => resolve((ended = { code, signal })));
    });
    const url = `http://127.0.0.1:${port}`;
    for (let i = 0; i < 200 && !ended; i++) {
      try {
        if ((await fetch(`${url}/healthz`)).status === 200) {
          return {
            url,
            log: () => output,
            async stop() {
              if (!ended) child.kill('SIGTERM');
              await exited;
            },
          };
        }
      } catch {
        // Not listening yet.
      }
      await new Promise((resolve) => setTimeout(resolve, 25));
    }
    if (!ended) child.kill('SIGKILL');
    await exited;
    if (attempt < 2 && /address already in use|cannot bind/i.test(output)) continue;
    throw new Error(`haproxy did not come up:\n${output}`);
  }
}
