-- Drifts along +x at its "speed" parameter (metres per second) and says where it is once a
-- second of game time.
local Drifter = {}
local nextReport = 1

function Drifter.OnCreate(entity)
  local x = nyra.getPosition(entity)
  nyra.log(string.format("Drifter starts at x=%.2f", x))
end

function Drifter.OnUpdate(entity, dt)
  local x, y, z = nyra.getPosition(entity)
  x = x + nyra.getParam(entity, "speed", 1) * dt
  nyra.setPosition(entity, x, y, z)
  if nyra.getTime() >= nextReport then
    nyra.log(string.format("Drifter at x=%.2f after %d s", x, nextReport))
    nextReport = nextReport + 1
  end
end

function Drifter.OnDestroy(entity)
  nyra.log("Drifter stops")
end

return Drifter
