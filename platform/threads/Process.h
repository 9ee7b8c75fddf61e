#pragma once
// The process among the others on the machine: the processors a thread runs on, whether a
// standard stream goes to a terminal, and handing the process over to another program.

#include <string>
#include <thread>

namespace gif2bmp {

// Lets thread run on the processors this process may use other than the one the calling thread
// is on now. Two threads that are both busy for a long while may otherwise be packed onto one
// processor by the scheduler, taking turns while another idles. Nothing where no other processor
// is left or the system refuses.
void KeepApartFromCaller(std::thread& thread);

enum class TStandardStream { Input, Output, Error };

// Whether the stream is a terminal (a person watching it), not a file, pipe or device.
bool IsTerminal(TStandardStream stream);

// Replaces this process with the program called name in the folder of the running executable,
// handing it the same arguments (argv ends with a null pointer). Returns only when that failed,
// with the program's path and the system's reason.
std::string ExecBesideSelf(const char* name, char** argv);

}  // namespace gif2bmp
