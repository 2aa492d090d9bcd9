#pragma once
// The last resort of a quitting application. The normal way out is the end of runGUI and of
// main: every owner stops and joins its threads within its own bound. Once armed, the deadline
// ends the process with code 0 if it is still there `limit` later, whatever its threads are
// doing, after one line on standard error:
//   "exit: still running <n> ms after the quit; ending the process"
// So it only fires when a stop hung. Arming again does nothing (the first deadline stands).
//
// It needs no thread: a real-time interval timer and its signal (SIGALRM, which nothing else
// in the program uses), so it also covers what runs after main (static destructors).
#include <chrono>

namespace velkor {

void armExitDeadline(std::chrono::milliseconds limit);

}  // namespace velkor
