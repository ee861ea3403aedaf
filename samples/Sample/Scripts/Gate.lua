-- A trigger volume that greets whatever passes through it.
local Gate = {}

function Gate.OnTriggerEnter(gate, other)
  nyra.log(string.format("%s entered %s", nyra.getName(other) or "something", nyra.getName(gate)))
end

function Gate.OnTriggerExit(gate, other)
  nyra.log(string.format("%s left %s", nyra.getName(other) or "something", nyra.getName(gate)))
end

return Gate
