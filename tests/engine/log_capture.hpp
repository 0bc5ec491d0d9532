#pragma once
// Tests link this in place of the real log: it keeps every line so a test can look for it.

#include <string>
#include <vector>

namespace test_log {

std::vector<std::string> lines();
bool contains(const std::string& line);
void clear();

}  // namespace test_log
