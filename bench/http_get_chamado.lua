-- wrk script of the upstream benchmark: every request is an MCP tools/call
-- of get_chamado (ticket from WRK_TICKET) with a bearer token (WRK_TOKEN).
-- An answer that is a tool error counts as a failure, not as a fast call;
-- the run ends with one machine-readable line of figures.
local token = os.getenv("WRK_TOKEN") or ""
local ticket = os.getenv("WRK_TICKET") or "1081120"
wrk.method = "POST"
wrk.body = '{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_chamado",' ..
  '"arguments":{"numero":"' .. ticket .. '"}}}'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Accept"] = "application/json, text/event-stream"
wrk.headers["MCP-Protocol-Version"] = "2025-11-25"
wrk.headers["Authorization"] = "Bearer " .. token

local threads = {}
function setup(thread) table.insert(threads, thread) end

failed = 0
function response(status, headers, body)
  if status == 200 and (body:find('"isError":true', 1, true) or not body:find('"result"', 1, true)) then
    failed = failed + 1
  end
end

function done(summary, latency, requests)
  local toolErrors = 0
  for _, t in ipairs(threads) do toolErrors = toolErrors + (t:get("failed") or 0) end
  -- Latency figures are in microseconds.
  io.write(string.format("WRK rps=%.1f p50_us=%d p99_us=%d requests=%d non2xx=%d errors=%d\n",
    summary.requests / (summary.duration / 1e6),
    latency:percentile(50), latency:percentile(99), summary.requests,
    summary.errors.status, summary.errors.connect + summary.errors.read +
      summary.errors.write + summary.errors.timeout + toolErrors))
end
