// The peer of the tool server's benchmark: a server on the official MCP TypeScript SDK, serving
// `ping` and one trivial tool over streamable HTTP on loopback, one session per client, with the
// SDK's default responses (event streams). It prints its port on the first line of its output.
// Usage: node mcp-server.mjs SDK_FOLDER   (the installed @modelcontextprotocol/sdk package)
import { createServer } from 'node:http';
import { randomUUID } from 'node:crypto';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const sdk = process.argv[2];
if (!sdk) {
  console.error('usage: node mcp-server.mjs SDK_FOLDER');
  process.exit(2);
}
const load = (rel) => import(pathToFileURL(join(sdk, 'dist/esm', rel)).href);
const { McpServer } = await load('server/mcp.js');
const { StreamableHTTPServerTransport } = await load('server/streamableHttp.js');
const { isInitializeRequest } = await load('types.js');

// The tool's answer: the text of a small topic list, about what the tool server returns.
const topics = Array.from({ length: 100 }, (_, i) => ({ slug: `topic-${i}`, name: `Topic ${i}`,
  summary: `What topic ${i} is about` }));
const answer = JSON.stringify({ topics });

function newServer() {
  const server = new McpServer({ name: 'bench-peer', version: '1.0.0' });
  server.registerTool('list_topics', { description: 'Lists the topics.' }, async () => ({
    content: [{ type: 'text', text: answer }],
  }));
  return server;
}

const sessions = new Map();
const http = createServer(async (req, res) => {
  if (req.url !== '/mcp') {
    res.writeHead(404).end();
    return;
  }
  const chunks = [];
  for await (const c of req) chunks.push(c);
  let body;
  if (req.method === 'POST') {
    try {
      body = JSON.parse(Buffer.concat(chunks).toString('utf8'));
    } catch {
      res.writeHead(400).end();
      return;
    }
  }
  const id = req.headers['mcp-session-id'];
  let transport = id ? sessions.get(id) : undefined;
  if (!transport) {
    if (id || req.method !== 'POST' || !isInitializeRequest(body)) {
      res.writeHead(id ? 404 : 400).end();
      return;
    }
    transport = new StreamableHTTPServerTransport({
      sessionIdGenerator: () => randomUUID(),
      onsessioninitialized: (sid) => sessions.set(sid, transport),
    });
    transport.onclose = () => transport.sessionId && sessions.delete(transport.sessionId);
    await newServer().connect(transport);
  }
  await transport.handleRequest(req, res, body);
});
http.keepAliveTimeout = 60000;
http.listen(0, '127.0.0.1', () => {
  console.log(String(http.address().port));
});
process.on('SIGTERM', () => process.exit(0));
