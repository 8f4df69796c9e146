// A scripted stand-in of the model's Messages API, for running the real Claude Code CLI
// offline. Listens on 127.0.0.1 only, on the port given (0: any free one), and prints
// {"port":N} on its first output line once it accepts connections.
//
//   node server.mjs --scenario FILE [--log FILE] [--port N]
//
// The scenario is a JSON object {"steps":[...], "fallback":{...}}. Each request to
// /v1/messages takes the first unused step whose "when" matches it (a step without "when"
// matches any request); a request that no step matches gets "fallback" (by default the text
// "Done." ending the turn). A step is either an HTTP error or a reply:
//
//   {"status":529, "error":{"type":"overloaded_error","message":"Overloaded"}, "headers":{...}}
//   {"content":[{"type":"text","text":"..."},
//               {"type":"tool_use","id":"toolu_1","name":"Write","input":{...}}],
//    "stop_reason":"tool_use", "usage":{"input_tokens":1200,"output_tokens":40},
//    "delay_ms":0, "chunk_delay_ms":0}
//
// "when" may hold "last_user_contains" (text in the newest user message, tool results
// included), "system_contains", "system_lacks" and "nth" (the request's number, from 1).
// Replies stream as server-sent events (text in word-sized deltas, tool input as
// input_json_delta pieces) unless the request asks for no streaming. The log gets one JSON
// line per request: its number, path, model, the step it took (or null), the tool names and
// its newest message.
//
// To run the CLI against it by hand: a launcher script that exports HOME (a folder of its own),
// ANTHROPIC_BASE_URL=http://127.0.0.1:PORT, ANTHROPIC_API_KEY (any text) and
// CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1, then execs
// tests/peers/claude-code/node_modules/@anthropic-ai/claude-code-linux-x64/claude; name it in
// TARNWICK_CLAUDE_BIN for `lodex-dev claude session`. (The session clears the environment and
// passes --restricted, which ignores the user's settings files, so nothing else reaches it.)
import http from 'node:http';
import fs from 'node:fs';

function arg(name, dflt) {
  const i = process.argv.indexOf(name);
  return i > 0 && i + 1 < process.argv.length ? process.argv[i + 1] : dflt;
}

const scenario = JSON.parse(fs.readFileSync(arg('--scenario'), 'utf8'));
const logFile = arg('--log', null);
const port = Number(arg('--port', '0'));
const steps = (scenario.steps || []).map((s) => ({ ...s, used: false }));
const fallback = scenario.fallback || { content: [{ type: 'text', text: 'Done.' }] };
let requests = 0;
let toolIds = 0;
const maxBody = 64 * 1024 * 1024;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function textOf(content) {
  if (typeof content === 'string') return content;
  if (!Array.isArray(content)) return '';
  return content
    .map((b) => {
      if (!b || typeof b !== 'object') return '';
      if (b.type === 'text') return b.text || '';
      if (b.type === 'tool_result') return textOf(b.content);
      return '';
    })
    .join('\n');
}

function lastUser(body) {
  const msgs = Array.isArray(body.messages) ? body.messages : [];
  for (let i = msgs.length - 1; i >= 0; --i) if (msgs[i] && msgs[i].role === 'user') return msgs[i];
  return null;
}

function matches(when, body, n) {
  if (!when) return true;
  const system = textOf(body.system);
  if (when.nth !== undefined && when.nth !== n) return false;
  if (when.system_contains !== undefined && !system.includes(when.system_contains)) return false;
  if (when.system_lacks !== undefined && system.includes(when.system_lacks)) return false;
  if (when.last_user_contains !== undefined) {
    const m = lastUser(body);
    if (!m || !textOf(m.content).includes(when.last_user_contains)) return false;
  }
  return true;
}

function pick(body, n) {
  for (let i = 0; i < steps.length; ++i) {
    if (!steps[i].used && matches(steps[i].when, body, n)) {
      steps[i].used = true;
      return [i, steps[i]];
    }
  }
  return [null, fallback];
}

function blocksOf(step) {
  return (step.content || []).map((b) =>
    b.type === 'tool_use' ? { ...b, id: b.id || `toolu_stand_${++toolIds}`, input: b.input || {} } : b,
  );
}

function usageOf(step) {
  return { input_tokens: 100, output_tokens: 20, cache_creation_input_tokens: 0, cache_read_input_tokens: 0, ...(step.usage || {}) };
}

function stopReasonOf(step, blocks) {
  if (step.stop_reason) return step.stop_reason;
  return blocks.some((b) => b.type === 'tool_use') ? 'tool_use' : 'end_turn';
}

// Word-sized pieces, so a reader sees the reply arrive in parts.
function pieces(text) {
  return text.match(/\S+\s*|\s+/g) || [''];
}

async function stream(res, body, step, n) {
  const blocks = blocksOf(step);
  const usage = usageOf(step);
  const chunkDelay = step.chunk_delay_ms || 0;
  const id = `msg_stand_${n}`;
  res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache', 'request-id': `req_stand_${n}` });
  let open = true;
  res.on('close', () => (open = false));
  const ev = (type, data) => {
    if (open) res.write(`event: ${type}\ndata: ${JSON.stringify({ type, ...data })}\n\n`);
  };
  ev('message_start', {
    message: { id, type: 'message', role: 'assistant', model: body.model || 'stand-in', content: [], stop_reason: null, stop_sequence: null,
      usage: { ...usage, output_tokens: 1 } },
  });
  ev('ping', {});
  for (let i = 0; i < blocks.length && open; ++i) {
    const b = blocks[i];
    if (b.type === 'tool_use') {
      ev('content_block_start', { index: i, content_block: { type: 'tool_use', id: b.id, name: b.name, input: {} } });
      const json = JSON.stringify(b.input);
      for (let at = 0; at < json.length && open; at += 40) {
        ev('content_block_delta', { index: i, delta: { type: 'input_json_delta', partial_json: json.slice(at, at + 40) } });
        if (chunkDelay) await sleep(chunkDelay);
      }
    } else {
      ev('content_block_start', { index: i, content_block: { type: 'text', text: '' } });
      for (const p of pieces(b.text || '')) {
        if (!open) break;
        ev('content_block_delta', { index: i, delta: { type: 'text_delta', text: p } });
        if (chunkDelay) await sleep(chunkDelay);
      }
    }
    ev('content_block_stop', { index: i });
  }
  ev('message_delta', { delta: { stop_reason: stopReasonOf(step, blocks), stop_sequence: null }, usage: { output_tokens: usage.output_tokens } });
  ev('message_stop', {});
  if (open) res.end();
}

function reply(res, body, step, n) {
  const blocks = blocksOf(step);
  res.writeHead(200, { 'content-type': 'application/json', 'request-id': `req_stand_${n}` });
  res.end(JSON.stringify({ id: `msg_stand_${n}`, type: 'message', role: 'assistant', model: body.model || 'stand-in', content: blocks,
    stop_reason: stopReasonOf(step, blocks), stop_sequence: null, usage: usageOf(step) }));
}

function fail(res, step) {
  const error = step.error || { type: 'api_error', message: 'Internal server error' };
  res.writeHead(step.status, { 'content-type': 'application/json', ...(step.headers || {}) });
  res.end(JSON.stringify({ type: 'error', error }));
}

function log(entry) {
  if (logFile) fs.appendFileSync(logFile, JSON.stringify(entry) + '\n');
}

async function handle(req, res, raw) {
  const path = (req.url || '').split('?')[0];
  if (req.method !== 'POST' || !path.startsWith('/v1/messages')) {
    res.writeHead(404, { 'content-type': 'text/plain' });
    res.end('not found');
    return;
  }
  let body;
  try {
    body = JSON.parse(raw);
  } catch {
    res.writeHead(400, { 'content-type': 'application/json' });
    res.end(JSON.stringify({ type: 'error', error: { type: 'invalid_request_error', message: 'body is not JSON' } }));
    return;
  }
  if (path === '/v1/messages/count_tokens') {
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify({ input_tokens: 100 }));
    return;
  }
  const n = ++requests;
  const [index, step] = pick(body, n);
  const msgs = Array.isArray(body.messages) ? body.messages : [];
  log({ n, path, model: body.model, step: index, tools: (body.tools || []).map((t) => t && t.name),
    system: textOf(body.system).slice(0, 400), last: msgs[msgs.length - 1] ?? null });
  if (step.delay_ms) await sleep(step.delay_ms);
  if (step.status) return fail(res, step);
  if (body.stream) return stream(res, body, step, n);
  return reply(res, body, step, n);
}

const server = http.createServer((req, res) => {
  const chunks = [];
  let size = 0;
  req.on('data', (c) => {
    size += c.length;
    if (size > maxBody) {
      res.writeHead(413);
      res.end();
      req.destroy();
      return;
    }
    chunks.push(c);
  });
  req.on('end', () => {
    handle(req, res, Buffer.concat(chunks).toString('utf8')).catch((e) => {
      process.stderr.write(`model stand-in: ${e && e.stack}\n`);
      if (!res.headersSent) res.writeHead(500);
      res.end();
    });
  });
});

server.listen(port, '127.0.0.1', () => {
  process.stdout.write(JSON.stringify({ port: server.address().port }) + '\n');
});
// Ends with its parent: the tests start it as a child and close its input when done.
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
