x = 1;
while x: { fun f(a) { break; } }
