// Windows tests that send console control events: the console that a user's programs share. A test that
// uses it adds ${OV9K_TEST_CONSOLE_SOURCES} to its sources: compiled apart, so that the test itself need
// not see the platform's header, whose names clash with the system layer's.
#pragma once

namespace ov9ktest {

#if defined(_WIN32)
// A test started without a console (its output in a pipe) makes one, its own output left where it goes;
// the programs it starts from then on share it. False when none could be made.
bool console_of_its_own();
#endif

} // namespace ov9ktest
