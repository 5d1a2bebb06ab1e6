// What the plug-in offers programs that run many of its lifetimes in one
// process, as the test suites do: a way back to the state of a fresh load.
// A host never needs it: a plug-in it loads starts fresh, and each lifetime
// ends with stspi_terminate. Everything else such a program needs of the
// plug-in it reaches as a host does, through the public headers: stspi_init
// and the entry table it hands out.
#ifndef VADER_PLUGIN_TESTING_H_
#define VADER_PLUGIN_TESTING_H_

namespace vader {

// Forgets the initialisation count and the host path, as a fresh load has
// them (not initialised, no host path), without calling the host library.
// Not to be called while an entry runs.
void reset_plugin_for_testing();

}  // namespace vader

#endif  // VADER_PLUGIN_TESTING_H_
