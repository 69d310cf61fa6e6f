#pragma once

#include <string>
#include <string_view>

/// The first command-line argument upper-cased (only 'a' to 'z' change); empty when there is none.
std::string FirstParamOf(int Argc, const char* const* Argv);

/// False for a preview request, a first argument beginning with "/P", "-P" or "P" after
/// upper-casing; every other start, "/C" and no argument included, opens the main window.
bool OpensMainWindow(std::string_view FirstParam);
