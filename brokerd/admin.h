#pragma once
// `velkor-broker admin`: list, delete or rotate clients directly in the data folder's database.
// A running broker picks the change up within a second. Rotating prints the new secret once;
// the operator hands it to the client (for example with the agent's -secret flag).
#include <string>
#include <vector>

namespace velkor::broker {

// `args` are the arguments after "admin". Answers the process exit code.
int runAdmin(const std::vector<std::string>& args);

}  // namespace velkor::broker
