-- The script-host showcase: a menu driven by keys, a widget file with bound values, a chime
-- on the sfx bus, HUD text, a number kept across runs ("best" in script_values.json) and a
-- level sequence that swings the bell.
local Showcase = {}

local kBellSequence = "Sequences/Showcase.nyraseq"

local chimes = 0
local best = 0

local function refresh()
  nyra.setWidgetValue("chimes", chimes)
  nyra.setWidgetValue("best", best)
  nyra.hudText(string.format("Chimes rung: %d", chimes))
end

local function ring()
  chimes = chimes + 1
  local played = nyra.playSound("Audio/Chime.wav", 0.8)
  if chimes > best then
    best = chimes
    nyra.saveNumber("best", best)
  end
  refresh()
  nyra.log(string.format("Showcase: chime %d (played %s, best %d)", chimes, tostring(played), best))
end

-- From the top: a swing already under way is stopped first.
local function swing()
  nyra.stopSequence(kBellSequence)
  return nyra.playSequence(kBellSequence)
end

function Showcase.OnCreate(self)
  best = nyra.loadNumber("best", 0)
  nyra.defineMenu("showcase", {
    title = "SCRIPT SHOWCASE",
    status = function() return string.format("Best so far: %d", best) end,
    items = {
      {"Ring the chime", ring},
      {"Close menu", function()
        nyra.hideMenus()
        nyra.log("Showcase: menu closed")
      end},
      {"Swing the bell", function()
        nyra.log(string.format("Showcase: bell swings (%s)", tostring(swing())))
      end},
    },
    back = function()
      nyra.hideMenus()
      nyra.log("Showcase: menu closed")
    end,
  })
  local shown = nyra.showWidget("UI/Showcase.widget.json")
  refresh()
  nyra.showMenu("showcase")
  -- The bell swings once as the showcase opens.
  local swinging = swing()
  nyra.log(string.format("Showcase: ready (best %d, widget %s, bell %s)", best, tostring(shown), tostring(swinging)))
end

return Showcase
