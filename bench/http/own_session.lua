-- Gives every wrk thread a signed-in session of its own (line <thread number> of the
-- file named after "--"). Run with as many threads as connections: different visitors
-- never share a session, and the requests of one session wait for each other.
local next_id = 1
function setup(thread)
  thread:set("id", next_id)
  next_id = next_id + 1
end

local req
function init(args)
  local n, cookie = 0, nil
  for line in io.lines(args[1]) do
    n = n + 1
    if n == id then cookie = line end
  end
  assert(cookie, "no session for thread " .. tostring(id))
  req = wrk.format(nil, nil, { ["Cookie"] = "session=" .. cookie })
end

function request()
  return req
end
