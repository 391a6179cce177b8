// The peer of the HTTP benchmark: the official TypeScript SDK's Streamable
// HTTP server in stateless JSON mode, the way the SDK's own stateless example
// runs it (a fresh Server and transport per request), serving a catalogue of
// the same shape as deskrelay's and checking a bearer token the same way.
//
//   node bench/peers/sdk_server.mjs --port N --tools tools.json
//
// tools.json is a tools/list result ({"tools": [...]}), taken from deskrelay
// itself so both list the same bytes' worth of tools. The accepted token comes
// in PEER_TOKEN. Prints "listening PORT" once it serves.
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { parseArgs } from 'node:util';

// The SDK pinned for the client tests; scripts/npm-setup installs it.
const here = path.dirname(fileURLToPath(import.meta.url));
const sdk = path.resolve(here, '..', '..', 'tests', 'node', 'node_modules', '@modelcontextprotocol',
  'sdk', 'dist', 'esm');
const load = (p) => import(pathToFileURL(path.join(sdk, p)).href);
const { Server } = await load('server/index.js');
const { StreamableHTTPServerTransport } = await load('server/streamableHttp.js');
const { CallToolRequestSchema, ListToolsRequestSchema } = await load('types.js');

const { values } = parseArgs({
  options: { port: { type: 'string', default: '0' }, tools: { type: 'string' } },
});
const { tools } = JSON.parse(readFileSync(values.tools, 'utf8'));
const token = process.env.PEER_TOKEN;
if (!token) throw new Error('PEER_TOKEN is not set');
const expected = `Bearer ${token}`;

function mcpServer() {
  const server = new Server({ name: 'peer', version: '1.0.0' }, { capabilities: { tools: {} } });
  server.setRequestHandler(ListToolsRequestSchema, async () => ({ tools }));
  server.setRequestHandler(CallToolRequestSchema, async (request) => ({
    content: [{ type: 'text', text: `${request.params.name}: ok` }],
  }));
  return server;
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

const http = createServer(async (req, res) => {
  if (req.url !== '/mcp') {
    res.writeHead(404).end();
    return;
  }
  if (req.headers.authorization !== expected) {
    res.writeHead(401, { 'WWW-Authenticate': 'Bearer' }).end();
    return;
  }
  let body;
  try {
    body = JSON.parse(await readBody(req));
  } catch {
    res.writeHead(400).end();
    return;
  }
  const server = mcpServer();
  const transport = new StreamableHTTPServerTransport({
    sessionIdGenerator: undefined,
    enableJsonResponse: true,
  });
  res.on('close', () => {
    transport.close();
    server.close();
  });
  await server.connect(transport);
  await transport.handleRequest(req, res, body);
});
http.keepAliveTimeout = 60_000;
http.listen(Number(values.port), '127.0.0.1', () => {
  console.log(`listening ${http.address().port}`);
});
for (const signal of ['SIGTERM', 'SIGINT']) process.on(signal, () => http.close(() => process.exit(0)));
