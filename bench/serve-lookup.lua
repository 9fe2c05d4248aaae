-- wrk: GET /v1/lookup/ADDRESS, each request an address drawn at random from
-- wrk-addrs.txt (one a line, in wrk's working folder), on keep-alive
-- connections.
local addrs = {}
for line in io.lines("wrk-addrs.txt") do
  addrs[#addrs + 1] = line
end
math.randomseed(os.time())

request = function()
  return wrk.format("GET", "/v1/lookup/" .. addrs[math.random(#addrs)])
end
