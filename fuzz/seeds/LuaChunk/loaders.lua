local f = loadstring('return 1 + 1') setfenv(0, {}) return xpcall(f, error)
