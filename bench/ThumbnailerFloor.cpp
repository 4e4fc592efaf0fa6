// The floor of reelkeep-thumbnailer's time: a program that does nothing, linked to the same
// shared libraries (the build links it with every library named, as the thumbnailer's link
// does), so that running it costs what loading and binding them costs and nothing else.
int main() { return 0; }
