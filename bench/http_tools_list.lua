-- wrk script of the HTTP benchmark: every request is an MCP tools/list POST
-- with a bearer token (from WRK_TOKEN), and the run ends with one
-- machine-readable line of figures.
local token = os.getenv("WRK_TOKEN") or ""
wrk.method = "POST"
wrk.body = '{"jsonrpc":"2.0","id":1,"method":"tools/list"}'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Accept"] = "application/json, text/event-stream"
wrk.headers["MCP-Protocol-Version"] = "2025-11-25"
wrk.headers["Authorization"] = "Bearer " .. token

function done(summary, latency, requests)
  -- Latency figures are in microseconds.
  io.write(string.format("WRK rps=%.1f p50_us=%d p99_us=%d requests=%d non2xx=%d errors=%d\n",
    summary.requests / (summary.duration / 1e6),
    latency:percentile(50), latency:percentile(99), summary.requests,
    summary.errors.status, summary.errors.connect + summary.errors.read +
      summary.errors.write + summary.errors.timeout))
end
