-- Pattern functions and the recursion paths through library functions.
local s = string.rep("ab(c)d", 20)
local a = {string.find(s, "(%b())(%w+)", 3)}
local b = {string.match(s, "^(a)(.-)(%f[%w]%w+)$")}
for k, v in string.gmatch("x=1, y=2", "(%w+)=(%w+)") do a[#a + 1] = k .. v end
local c = string.gsub(s, "(%w)(%w?)", "%2%1%%")
local d = string.gsub(s, "%w", {a = "A", b = false})
local e = string.gsub(s, "[^%s]+", function(w) return string.gsub(w, ".", string.upper) end)
pcall(string.find, string.rep("a", 3000), ".-.-.-b")
pcall(string.rep, "x", 10)
local function f(t) return (string.gsub(t, ".", f)) end
pcall(f, "ab")
local function g() local ok, err = coroutine.resume(coroutine.create(g)) if not ok then error(err, 0) end end
pcall(g)
return a, b, c, d, e
