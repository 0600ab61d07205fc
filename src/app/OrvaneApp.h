// The application object: the whole life of the client from start-up to the saving end.
#pragma once

// Runs the client with its command line; returns the process exit code.
int RunOrvaneApp(int argc, char** argv);
